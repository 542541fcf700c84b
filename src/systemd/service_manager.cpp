#include "systemd/service_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "core/redact.h"

namespace mavrel::systemd {

void ErrorChannel::send(mavrel::Error e) {
  {
    std::lock_guard lock(mu_);
    if (items_.size() >= capacity_) return;
    items_.push_back(std::move(e));
  }
  cv_.notify_one();
}

mavrel::Error ErrorChannel::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !items_.empty(); });
  mavrel::Error e = std::move(items_.front());
  items_.pop_front();
  return e;
}

namespace {
const char* env(const EnvLookup& getenv, const char* name) { return getenv ? getenv(name) : std::getenv(name); }
}  // namespace

bool StderrIsJournal(const EnvLookup& getenv, int fd) {
  // systemd names the stream it connected as "<device>:<inode>"; a child that
  // inherited the variable but writes elsewhere must not match.
  const char* js = env(getenv, "JOURNAL_STREAM");
  if (!js || !*js) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(js, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

bool UnderSystemd(const EnvLookup& getenv, int fd) {
  // systemd marks every unit it starts. The parent process says nothing: a
  // container's init or a nohup'ed shell leaves a PID 1 parent without any
  // service manager to read the service log.
  const char* inv = env(getenv, "INVOCATION_ID");
  return (inv && *inv) || StderrIsJournal(getenv, fd);
}

bool Interactive() { return !UnderSystemd(); }

std::string Platform() {
  std::error_code ec;
  if (std::filesystem::exists("/run/systemd/system", ec)) return "linux-systemd";
  if (std::filesystem::exists("/etc/init.d", ec)) return "unix-systemv";
  return "";
}

// SIGHUP is among them so that it is received (and ignored) by Run instead of
// ending the process: the configuration is read once per process.
static sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void BlockStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StderrLogger::Info(const std::string& text) { log::logText(text); }
void StderrLogger::Error(const std::string& text) { log::logTextAt(log::Level::Error, text); }

namespace {

// Under the service manager it goes to the journal over its native socket.
class SystemLogger : public Logger {
 public:
  SystemLogger(std::string name, std::string socketPath, std::shared_ptr<ErrorChannel> errs)
      : journal_(std::move(name), std::move(socketPath)), errs_(std::move(errs)) {}
  void Info(const std::string& text) override { write(LOG_INFO, log::Level::Info, text); }
  void Error(const std::string& text) override { write(LOG_ERR, log::Level::Error, text); }

 private:
  void write(int priority, log::Level level, const std::string& raw) {
    // The journal is read by more people than the agent's own log.
    const std::string text = redacted(raw);
    mavrel::Error e = journal_.write(priority, text);
    if (e.ok()) return;
    if (errs_) errs_->send(e);
    // The line itself must not be lost: standard error reaches the journal too.
    log::logTextAt(level, text);
  }
  JournalWriter journal_;
  std::shared_ptr<ErrorChannel> errs_;
};

class LinuxService : public Service {
 public:
  LinuxService(Interface* cb, Definition def) : cb_(cb), def_(std::move(def)) {}

  mavrel::Error Run() override {
    sigset_t set = stopSignals();
    // Threads started from here on inherit the mask, so the signals reach sigwait below.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (mavrel::Error e = cb_->Start(); e.failed()) return e;
    int sig = 0;
    while (sigwait(&set, &sig) == 0 && sig == SIGHUP) {
      log::logTextAt(log::Level::Warning,
                     "SIGHUP received and ignored: the configuration is read once at start; restart the service to "
                     "apply a change");
    }
    return cb_->Stop();
  }

  Expected<std::shared_ptr<Logger>> MakeLogger(std::shared_ptr<ErrorChannel> errs) override {
    if (Interactive() || Platform().empty()) return std::shared_ptr<Logger>(std::make_shared<StderrLogger>());
    return std::shared_ptr<Logger>(std::make_shared<SystemLogger>(def_.Name, def_.journalSocket, std::move(errs)));
  }

 private:
  Interface* cb_;
  Definition def_;
};

}  // namespace

std::unique_ptr<Service> New(Interface* callbacks, const Definition& def) {
  return std::make_unique<LinuxService>(callbacks, def);
}

}  // namespace mavrel::systemd

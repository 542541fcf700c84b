#pragma once
// Our own small layer over the system's service manager (systemd on Linux):
// the agent's definition, its log, and running until a stop request.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/expected.h"
#include "systemd/journal.h"

namespace mavrel::systemd {

struct Definition {
  // The identifier the service log's entries carry (SYSLOG_IDENTIFIER).
  std::string Name;
  // Where the service log is written under the service manager (the journal's
  // native socket); tests name a socket of their own.
  std::string journalSocket = kJournalSocket;
};

// Callbacks the manager calls.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual Error Start() = 0;
  virtual Error Stop() = 0;
};

// A bounded channel of errors (the service log reports its own failures here).
class ErrorChannel {
 public:
  explicit ErrorChannel(size_t capacity) : capacity_(capacity) {}
  // Drops the error when the channel is full rather than blocking the writer.
  void send(Error e);
  // Blocks until an error arrives.
  Error receive();

 private:
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Error> items_;
};

// The service log: Info and Error levels, operands joined without separators.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Info(const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
};

// The service log as log lines on standard error: in a terminal, and in any
// process before its service log is made.
class StderrLogger : public Logger {
 public:
  void Info(const std::string& text) override;
  void Error(const std::string& text) override;
};

class Service {
 public:
  virtual ~Service() = default;
  // Calls Start, blocks until a stop request (SIGINT or SIGTERM), calls Stop.
  virtual mavrel::Error Run() = 0;
  virtual Expected<std::shared_ptr<Logger>> MakeLogger(std::shared_ptr<ErrorChannel> errs) = 0;
};

std::unique_ptr<Service> New(Interface* callbacks, const Definition& def);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and every thread it
// starts later, so that only Service::Run receives them: the first two stop
// the service, SIGHUP is logged and ignored. Call first thing in main.
void BlockStopSignals();

// Reads one environment variable (null = unset); null means the process environment.
using EnvLookup = std::function<const char*(const char*)>;

// True when systemd started this process (INVOCATION_ID), or when `fd` is the
// journal stream systemd connected (JOURNAL_STREAM names its device and inode).
bool UnderSystemd(const EnvLookup& getenv = nullptr, int fd = 2);
// True when `fd` is the journal stream named by JOURNAL_STREAM.
bool StderrIsJournal(const EnvLookup& getenv = nullptr, int fd = 2);

// True when not started by the service manager (a terminal, a test harness, a
// container's init): the service log then goes to standard error.
bool Interactive();
// Name of the service system in use ("linux-systemd", "unix-systemv"), empty when none is known.
std::string Platform();

}  // namespace mavrel::systemd

/*
 * Collects diagnostic texts as named members of one bundle::Contents and writes them out as an
 * archive. supportBundle first settles the env file and the config path, because the secrets, the
 * settings and the ledger path are all read through them; then it builds the redaction and calls
 * the add functions one after another. They record a member with a note on its source, or a
 * missing entry with the reason, so a part that cannot be had does not stop the rest. A failed
 * final write is what gives exit status 1.
 */
#include "app/support_bundle.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/status_command.h"
#include "bundle/contents.h"
#include "bundle/program.h"
#include "bundle/redaction.h"
#include "config/config.h"
#include "config/env_file.h"
#include "config/secrets.h"
#include "core/log.h"
#include "core/redact.h"
#include "ledger/settings.h"
#include "ledger/show.h"
#include "ledger/store.h"
#include "service/status.h"
#include "sql/connstr_mask.h"

namespace mavrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used for systemctl, for journalctl and for the unit file paths of the fallback, so the three
// have to name the same unit.
constexpr const char* kUnit = "zervsync";
constexpr const char* kFolder = "support-bundle";

// The link leads to the binary that is running, so the version and the check come from this same
// program and not from another one on PATH. The bare name is the fallback when the link cannot be
// read.
std::string agentPath() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("mavrel") : exe.string();
}

std::string exeDir() {
  auto dir = config::executableDir();
  return dir ? *dir : std::string(".");
}

// Only a failure to open is an error; an empty file gives an empty text. Binary mode keeps the
// bytes as they are.
Expected<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::format("{}: {}", path, std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "(exit status 1)", "(killed after 180 s)", with a note when cut.
std::string howItEnded(const bundle::ProgramOutput& p, std::chrono::milliseconds limit) {
  // A program stopped at its limit has no exit status worth showing, so the limit is given
  // instead: 180000 ms reads "killed after 180 s, its output until then".
  std::string s = p.timedOut ? fmt::format("killed after {} s, its output until then",
                                           std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                             : fmt::format("exit status {}", p.status);
  if (p.cut) s += ", cut at its size limit";
  return s;
}

// One of the agent's own commands, as a separate process with the same files.
void addAgentOutput(bundle::Contents& c, const std::string& name, std::vector<std::string> args,
                    std::chrono::milliseconds limit) {
  // Built before the call below, which moves args away.
  const std::string shown = "mavrel " + fmt::format("{}", fmt::join(args, " "));
  auto p = bundle::runProgram({agentPath(), std::move(args), limit});
  if (!p) return c.missing(name, shown + ": " + p.error().text());
  // A non-zero exit status or a timeout still gives a member: the output of a failing check is
  // just what the reader needs, and the note tells how it ended. Only a program that could not be
  // run is listed as missing.
  c.add(name, p->text, fmt::format("{} ({})", shown, howItEnded(*p, limit)));
}

// The values of secret-named variables in unit text (Environment=NAME=value,
// quoted or not, several on a line): the bundle's process does not run under
// the unit, so it may not know them.
std::string withEnvironmentSecretsMasked(const std::string& text) {
  auto nameChar = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (!nameChar(text[i]) || (i > 0 && nameChar(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    size_t eq = i;
    while (eq < text.size() && nameChar(text[eq])) ++eq;
    // A name counts as secret only with '=' directly after it. For any other name just the name is
    // copied and the scan goes on at the '=', so what follows is looked at as a name in turn. That
    // is how Environment=NAME=value gets from Environment to NAME.
    const bool secret = eq < text.size() && text[eq] == '=' && namesSecret(std::string_view(text).substr(i, eq - i));
    out.append(text, i, eq - i);
    i = eq;
    if (!secret) continue;
    out += '=';
    size_t end = eq + 1;
    if (end < text.size() && (text[end] == '"' || text[end] == '\'')) {
      const char quote = text[end];
      const size_t close = text.find(quote, end + 1);
      out += quote;
      out += kMask;
      if (close != std::string::npos) out += quote;
      // With no closing quote the end of the value is unknown, so everything to the end of the
      // text is replaced by the mask.
      end = close == std::string::npos ? text.size() : close + 1;
    } else {
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
             text[end] != '\'')
        ++end;
      out += kMask;
    }
    i = end;
  }
  return out;
}

// `systemctl cat` where there is a systemctl that answers; else the unit's
// files as the package and an admin leave them, in systemctl's layout.
void addUnit(bundle::Contents& c) {
  const std::string name = "unit.txt";
  auto p = bundle::runProgram({"systemctl", {"cat", kUnit}, 20s});
  std::string why;
  // Exit status 0 is required as well as a finished run; otherwise an error message from systemctl
  // would be stored as if it were the unit.
  if (p && p->status == 0 && !p->timedOut) {
    return c.add(name, withEnvironmentSecretsMasked(p->text), fmt::format("systemctl cat {}", kUnit));
  }
  if (p) {
    // Its first line says why ("System has not been booted with systemd...", "No files found for ...").
    const std::string said = p->text.substr(0, p->text.find('\n'));
    why = fmt::format("systemctl cat {} gave no unit ({}{})", kUnit, howItEnded(*p, 20s),
                      said.empty() ? "" : ": " + said);
  } else {
    why = p.error().text();
  }
  // From here on the reason is kept in why, and it goes into the note whether or not the files are
  // found, so the reader knows the text did not come from systemctl.
  std::string text;
  std::vector<std::string> read;
  for (const char* dir : {"/lib/systemd/system", "/etc/systemd/system"}) {
    std::vector<fs::path> files = {fs::path(dir) / (std::string(kUnit) + ".service")};
    std::error_code ec;
    std::vector<fs::path> dropIns;
    // With ec passed, a missing drop-in directory gives an empty loop, not an exception.
    for (const auto& e : fs::directory_iterator(fs::path(dir) / (std::string(kUnit) + ".service.d"), ec))
      if (e.path().extension() == ".conf") dropIns.push_back(e.path());
    // Directory iteration has no set order; sorting by path gives the same text each time, with
    // the drop-ins after the main file of their directory.
    std::sort(dropIns.begin(), dropIns.end());
    files.insert(files.end(), dropIns.begin(), dropIns.end());
    for (const fs::path& f : files) {
      if (!fs::exists(f, ec)) continue;
      auto body = readWhole(f.string());
      // A file that exists but cannot be read leaves its error in the text, in parentheses, and
      // still counts as found. The missing entry below is therefore for the case where no file
      // exists at all.
      text += "# " + f.string() + "\n" + (body ? *body : "(" + body.error().text() + ")\n") + "\n";
      read.push_back(f.string());
    }
  }
  if (read.empty()) return c.missing(name, why + "; no unit file in /lib/systemd/system or /etc/systemd/system");
  c.add(name, withEnvironmentSecretsMasked(text), why + "; the unit's files instead");
}

// What the descriptor holds, read to its end (at most 16 MiB).
Expected<std::string> readDescriptor(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is not a failure, so the read
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::format("descriptor {}: {}", fd, std::strerror(errno));
    if (n == 0) break;
    // Past the limit the data is still read but dropped, so that a writer at the other end of a
    // pipe can finish and is not left blocked.
    if (text.size() < (16u << 20)) text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// A descriptor of 0 or more replaces journalctl altogether: if reading it fails, the member is
// listed as missing and journalctl is not tried.
void addJournal(bundle::Contents& c, int journalFd) {
  if (journalFd >= 0) {
    auto text = readDescriptor(journalFd);
    if (!text) return c.missing("journal.txt", text.error().text());
    return c.add("journal.txt", *text, fmt::format("the journal's lines handed over on descriptor {}", journalFd));
  }
  const std::vector<std::string> args = {"-u", kUnit, "-n", "1000", "--no-pager"};
  auto p = bundle::runProgram({"journalctl", args, 60s});
  if (!p) return c.missing("journal.txt", p.error().text());
  c.add("journal.txt", p->text, fmt::format("journalctl {} ({})", fmt::join(args, " "), howItEnded(*p, 60s)));
}

// The settings as the agent reads them, each value shown as --check shows it.
std::string settingsText(const config::EnvLookup& getenv, const std::string& envFile,
                         const Expected<config::EnvEntries>& entries) {
  const std::string path = config::configFileToRead();
  std::string t = fmt::format("config file: {}\n", path);
  if (!envFile.empty()) {
    // An env file that could not be read is reported in its line, and the settings are listed all
    // the same. When it was read, only the variable names are shown, since the values may be
    // credentials.
    if (!entries) {
      t += fmt::format("env file: {}\n", entries.error().text());
    } else {
      std::vector<std::string> names;
      for (const auto& e : *entries) names.push_back(e.first);
      t += fmt::format("env file: {}, variables (values not shown): {}\n", envFile, fmt::join(names, " "));
    }
  }
  for (const auto& s : config::effectiveSettingsOf(path, getenv)) {
    // Settings with neither a value nor a source are left out, as they would tell the reader
    // nothing.
    if (!s.value && s.source.empty()) continue;
    t += fmt::format("setting {} = {} ({})\n", s.key, config::shownValue(s.shown, s.value),
                     s.source.empty() ? "not set" : s.source);
  }
  // Whatever loading logs is dropped while this sink is in place. The earlier sink has to be put
  // back right after, or the rest of the process would log nothing.
  log::Sink saved = log::setLogSink([](std::string_view) {});
  auto cfg = config::loadConfigFile(path, getenv);
  log::setLogSink(saved);
  if (cfg) {
    for (size_t i = 0; i < cfg->ClientConfigs.size(); ++i) {
      const auto& e = cfg->ClientConfigs[i];
      // Entries are numbered from 1. The {:?} format puts the ClientID in quotes with escapes, so
      // an empty one shows as "" and differs from "(none)". The connection string is masked here
      // already, before the bundle's own redaction.
      t += fmt::format("client entry {}: ClientID {}, DBDriver {}, DBString {}\n", i + 1,
                       e.ClientID ? fmt::format("{:?}", *e.ClientID) : "(none)", config::str(e.DBDriver),
                       sql::maskConnectionString(config::str(e.DBString)));
    }
  }
  return t;
}

// Every credential in each reading of the settings: the agent's (file,
// environment, env file), the file alone and the env file alone, so that a
// value one reading hides behind another is known too.
std::vector<std::string> knownSecrets(const config::EnvLookup& getenv, const Expected<config::EnvEntries>& entries) {
  std::vector<std::string> out;
  const config::EnvLookup none = [](const char*) -> const char* { return nullptr; };
  auto add = [&](const std::string& file, const config::EnvLookup& env) {
    // A reading that does not load adds no secrets, and the other readings still count. The same
    // credential may end up in the list more than once.
    auto cfg = config::loadConfigFile(file, env);
    if (!cfg) return;
    for (auto& s : config::secretTexts(*cfg)) out.push_back(std::move(s));
  };
  log::Sink saved = log::setLogSink([](std::string_view) {});
  const std::string path = config::configFileToRead();
  add(path, getenv);
  add(path, none);
  // /dev/null is not a directory, so this path can never name a file, and with the empty lookup
  // below them the env entries are the only source of values. Without this reading, a credential
  // in the env file that the real environment overrides would go unnoticed.
  if (entries) add("/dev/null/no-config-file", config::layered(none, std::make_shared<config::EnvEntries>(*entries)));
  log::setLogSink(saved);
  return out;
}

// Runs showStatus inside this process, with its output gathered in text. The callbacks hold
// references to text and ledgerFile, which is sound because they are called only while showStatus
// runs.
void addStatus(bundle::Contents& c, const std::string& ledgerFile) {
  StatusOptions o;
  o.files = {service::statusFilePath()};
  // Without a RUNTIME_DIRECTORY, the status file may also be the one beside the ledger, so it
  // becomes the second candidate. With one set, the list has a single file.
  if (const char* dir = std::getenv("RUNTIME_DIRECTORY"); !dir || !*dir)
    o.files.push_back(service::statusBesideLedger(ledgerFile));
  std::string text;
  o.out = [&](std::string_view line) { text += line; };
  o.ledgerTasks = [&]() -> Expected<std::string> {
    auto l = ledger::Ledger::openReadOnly(ledgerFile);
    if (!l) return l.error();
    auto tasks = (*l)->recent(5, false);
    if (!tasks) return tasks.error();
    return ledger::tasksTable(*tasks);
  };
  const int status = showStatus(o);
  c.add("status.txt", text, fmt::format("mavrel status (exit status {})", status));
  int n = 0;
  for (const std::string& f : o.files) {
    // The member's name follows the position in o.files: the first is status.json, the second
    // status-beside-ledger.json. The raw files are added besides the rendered text, even when
    // showStatus chose the other one or could not read them.
    const std::string name = n++ == 0 ? "status.json" : "status-beside-ledger.json";
    std::error_code ec;
    if (!fs::exists(f, ec)) {
      c.missing(name, f + " does not exist");
      continue;
    }
    auto body = readWhole(f);
    if (!body) c.missing(name, body.error().text());
    else c.add(name, *body, "the status file " + f);
  }
}

// A task id comes from the cloud: in a member's name it keeps only plain characters.
std::string fileNamePart(const std::string& id) {
  // The cut at 60 and the replacement both work on bytes, so one character of several bytes may
  // become several underscores. An id "a/b c" gives "a_b_c", which keeps a slash from adding a
  // folder level.
  std::string s;
  for (char ch : id.substr(0, 60))
    s += std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' ? ch : '_';
  return s;
}

// When the ledger cannot be opened or listed, a single missing entry stands for the whole folder.
void addLedger(bundle::Contents& c, const std::string& ledgerFile, int count) {
  auto l = ledger::Ledger::openReadOnly(ledgerFile);
  if (!l) return c.missing("ledger/", l.error().text());
  auto tasks = (*l)->recent(count, false);
  if (!tasks) return c.missing("ledger/", tasks.error().text());
  c.add("ledger/tasks.txt", ledger::tasksTable(*tasks),
        fmt::format("mavrel tasks --limit {} (the task ledger {})", count, ledgerFile));
  int n = 0;
  for (const auto& t : *tasks) {
    // The running number keeps the names apart even when two ids come out the same after
    // fileNamePart: "a/b" and "a_b" give task-01-a_b.txt and task-02-a_b.txt.
    const std::string name = fmt::format("ledger/task-{:02}-{}.txt", ++n, fileNamePart(t.id));
    auto d = (*l)->detail(t.id);
    // The details are fetched after the list, so a task may have gone from the ledger in between.
    // That is told apart from a read error, and either way the loop goes on to the next task.
    if (!d || !*d) c.missing(name, d ? "no longer in the ledger" : d.error().text());
    else c.add(name, ledger::taskReport(**d), "mavrel task " + t.id);
  }
}

}  // namespace

Expected<SupportBundleOptions> parseSupportBundleArguments(int argc, char** argv) {
  SupportBundleOptions o;
  bool haveFile = false;
  // Starts at 2, after the program's name and the command. When an option is repeated, the last
  // value counts.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--config" || a == "--env-file" || a == "--tasks" || a == "--journal-fd") {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) return Error::format("{} needs a value", a);
      const std::string value = argv[++i];
      if (a == "--config") o.configFile = value;
      else if (a == "--env-file") o.envFile = value;
      else if (a == "--journal-fd") {
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.journalFd);
        // Comparing end with the end of the value refuses trailing characters, so "5x" fails
        // although 5 was parsed; a number too large for the field is reported in ec. Descriptors 0
        // to 2 are refused because they are the standard streams.
        if (ec != std::errc() || end != value.data() + value.size() || o.journalFd < 3)
          return Error::format("--journal-fd wants an open descriptor of 3 or more, not \"{}\"", value);
      } else {
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.tasks);
        // 0 is accepted and means that no ledger part is wanted; supportBundle then lists the
        // folder as missing with that reason.
        if (ec != std::errc() || end != value.data() + value.size() || o.tasks < 0)
          return Error::format("--tasks wants a number of 0 or more, not \"{}\"", value);
      }
    } else if (a == "--offline") {
      o.offline = true;
    } else if (!haveFile && !a.empty() && a.front() != '-') {
      // Only the first bare argument is the file. A second one ends in the error below, as does an
      // unknown option.
      o.file = a;
      haveFile = true;
    } else {
      return Error::format("unexpected argument \"{}\" after support-bundle", a);
    }
  }
  if (!haveFile) return Error::msg("support-bundle wants the file to write (a .tar.gz)");
  return o;
}

int supportBundle(const SupportBundleOptions& o) {
  // The files as --check reads them: the env file the unit reads, unless
  // the service manager started this process (it read the file already).
  std::string envFile = o.envFile;
  const char* invocation = std::getenv("INVOCATION_ID");
  std::error_code ec;
  if (envFile.empty() && !(invocation && *invocation) && fs::exists(config::kDefaultEnvFile, ec))
    envFile = config::kDefaultEnvFile;
  // Starts as an empty success, so no env file at all is not an error. If reading the file fails,
  // the error stays in entries for settings.txt to report, and the bundle is still made.
  Expected<config::EnvEntries> entries = config::EnvEntries{};
  if (!envFile.empty()) entries = config::readEnvFile(envFile);
  // Before any thread starts: setenv is not safe beside readers.
  if (entries) config::exportEnvEntries(*entries);
  // Has to come before the first use of configFileToRead, which knownSecrets, settingsText and the
  // ledger path below rely on.
  if (!o.configFile.empty()) config::setConfigFile(o.configFile);
  const config::EnvLookup getenv = [](const char* name) -> const char* { return std::getenv(name); };

  // Built after the env entries are exported and the config path is set, since the secrets are
  // gathered through both.
  const bundle::Redaction redact(knownSecrets(getenv, entries));
  bundle::Contents c;
  const std::time_t now = std::time(nullptr);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&now));
  c.heading(fmt::format(
      "ZervSync agent support bundle, made {} on {}.\n"
      "Every member went through the agent's redaction: secret values, URL user information and URL queries\n"
      "are removed. The config and env files are not copied: settings.txt lists what the agent reads from them.",
      when, [] {
        // The zeroed buffer and the length one short of its size keep the name terminated even if
        // it is cut; if the call fails, the name is empty.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        return std::string(host);
      }()));

  // Holds only what was given on the command line. A default env file chosen above is not passed
  // on, so the separate check decides about it as it would when run by hand.
  std::vector<std::string> files;
  if (!o.configFile.empty()) files.insert(files.end(), {"--config", o.configFile});
  if (!o.envFile.empty()) files.insert(files.end(), {"--env-file", o.envFile});
  addAgentOutput(c, "version.txt", {"--version"}, 20s);
  std::vector<std::string> check = {"--check"};
  if (o.offline) check.push_back("--offline");
  check.insert(check.end(), files.begin(), files.end());
  addAgentOutput(c, "check.txt", check, o.checkLimit);
  c.add("settings.txt", settingsText(getenv, envFile, entries),
        "the settings the agent reads, masked as --check shows them");

  // Not GetConfigs: a configuration it cannot load would end the process,
  // and the check already says what is wrong with it.
  log::Sink saved = log::setLogSink([](std::string_view) {});
  auto cfg = config::loadConfigFile(config::configFileToRead(), getenv);
  log::setLogSink(saved);
  // If the configuration does not load, an empty one is used to work out the ledger path, so the
  // status and the ledger are still looked for.
  const std::string ledgerFile = ledger::ledgerPath(cfg ? *cfg : config::Config{}, exeDir());
  addStatus(c, ledgerFile);
  addUnit(c);
  addJournal(c, o.journalFd);
  if (o.tasks > 0) addLedger(c, ledgerFile, o.tasks);
  else c.missing("ledger/", "--tasks 0");

  if (Error e = c.write(o.file, kFolder, redact, now); e.failed()) {
    // The message is redacted too, as standard error is outside the archive's own redaction.
    std::fprintf(stderr, "mavrel: support bundle: %s\n", redact(e.text()).c_str());
    return 1;
  }
  std::printf("support bundle written to %s (its MANIFEST lists what it holds)\n", o.file.c_str());
  return 0;
}

}  // namespace mavrel::app

/*
 * Turns the command line into the exit status of a command that has run, or into -1 when the agent
 * should start. Commands with a parser of their own are recognised only as the first argument; the
 * rest go through one loop, after which the combinations are checked before anything runs. Paths
 * that depend on the configuration first apply --config and --env-file, because the ledger path
 * and the agent's settings are worked out from them. That step changes process-wide state, the
 * chosen config file and the environment, and --check may also change the process's user, so the
 * order of these steps matters.
 */
#include "app/cli.h"

#include <curl/curl.h>
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <charconv>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dry_run.h"
#include "app/status_command.h"
#include "app/support_bundle.h"
#include "check/check.h"
#include "ledger/show.h"
#include "ledger/store.h"
#include "ledger/settings.h"
#include "config/build_info.h"
#include "config/config.h"
#include "config/env_file.h"
#include "config/inspect.h"
#include "core/log.h"
#include "service/status.h"
#include "systemd/service_manager.h"
#include "updater/updater.h"

namespace mavrel::app {
namespace {

// Printed as it stands to stdout by --help and to stderr after a usage error. The defaults quoted
// in it are plain text: the 20 of --limit, for example, has to be kept equal to
// LedgerCommand::limit by hand.
constexpr const char* kUsage =
    "usage: mavrel [--config PATH] [--env-file PATH]\n"
    "       mavrel --check [--offline] [--config PATH] [--env-file PATH]\n"
    "       mavrel status [--max-outage DURATION] [--config PATH] [--env-file PATH]\n"
    "       mavrel tasks [--failed] [--limit N] [--json] [--config PATH] [--env-file PATH]\n"
    "       mavrel task ID|DOCUMENT [--json] [--config PATH] [--env-file PATH]\n"
    "       mavrel --dry-run FILE.json|--from-ledger ID [--client ID] [--config PATH]\n"
    "                [--env-file PATH]\n"
    "       mavrel support-bundle FILE.tar.gz [--offline] [--tasks N] [--config PATH]\n"
    "                [--env-file PATH]\n"
    "       mavrel --version | --help\n"
    "\n"
    "Without a command mavrel runs as the ZervSync service: it takes tasks from the\n"
    "cloud and runs them against the accounting database until it is stopped.\n"
    "\n"
    "  --config PATH    read this configuration file instead of config.yml beside\n"
    "                   the executable (the agent, --check, --dry-run, tasks, task)\n"
    "  --env-file PATH  read KEY=VALUE settings from this file, as the unit does\n"
    "                   (EnvironmentFile=); variables already set win\n"
    "  --check          try everything the agent would use (config.yml, settings, the\n"
    "                   cloud, each client database, the attachments folder, the update\n"
    "                   server) without taking a task or writing anything; one line per\n"
    "                   check; exit status 0 when all pass, 1 when one fails. Reads\n"
    "                   /etc/zervsync/env as the unit does, into its environment\n"
    "                   (proxies included); run it as \"sudo zervsync --check\", which\n"
    "                   runs it as the service's user zervsync with that file\n"
    "  --offline        with --check: no network; fails (status 78) only when the agent\n"
    "                   could not poll at all (the unit runs it before each start)\n"
    "  status           what the running agent is doing and its last tasks; exit\n"
    "                   status 0 when it runs, 1 when the cloud has been unreachable\n"
    "                   longer than --max-outage (default 15m), 3 when it is not\n"
    "                   running, 4 when its status cannot be read\n"
    "  tasks            list recent tasks from the task ledger (newest first, 20\n"
    "                   unless --limit says; --failed: only failed ones), times in\n"
    "                   local time\n"
    "  task ID|DOCUMENT show one task, found by its id or else by its document number\n"
    "                   (PO or invoice number): its body (redacted), each statement\n"
    "                   it ran with its undo, and its result; the list when several\n"
    "                   tasks carry that document number\n"
    "  --json           with tasks or task: the same as JSON (an array of tasks, or\n"
    "                   one task's object)\n"
    "  --dry-run FILE.json\n"
    "                   run the task document against the client's database\n"
    "                   (--client ID: that client entry) inside one transaction\n"
    "                   that is rolled back; prints each statement and the result\n"
    "                   it would send; nothing is downloaded, uploaded, handed off\n"
    "                   or sent; exit status 0 the task would succeed, 1 it would\n"
    "                   fail, 2 no dry run was made\n"
    "  --from-ledger ID with --dry-run: run again the body the task ledger recorded\n"
    "                   for task ID instead of a file; it runs what was recorded,\n"
    "                   which is redacted (values of secret-named keys are \"****\",\n"
    "                   URL queries are cut); a task refused when it was received,\n"
    "                   or whose body was not kept whole, gives status 2\n"
    "  support-bundle FILE.tar.gz\n"
    "                   write a support bundle for the support engineer: the\n"
    "                   check's report (--offline: without the network), version\n"
    "                   and platform, the unit and its drop-ins, the status, the\n"
    "                   settings, the last N tasks of the ledger (--tasks, 20) and\n"
    "                   the service's last 1000 journal lines, with a MANIFEST;\n"
    "                   secrets are removed from every part. The file is new (mode\n"
    "                   0600, never over an existing one); exit status 0 written,\n"
    "                   1 it could not be written. Run it with sudo zervsync to\n"
    "                   include the env file and the journal\n"
    "  --version        print the version, platform and build details\n"
    "  --help           print this text\n"
    "\n"
    "Settings come from config.yml beside the executable and from environment\n"
    "variables (SYNC_API_URL, SYNC_CLIENT_ID, SYNC_CLIENT_SECRET, SYNC_AGENT_ID,\n"
    "QUEUES_RECEIVE, QUEUES_SEND, DBDriver, DBString, UPDATE_URL, LOG_LEVEL, ...),\n"
    "which win. Exit statuses: 0 stopped on request or all checks passed; 1 stopped\n"
    "by the agent itself (the service manager starts it again) or a check failed;\n"
    "2 a start-up or usage error.\n";

std::string versionText() {
  std::string update = config::builtUpdateUrl();
  // The compiler numbers are macros fixed when this file was built, while libcurl and SQLite are
  // asked at run time, so they name the libraries really loaded. The C++ year comes from
  // __cplusplus: 201703 / 100 is 2017, and 2017 % 100 gives 17.
  return fmt::format(
      "mavrel {}\n"
      "platform: {}\n"
      "build: {}, GCC {}.{}.{}, C++{}\n"
      "libraries: libcurl {}, SQLite {}\n"
      "built-in update server: {}\n"
      "update manifests: {}\n",
      config::Version().empty() ? "dev" : config::Version(), updater::Options::platformKey(),
      std::string(MAVREL_BUILD_TYPE).empty() ? "no build type" : MAVREL_BUILD_TYPE, __GNUC__, __GNUC_MINOR__,
      __GNUC_PATCHLEVEL__, __cplusplus / 100 % 100, curl_version_info(CURLVERSION_NOW)->version, sqlite3_libversion(),
      update.empty() ? "none" : update,
      std::string(config::builtUpdatePublicKey()).empty() ? "unsigned" : "must be signed (Ed25519 key built in)");
}

std::string executableDir() {
  // The link names the running binary itself, so the result depends neither on argv[0] nor on the
  // current directory. The error_code form does not throw when the link cannot be read; the folder
  // is then ".", the current directory.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// "--name=value" becomes the name, with its value in `value` (true); any
// other argument is left as it is.
bool splitValue(std::string& arg, std::string& value) {
  // The first '=' splits, so a value may hold more of them: "--config=a=b" becomes "--config" and
  // "a=b". "--config=" also returns true, with an empty value, which callers have to refuse
  // themselves.
  const auto eq = arg.find('=');
  if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return false;
  // The value has to be copied out before the next line cuts it off the argument.
  value = arg.substr(eq + 1);
  arg.resize(eq);
  return true;
}

// Goes to stderr so that output piped from stdout stays free of it. Callers return the 2 directly
// as the exit status.
int usageError(const std::string& what) {
  std::fprintf(stderr, "mavrel: %s\n\n%s", what.c_str(), kUsage);
  return 2;
}

// std::stoll reads the leading number and reports in `used` where it stopped; what follows must be
// exactly one known unit or nothing. "15m" gives n = 15, used = 2 and unit "m", so 900 seconds,
// while "1h30m" leaves "h30m" and is refused.
Expected<Duration> parseDuration(const std::string& text) {
  // "90", "90s", "15m", "2h".
  size_t used = 0;
  long long n = 0;
  try {
    n = std::stoll(text, &used);
  } catch (const std::exception&) {
    // stoll throws both for text without a number and for one too large for long long; zero
    // characters used marks either as a failure for the test below.
    used = 0;
  }
  std::string unit = text.substr(used);
  // A negative number parses well enough, so it has to be refused here by its value.
  if (used == 0 || n < 0 || (unit != "" && unit != "s" && unit != "m" && unit != "h"))
    return Error::format("\"{}\" is not a duration (90s, 15m, 2h)", text);
  // Seconds serve both "90" and "90s"; the other two units replace this value.
  Duration d = std::chrono::seconds(n);
  if (unit == "m") d = std::chrono::minutes(n);
  if (unit == "h") d = std::chrono::hours(n);
  return d;
}

// The settings the service gets from the unit's EnvironmentFile=, behind the
// process environment.
struct EnvFile {
  // Starts out as the default path, so a non-empty path does not mean that the user asked for the
  // file. The status command and the agent pass it on only when `given` is set; --check may also
  // try the default.
  std::string path;
  bool given = false;  // named with --env-file
};

// Under the service manager the unit has read the file already (as root,
// before the switch to the service's user, who cannot read it).
bool readDefaultEnvFile() {
  // systemd sets INVOCATION_ID for the processes of a unit. A variable that is set but empty
  // counts as absent.
  const char* inv = std::getenv("INVOCATION_ID");
  return !(inv && *inv);
}

// Root runs the check of the installed agent (whose folder belongs to the
// service's user, as the package leaves it) as that user, so that folders and
// files are tried with the rights the agent has. Returns the note to print, ""
// when nothing changed.
std::string becomeServiceUser() {
  // Without root there is nothing to switch, so the note only names the current user, by number
  // when the user database has no entry for it.
  if (::geteuid() != 0) {
    const passwd* me = ::getpwuid(::geteuid());
    return fmt::format("checking as user {}", me ? me->pw_name : std::to_string(::geteuid()));
  }
  // Root sees files the service cannot: the check says so rather than pass
  // what the service would fail.
  constexpr const char* kAsRoot = "files and folders are tried with root's rights, which the service does not have";
  // The entry lies in static storage that a later getpw* call may overwrite, so no other lookup
  // should come between here and its last use below.
  const passwd* pw = ::getpwnam("zervsync");
  if (!pw) return fmt::format("checking as root: there is no user zervsync; {}", kAsRoot);
  struct stat folder {};
  const std::string dir = executableDir();
  if (::stat(dir.c_str(), &folder) != 0 || folder.st_uid != pw->pw_uid)
    return fmt::format("checking as root: {} does not belong to zervsync; {}", dir, kAsRoot);
  // The order is essential: the supplementary groups and the group have to change while the
  // process is still root, since after setuid it no longer has the right to. Called by root,
  // setuid replaces the saved id too, so there is no way back; whatever needs root must be done
  // before this. The || stops at the first call that fails.
  if (::initgroups(pw->pw_name, pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
    return fmt::format("could not switch to user zervsync ({}); checking as root: {}", std::strerror(errno), kAsRoot);
  return "checking as the service's user zervsync";
}

// The agent's and the dry run's --config and --env-file. Before any thread
// starts: setenv is not safe beside readers. The env file's variables that
// the agent ignores are warnings in the log, as the config file's keys are.
Error useAgentFiles(const std::string& configFile, const std::string& envFile) {
  // An empty name means the option was not given and leaves the config file's default place in
  // force.
  if (!configFile.empty()) config::setConfigFile(configFile);
  if (envFile.empty()) return {};
  auto entries = config::readEnvFile(envFile);
  // The caller named this file, so failing to read it is an error rather than a reason to go on
  // without it. Nothing has been exported at this point, though the config file is already set.
  if (!entries) return entries.error();
  for (const auto& v : config::unknownEnvVariables(envFile, *entries))
    log::logTextAt(log::Level::Warning, v + " (ignored)");
  config::exportEnvEntries(*entries);
  return {};
}

}  // namespace

// Opens the ledger that the service writes, for reading.
Expected<std::unique_ptr<ledger::Ledger>> readLedger() {
  // The path depends on the configuration, so useAgentFiles has to run before this; otherwise a
  // LedgerPath from --config or --env-file would not be counted. The caller owns the ledger
  // returned. The function sits outside the unnamed namespaces and so has external linkage.
  const std::string path = ledger::ledgerPath(config::GetConfigs(), executableDir());
  return ledger::Ledger::openReadOnly(path);
}

namespace {

// `tasks` and `task KEY`. They take the agent's --config and --env-file, so
// that the ledger they read is the one a LedgerPath set there names.
struct LedgerCommand {
  bool list = true;  // `tasks`; else `task KEY`
  // Filled only for `task`: an id or a document number, which shownTask tells apart by looking it
  // up.
  std::string key;
  bool failedOnly = false;
  int limit = 20;
  bool json = false;
  std::string configFile, envFile;
};

Expected<LedgerCommand> parseLedgerCommand(int argc, char** argv) {
  LedgerCommand c;
  // Relies on runCommandLine having checked that argv[1] exists and is one of the two names.
  c.list = std::string_view(argv[1]) == "tasks";
  int keys = 0;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i], value;
    bool hasValue = splitValue(a, value);
    // Takes the next argument as the value when none came with '='. With nothing left, hasValue
    // stays false: --config and --env-file then report a missing value, while --limit falls
    // through to the unexpected argument error.
    if (!hasValue && (a == "--config" || a == "--env-file" || (c.list && a == "--limit")) && i + 1 < argc) {
      value = argv[++i];
      hasValue = true;
    }
    if (a == "--config" || a == "--env-file") {
      if (value.empty()) return Error::format("{} needs a value", a);
      (a == "--config" ? c.configFile : c.envFile) = value;
    } else if (c.list && a == "--limit" && hasValue) {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), c.limit);
      // The whole value has to be used up: "20x" stops at the x and is refused, as are an empty
      // value, a number too large for int, and 0.
      if (ec != std::errc() || end != value.data() + value.size() || c.limit < 1)
        return Error::format("--limit wants a number of 1 or more, not \"{}\"", value);
    } else if (a == "--json" && !hasValue) {
      c.json = true;
    } else if (c.list && a == "--failed" && !hasValue) {
      c.failedOnly = true;
    } else if (!c.list && a.rfind("--", 0) != 0) {
      // Only a leading "--" makes an option here, so a key may start with a single dash or contain
      // '='.
      c.key = a;
      // Counted rather than checked at once, so that a missing key and a second key meet the same
      // test after the loop.
      ++keys;
    } else {
      // Quotes argv[i] and not `a`, from which splitValue may have cut the value: "--json=x" is
      // shown as it was typed.
      return Error::format("unexpected argument \"{}\" after {}", argv[i], argv[1]);
    }
  }
  if (!c.list && keys != 1) return Error::msg("task wants one task id or document number");
  return c;
}

// Several tasks of one document number are listed as `tasks` lists them.
std::string shownTasks(const std::vector<ledger::TaskEntry>& tasks, bool json) {
  return json ? ledger::tasksJson(tasks) : ledger::tasksTable(tasks);
}

Expected<std::string> listedTasks(ledger::Ledger& l, const LedgerCommand& c) {
  auto tasks = l.recent(c.limit, c.failedOnly);
  if (!tasks) return tasks.error();
  return shownTasks(*tasks, c.json);
}

// A task by its id, else by its document number: one task in full, several
// as a list.
Expected<std::string> shownTask(ledger::Ledger& l, const LedgerCommand& c) {
  // There are three outcomes to keep apart: an error, a lookup that worked but found nothing (an
  // empty *d), and a task. Only the empty one leads on to the document number, so an id wins over
  // a document number of the same text.
  auto d = l.detail(c.key);
  if (!d) return d.error();
  if (!*d) {
    auto same = l.withDocument(c.key);
    if (!same) return same.error();
    if (same->size() > 1) return shownTasks(*same, c.json);
    // The list entry supplies the id, and the full record is then fetched by it, because the
    // report below is made from a detail and not from an entry.
    if (same->size() == 1) d = l.detail(same->front().id);
    if (!d) return d.error();
  }
  // Still empty when no task carries the document number, or when the second lookup by id found
  // nothing.
  if (!*d) return Error::format("no task \"{}\" in the task ledger {}", c.key, l.path());
  return c.json ? ledger::taskJson(**d) : ledger::taskReport(**d);
}

int ledgerCommand(int argc, char** argv) {
  auto c = parseLedgerCommand(argc, argv);
  if (!c) return usageError(c.error().text());
  if (Error e = useAgentFiles(c->configFile, c->envFile); e.failed()) {
    std::fprintf(stderr, "mavrel: %s\n", e.text().c_str());
    return 2;
  }
  // From here on failures give 1, an unknown task included; 2 is kept for bad arguments and for an
  // env file that could not be used.
  auto l = readLedger();
  if (!l) {
    std::fprintf(stderr, "mavrel: %s\n", l.error().text().c_str());
    return 1;
  }
  auto shown = c->list ? listedTasks(**l, *c) : shownTask(**l, *c);
  if (!shown) {
    std::fprintf(stderr, "mavrel: %s\n", shown.error().text().c_str());
    return 1;
  }
  std::fputs(shown->c_str(), stdout);
  return 0;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  // Only the first argument is compared, so options must follow these commands: in "mavrel
  // --config x tasks" the loop below takes x as the value and then refuses "tasks" as unknown.
  if (argc > 1 && (std::string_view(argv[1]) == "tasks" || std::string_view(argv[1]) == "task"))
    return ledgerCommand(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "support-bundle") {
    auto options = parseSupportBundleArguments(argc, argv);
    if (!options) return usageError(options.error().text());
    return supportBundle(*options);
  }
  if (argc > 1 && std::string_view(argv[1]) == "--dry-run") {
    auto options = parseDryRunArguments(argc, argv);
    if (!options) return usageError(options.error().text());
    // Has to precede dryRun, which begins by asking for the configuration.
    if (Error e = useAgentFiles(options->configFile, options->envFile); e.failed()) {
      std::fprintf(stderr, "mavrel: dry run: %s\n", e.text().c_str());
      return 2;
    }
    return dryRun(*options);
  }
  // Leaves out the program's name. With no arguments the list is empty, `command` stays empty, and
  // control runs down to the agent's part at the end.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string command, configFile, maxOutage;
  EnvFile envFile{config::kDefaultEnvFile, false};
  bool offline = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i], value;
    const bool hasValue = splitValue(a, value);
    // Holds `i` by reference and moves it past a value given as a separate argument, so the loop
    // does not read that value as an option.
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (a == "--config" || a == "--env-file" || a == "--max-outage") {
      // Refuses both a missing value and an empty one, such as "--config=". An option given twice
      // keeps its last value.
      if (!takeValue() || value.empty()) return usageError(fmt::format("{} needs a value", a));
      if (a == "--config") configFile = value;
      else if (a == "--env-file") envFile = {value, true};
      else maxOutage = value;
    } else if (a == "--offline") {
      offline = true;
    } else if (a == "--check" || a == "--version" || a == "-v" || a == "--help" || a == "-h" || a == "status") {
      // One command at most; even the same one repeated is refused.
      if (!command.empty()) return usageError(fmt::format("unexpected argument \"{}\" after {}", args[i], command));
      command = a;
    } else {
      return usageError(command.empty() ? fmt::format("unknown argument \"{}\"", args[i])
                                        : fmt::format("unexpected argument \"{}\" after {}", args[i], command));
    }
  }
  // The combinations are checked only after the loop because options may come before their
  // command: "--offline --check" is as good as the reverse.
  if (offline && command != "--check") return usageError("--offline goes with --check");
  if (!maxOutage.empty() && command != "status") return usageError("--max-outage goes with status");
  // An empty command stands for the agent, which takes both files.
  if ((!configFile.empty() || envFile.given) && !(command.empty() || command == "--check" || command == "status"))
    return usageError("--config and --env-file go with the agent, --check or status");

  if (command == "--version" || command == "-v") {
    std::fputs(versionText().c_str(), stdout);
    return 0;
  }
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "status") {
    // The agent's files: a LedgerPath set there moves the status an agent
    // started by hand keeps beside its ledger.
    if (Error e = useAgentFiles(configFile, envFile.given ? envFile.path : ""); e.failed()) {
      std::fprintf(stderr, "mavrel: %s\n", e.text().c_str());
      // For status, 4 means that the status cannot be read, so an unusable env file gives that
      // rather than the 2 other commands return.
      return 4;
    }
    StatusOptions o;
    o.files = {service::statusFilePath()};
    // Without the unit's environment: the service's file, else the one an
    // agent started by hand keeps beside its ledger.
    if (const char* dir = std::getenv("RUNTIME_DIRECTORY"); !dir || !*dir)
      o.files.push_back(service::statusBesideLedger(ledger::ledgerPath(config::GetConfigs(), executableDir())));
    // When the option is absent, the default held by StatusOptions stays. A bad duration is still
    // a usage error and gives 2.
    if (!maxOutage.empty()) {
      auto d = parseDuration(maxOutage);
      if (!d) return usageError(d.error().text());
      o.maxOutage = *d;
    }
    // A string_view need not end in a NUL, so its length is passed along.
    o.out = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stdout); };
    // Handed over as a function, so the ledger is opened only if and when it is called. A failure
    // goes back as an error value and does not end the status command here.
    o.ledgerTasks = []() -> Expected<std::string> {
      auto l = readLedger();
      if (!l) return l.error();
      auto tasks = (*l)->recent(5, false);
      if (!tasks) return tasks.error();
      return ledger::tasksTable(*tasks);
    };
    return showStatus(o);
  }
  if (command == "--check") {
    check::Options o;
    o.exeDir = executableDir();
    o.configFile = configFile;
    o.offline = offline;
    config::EnvLookup processEnv = [](const char* name) -> const char* { return std::getenv(name); };
    // Reads the environment at each call, so variables exported further down are visible to the
    // check as well.
    o.getenv = processEnv;
    // A file named by the user is read even under the service manager; the default one only
    // outside it, where the unit has not already supplied its settings.
    if (envFile.given || readDefaultEnvFile()) {
      // Set before the read so that a failure can still be reported with the path; a successful
      // read replaces it, and a missing default file clears it.
      o.envFile = envFile.path;
      std::error_code ec;
      // A named file skips the existence test, so that its absence comes out as a problem instead
      // of being passed over. For the default path, an error from exists() counts as not there.
      if (envFile.given || std::filesystem::exists(envFile.path, ec)) {
        auto entries = config::readEnvFile(envFile.path);
        if (entries) {
          o.envFile = config::envFileName(envFile.path);
          o.unknownEnvVariables = config::unknownEnvVariables(envFile.path, *entries);
          // Into the environment, as the agent takes them: libcurl reads its
          // proxies there, so the check's requests take the service's road.
          config::exportEnvEntries(*entries);
        } else {
          // Kept for the check to deal with rather than returned: unlike useAgentFiles, an
          // unreadable file does not stop the command here.
          o.envFileProblem = entries.error().text();
          // The cause is recognised by the system's wording for EACCES within the error's text, so
          // the hint depends on that wording being part of it.
          if (o.envFileProblem.find(std::strerror(EACCES)) != std::string::npos)
            o.envFileProblem += " (the unit reads it as root: run \"sudo zervsync --check\")";
        }
      } else {
        o.envFile.clear();
      }
    }
    // Must stay after the env file has been read, since the change of user cannot be undone and
    // the service's user may lack the right to read it. With --offline the check keeps the user it
    // was started as.
    if (!offline) o.asUser = becomeServiceUser();
    o.out = [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      // Into a pipe stdio would hold lines back until its buffer fills; flushing shows each one as
      // soon as it is written.
      std::fflush(stdout);
    };
    // Asks about stdout, whatever the function's name suggests, because that is where the lines
    // above are written.
    o.errorPriorityOnFailures = systemd::StderrIsJournal(nullptr, STDOUT_FILENO);
    return check::run(o);
  }
  // The agent itself.
  if (Error e = useAgentFiles(configFile, envFile.given ? envFile.path : ""); e.failed()) {
    std::fprintf(stderr, "mavrel: %s\n", e.text().c_str());
    return 2;
  }
  // Reached only without a command. The config file and environment are already in place, so the
  // caller can start the agent directly.
  return -1;
}

}  // namespace mavrel::app

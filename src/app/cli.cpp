#include "app/cli.h"

#include <curl/curl.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "app/dry_run.h"
#include "check/check.h"
#include "ledger/show.h"
#include "ledger/store.h"
#include "ledger/settings.h"
#include "config/build_info.h"
#include "config/config.h"
#include "updater/updater.h"

namespace mavrel::app {
namespace {

constexpr const char* kUsage =
    "usage: mavrel [--check | --version | --help]\n"
    "       mavrel tasks [--failed] [--limit N]\n"
    "       mavrel task ID\n"
    "       mavrel --dry-run FILE.json [--client ID]\n"
    "\n"
    "Without arguments mavrel runs as the ZervSync service: it takes tasks from the\n"
    "cloud and runs them against the accounting database until it is stopped.\n"
    "\n"
    "  --check     try everything the agent would use (config.yml, settings, the\n"
    "              cloud, each client database, the attachments folder, the update\n"
    "              server) without taking a task or writing anything; one line per\n"
    "              check; exit status 0 when all pass, 1 when one fails\n"
    "  --version   print the version, platform and build details\n"
    "  tasks       list recent tasks from the task ledger (newest first, 20 unless\n"
    "              --limit says; --failed: only failed ones)\n"
    "  task ID     show one task: its body (redacted), each statement it ran with\n"
    "              its undo, and its result\n"
    "  --dry-run FILE.json\n"
    "              run the task document against the client's database\n"
    "              (--client ID: that client entry) inside one transaction that is\n"
    "              rolled back; prints each statement and the result it would send;\n"
    "              nothing is downloaded, uploaded, handed off or sent; exit status\n"
    "              0 the task would succeed, 1 it would fail, 2 no dry run was made\n"
    "  --help      print this text\n"
    "\n"
    "Settings come from config.yml beside the executable and from environment\n"
    "variables (SYNC_API_URL, SYNC_CLIENT_ID, SYNC_CLIENT_SECRET, SYNC_AGENT_ID,\n"
    "QUEUES_RECEIVE, QUEUES_SEND, DBDriver, DBString, UPDATE_URL, ...), which win.\n"
    "Exit statuses: 0 stopped on request or all checks passed; 1 stopped by the agent\n"
    "itself (the service manager starts it again) or a check failed; 2 a start-up or\n"
    "usage error.\n";

std::string versionText() {
  std::string update = config::builtUpdateUrl();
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
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

int usageError(const std::string& what) {
  std::fprintf(stderr, "mavrel: %s\n\n%s", what.c_str(), kUsage);
  return 2;
}

}  // namespace

// Opens the ledger that the service writes, for reading.
Expected<std::unique_ptr<ledger::Ledger>> readLedger() {
  const std::string path = ledger::ledgerPath(config::GetConfigs(), executableDir());
  return ledger::Ledger::openReadOnly(path);
}

int tasksCommand(int argc, char** argv) {
  bool failedOnly = false;
  int limit = 20;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--failed") {
      failedOnly = true;
    } else if (a == "--limit" && i + 1 < argc) {
      const std::string v = argv[++i];
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), limit);
      if (ec != std::errc() || end != v.data() + v.size() || limit < 1)
        return usageError(fmt::format("--limit wants a number of 1 or more, not \"{}\"", v));
    } else {
      return usageError(fmt::format("unexpected argument \"{}\" after tasks", a));
    }
  }
  auto l = readLedger();
  if (!l) {
    std::fprintf(stderr, "mavrel: %s\n", l.error().text().c_str());
    return 1;
  }
  auto tasks = (*l)->recent(limit, failedOnly);
  if (!tasks) {
    std::fprintf(stderr, "mavrel: %s\n", tasks.error().text().c_str());
    return 1;
  }
  std::fputs(ledger::tasksTable(*tasks).c_str(), stdout);
  return 0;
}

int taskCommand(int argc, char** argv) {
  if (argc != 3) return usageError("task wants one task id");
  auto l = readLedger();
  if (!l) {
    std::fprintf(stderr, "mavrel: %s\n", l.error().text().c_str());
    return 1;
  }
  auto d = (*l)->detail(argv[2]);
  if (!d) {
    std::fprintf(stderr, "mavrel: %s\n", d.error().text().c_str());
    return 1;
  }
  if (!*d) {
    std::fprintf(stderr, "mavrel: no task \"%s\" in the task ledger %s\n", argv[2], (*l)->path().c_str());
    return 1;
  }
  std::fputs(ledger::taskReport(**d).c_str(), stdout);
  return 0;
}

int runCommandLine(int argc, char** argv) {
  if (argc <= 1) return -1;
  std::string arg = argv[1];
  if (arg == "tasks") return tasksCommand(argc, argv);
  if (arg == "task") return taskCommand(argc, argv);
  if (arg == "--dry-run") {
    auto options = parseDryRunArguments(argc, argv);
    return options ? dryRun(*options) : usageError(options.error().text());
  }
  if (argc > 2) return usageError(fmt::format("unexpected argument \"{}\" after {}", argv[2], arg));
  if (arg == "--version" || arg == "-v") {
    std::fputs(versionText().c_str(), stdout);
    return 0;
  }
  if (arg == "--help" || arg == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (arg == "--check") {
    check::Options o;
    o.exeDir = executableDir();
    o.getenv = [](const char* name) -> const char* { return std::getenv(name); };
    o.out = [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    };
    return check::run(o);
  }
  return usageError(fmt::format("unknown argument \"{}\"", arg));
}

}  // namespace mavrel::app

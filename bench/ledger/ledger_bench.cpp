// The ledger's cost per statement and per task, on a file in $TMPDIR (or
// /tmp) with WAL and synchronous=FULL, as the agent writes it. Put TMPDIR on
// the disk the agent runs from: the figure is mostly its fsync.
//   build/bench/ledger/ledger_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ledger/store.h"
#include "ledger/task_journal.h"

namespace {

using namespace mavrel;

std::string freshPath() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp ? tmp : "/tmp") + "/ledger-bench-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir + "/ledger.db";
}

const std::string kStatement =
    R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "des1", "jcunique", "jobnum", "phasenum", "ponum", "type") )"
    R"(VALUES ('M1', 215, {d '2024-05-01'}, 'Copper pipe', 1001, 'J100', '01-100', 'DEMO-PO-1001', 20))";

ledger::TaskEntry entry(const std::string& id, size_t bodyBytes = 4000) {
  ledger::TaskEntry e;
  e.id = id;
  e.type = "INSERT";
  e.integration = "computerEaseDirect";
  e.entity = "PURCHASE_ORDER";
  e.body = std::string(bodyBytes, 'x');  // 4000: a two-line purchase order's size
  return e;
}

// Bytes this process has handed to write() so far (what the ledger costs an
// SD card before the file system's own overhead).
int64_t bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// One writer statement: recorded before it runs, settled with the next one;
// the argument is the size of the task's body (a 1200-line order's is about 400 KB).
void BM_Statement(benchmark::State& state) {
  auto l = ledger::Ledger::open(freshPath());
  if (!l) {
    state.SkipWithError(l.error().text().c_str());
    return;
  }
  static_cast<void>((*l)->start(entry("bench", static_cast<size_t>(state.range(0)))));
  ledger::TaskJournal journal(**l, "bench");
  const int64_t before = bytesWritten();
  for (auto _ : state) {
    if (!journal.statement(kStatement, nullptr)) state.SkipWithError("not recorded");
    journal.ran(1);
  }
  state.counters["bytes_per_statement"] =
      benchmark::Counter(static_cast<double>(bytesWritten() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Statement)->Arg(4000)->Arg(400000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A task's own records: started, finished with its result, result sent.
void BM_Task(benchmark::State& state) {
  auto l = ledger::Ledger::open(freshPath());
  if (!l) {
    state.SkipWithError(l.error().text().c_str());
    return;
  }
  int64_t n = 0;
  ledger::TaskEntry done;
  done.result = R"({"id":"t","result":"SUCCESS","errorMessage":"","version":"dev"})";
  done.outcome = "SUCCESS";
  for (auto _ : state) {
    const std::string id = "t-" + std::to_string(++n);
    static_cast<void>((*l)->start(entry(id)));
    static_cast<void>((*l)->finish(id, {}, done));
    static_cast<void>((*l)->markSent(id));
  }
}
BENCHMARK(BM_Task)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The ledger's cost per statement and per task, on a file in $TMPDIR (or
// /tmp) with WAL and synchronous=FULL, as the agent writes it, and a whole
// purchase order written with and without it into a SQLite company file
// beside it. Put TMPDIR on the disk the agent runs from: the figure is mostly
// its fsync.
//   build/bench/ledger/ledger_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "computerease/purchase_order/insert_po.h"
#include "computerease/statement/sql_builder.h"
#include "computerease/writer/constants.h"
#include "ledger/store.h"
#include "ledger/task_journal.h"
#include "sql/db.h"
#include "task/journal.h"
#include "task/records.h"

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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample company, in a fresh file beside the ledger.
Expected<std::shared_ptr<sql::DB>> sampleCompany(const std::string& dir) {
  const std::string data = std::string(MAVREL_SOURCE_DIR) + "/tools/devcloud/sample-data/";
  std::ofstream(dir + "/company.db");  // the driver opens databases, never makes one
  auto db = sql::open("sqlite3", dir + "/company.db");
  if (!db) return db.error();
  for (const char* script : {"computerease-schema.sql", "computerease-seed.sql"})
    if (auto r = (*db)->exec(readFile(data + script)); !r) return r.error();
  return db;
}

// The sample order with `lines` lines, numbered `n`.
Expected<computerease::Task> order(int64_t n, int64_t lines) {
  auto generic =
      task::parseTask(readFile(std::string(MAVREL_SOURCE_DIR) + "/tools/devcloud/sample-tasks/30-purchase-order.json"));
  if (!generic) return generic.error();
  auto data = computerease::parseData(generic->Data);
  if (!data) return data.error();
  computerease::Task t{"bench-po-" + std::to_string(n), "INSERT", generic->ClientId, generic->EntityType,
                       generic->IntegrationType, "", {}, std::move(*data)};
  t.Data.Order.PurchaseOrderNumber = "BENCH-PO-" + std::to_string(n);
  const auto sample = t.Data.Order.Items;
  t.Data.Order.Items.clear();
  for (int64_t i = 0; i < lines; ++i) {
    auto line = sample[static_cast<size_t>(i) % sample.size()];
    line.Id = "line-" + std::to_string(i + 1);
    line.LineNumber = static_cast<int>(i + 1);
    t.Data.Order.Items.push_back(line);
  }
  return t;
}

// Counts the statements of a task without recording anything.
struct CountingJournal : task::Journal {
  bool recording() const override { return true; }
  bool statement(std::string_view, const task::Undo*) override {
    ++statements;
    return true;
  }
  int64_t statements = 0;
};

// One purchase order of range(0) lines, written as the agent writes it:
// with range(1) the ledger records the task, each statement and the result
// (as the agent's runRecorded does), without it nothing is recorded. The
// ratio of the two is the ledger's cost on a whole order.
void BM_PurchaseOrder(benchmark::State& state) {
  const std::string path = freshPath();
  const std::string dir = std::filesystem::path(path).parent_path();
  auto company = sampleCompany(dir);
  auto l = ledger::Ledger::open(path);
  if (!company || !l) {
    state.SkipWithError(!company ? company.error().text().c_str() : l.error().text().c_str());
    return;
  }
  const bool recorded = state.range(1) != 0;
  const computerease::sqlb::Dialect dialect = computerease::sqlb::registerDialect(computerease::DialectName);
  ledger::TaskEntry done;
  done.outcome = "SUCCESS";
  int64_t n = 0, statements = 0;
  const int64_t before = bytesWritten();
  for (auto _ : state) {
    state.PauseTiming();
    auto t = order(++n, state.range(0));
    if (!t) {
      state.SkipWithError(t.error().text().c_str());
      return;
    }
    state.ResumeTiming();
    task::Result r;
    if (recorded) {
      static_cast<void>((*l)->start(entry(t->Id)));
      ledger::TaskJournal journal(**l, t->Id);
      {
        task::ScopedJournal scope(journal);
        r = computerease::insertPurchaseOrder(computerease::CEDPurchaseOrder{{dialect, **company, *t}}, true);
      }
      statements += journal.statements();
      done.result = task::toJson(r);
      static_cast<void>((*l)->finish(t->Id, journal.takeRest(), done));
    } else {
      CountingJournal counting;
      task::ScopedJournal scope(counting);
      r = computerease::insertPurchaseOrder(computerease::CEDPurchaseOrder{{dialect, **company, *t}}, true);
      statements += counting.statements;
    }
    if (r.Result != task::kSuccess) state.SkipWithError(r.ErrorMessage.c_str());
  }
  // The company file's writes too: the ledger's share is the difference
  // between the runs with and without it.
  if (statements > 0)
    state.counters["bytes_per_statement"] =
        benchmark::Counter(static_cast<double>(bytesWritten() - before) / static_cast<double>(statements));
}
BENCHMARK(BM_PurchaseOrder)
    ->ArgsProduct({{10, 100, 300}, {0, 1}})
    ->ArgNames({"lines", "ledger"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

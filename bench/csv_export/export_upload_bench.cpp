// One query task along the agent's own path (cached pool, query, CSV export,
// upload with PUT) and its wall time and peak memory.
//   export_upload_bench <driver> <connection string> <query> <upload URL>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "config/config.h"
#include "sql/db.h"
#include "task/sql_tasks.h"
#include "task/upload.h"

int main(int argc, char** argv) {
  using namespace mavrel;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <driver> <connection string> <query> <upload URL>\n", argv[0]);
    return 2;
  }
  config::ClientConfig client;
  client.ClientID = "bench";
  client.DBDriver = argv[1];
  client.DBString = argv[2];
  task::Runtime rt;
  rt.clientConfig = [&client](const std::string&) { return &client; };
  rt.openDatabase = [](std::string_view driver, std::string_view dsn) { return sql::open(driver, dsn); };
  rt.uploadExport = task::uploadFile;
  task::Task t;
  t.Id = "bench";
  t.Type = "QUERY";
  t.ClientId = "bench";
  t.Command = argv[3];
  t.UploadUrl = argv[4];
  auto start = std::chrono::steady_clock::now();
  task::Result r = task::query(rt, t);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.Result != task::kSuccess) {
    std::fprintf(stderr, "%s\n", r.ErrorMessage.c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // CPU time beside wall time: on a shared machine the wall time also carries other processes' load.
  double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("seconds=%.3f cpu_seconds=%.3f peak_rss_kib=%ld\n", secs, cpu, ru.ru_maxrss);
  return 0;
}

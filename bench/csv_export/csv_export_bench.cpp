// Exports a query's rows to a CSV file along the query task's path (cached
// pool, query, serializer) and reports time and peak memory; the file goes
// to a local path instead of an upload.
//   csv_export_bench <driver> <connection string> <query> <output file>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "task/csv_export.h"
#include "task/db_cache.h"

int main(int argc, char** argv) {
  using namespace mavrel;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <driver> <connection string> <query> <output file>\n", argv[0]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto db = task::getDB([](std::string_view d, std::string_view c) { return sql::open(d, c); }, argv[1], argv[2]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().text().c_str());
    return 1;
  }
  auto rows = (*db)->query(argv[3]);
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().text().c_str());
    return 1;
  }
  auto file = task::serializer(**rows, task::SerializerConfig{});
  rows->reset();
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().text().c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::rename(*file, argv[4], ec);
  if (ec) {
    std::fprintf(stderr, "rename: %s\n", ec.message().c_str());
    return 1;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("export_seconds=%.3f peak_rss_kib=%ld\n", secs, ru.ru_maxrss);
  return 0;
}

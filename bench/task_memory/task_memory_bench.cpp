// Peak memory of one purchase order task of a given size, measured as the
// agent meets it: the task body as the transport hands it over, then the
// parse, the payload decoding, the writer's statements against a SQLite
// ComputerEase database, and the result. Prints one line:
//   shape=<s> bytes=<task size> lines=<n> result=<SUCCESS|FAILED> peak_mib=<m> ratio=<peak/size> seconds=<t> [error=...]
// where peak is the process's high-water mark (VmHWM) above its resident
// size before the body existed.
//   task_memory_bench <sqlite db> <data folder> <shape: lines|long> <bytes> [max lines]
// "lines": ordinary lines (~330 bytes each) up to the size, so many that the
// line limit refuses the task; "long": exactly the line limit, each line with
// a long description, so the task is accepted and written.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "computerease/entry/insert.h"
#include "computerease/writer/limits.h"
#include "service/host.h"
#include "service/processors.h"
#include "task/init.h"

namespace {

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

std::string line(size_t n, size_t descriptionBytes) {
  std::string description = fmt::format("Copper pipe {} ", n);
  description.resize(std::max(description.size(), descriptionBytes), 'x');
  return fmt::format(
      R"({{"id":"line-{0}","lineNumber":{0},"description":"{1}","quantity":10,"unitsOfMeasure":"FT",)"
      R"("unitPrice":20,"extPrice":200,"extPriceIncludingTax":212,"phase":{{"code":"01-100"}},)"
      R"("costCategory":{{"code":"M1"}},"costType":{{"code":"M","description":"Material"}},)"
      R"("taxCode":{{"code":"ST","taxPercent":0.06}}}})",
      n, description);
}

// A purchase order task of about `bytes` (never above), like the cloud sends.
std::string poTask(const std::string& shape, size_t bytes, size_t maxLines, size_t& lines) {
  const std::string head =
      R"({"id":"bench-po-1","type":"INSERT","clientId":"bench","integrationType":"computerEaseDirect",)"
      R"("entityType":"PURCHASE_ORDER","data":{"agentData":{"enableAttachments":false},"vendor":{"vennum":"V100"},)"
      R"("order":{"purchaseOrderNumber":"BENCH-1","title":"Bench","createdAt":"2024-05-01T13:45:00.000Z",)"
      R"("needByDateDay":"2024-05-20T00:00:00.000Z","job":{"code":"J100"},"total":318,"salesTax":18,)"
      R"("taxCode":{"code":"ST","taxPercent":6},"whLocationExternalId":"wh2","items":[)";
  const std::string tail = "]}}}";
  const size_t room = bytes - head.size() - tail.size();
  size_t description = 20;
  if (shape == "long") description += room / maxLines - line(maxLines, 20).size() - 1;
  std::string body;
  body.reserve(bytes);
  body += head;
  lines = 0;
  for (;;) {
    std::string next = line(lines + 1, description);
    if (body.size() + next.size() + 1 + tail.size() > bytes) break;
    if (lines) body += ',';
    body += next;
    ++lines;
    if (shape == "long" && lines == maxLines) break;
  }
  body += tail;
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mavrel;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <sqlite db> <data folder> <lines|long> <bytes> [max lines]\n", argv[0]);
    return 2;
  }
  const std::string shape = argv[3];
  const size_t bytes = std::stoull(argv[4]);
  computerease::TaskLimits limits;
  if (argc > 5) limits.maxDocumentLines = std::stoull(argv[5]);
  computerease::setTaskLimits(limits);

  config::ClientConfig client;
  client.DBDriver = "sqlite3";
  client.DBString = std::string("file:") + argv[1] + "?cedata=1;DBQ=" + argv[2];
  task::Runtime rt = service::serviceRuntime();
  rt.clientConfig = [&](const std::string&) { return &client; };

  malloc_trim(0);
  const long before = statusKiB("VmRSS:");
  const auto started = std::chrono::steady_clock::now();
  task::Result result;
  size_t lines = 0, size = 0;
  {
    // The body as a transport hands it over; it lives until the result is sent.
    const std::string body = poTask(shape, bytes, limits.maxDocumentLines, lines);
    size = body.size();
    auto parsed = task::Init(body);
    if (parsed.error.failed()) {
      result.Result = "FAILED";
      result.ErrorMessage = parsed.error.text();
    } else {
      result = service::Process(rt, *parsed.task);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double peakMiB = static_cast<double>(statusKiB("VmHWM:") - before) / 1024;
  std::printf("shape=%s bytes=%zu lines=%zu result=%s peak_mib=%.1f ratio=%.2f seconds=%.1f%s%s\n", shape.c_str(), size,
              lines, result.Result.c_str(), peakMiB, peakMiB * 1024 * 1024 / static_cast<double>(size), seconds,
              result.ErrorMessage.empty() ? "" : " error=", result.ErrorMessage.substr(0, 160).c_str());
  return 0;
}

// The cost of redactDocument on a task document of the largest size the agent
// takes (32 MiB): purchase order lines with text, numbers and a presigned
// attachment URL each, plus a few secret members. Reported as bytes per second.
//   build/bench/redact/redact_bench
#include <benchmark/benchmark.h>

#include <string>

#include "core/redact.h"

namespace {

constexpr size_t kDocumentBytes = 32u << 20;

// `slash` is how the document writes "/": as is, or escaped as some encoders do.
std::string purchaseOrder(const std::string& slash) {
  const std::string url = "https:" + slash + slash + "bucket.s3.amazonaws.com" + slash + "files" + slash;
  std::string doc =
      R"({"id":"bench","type":"INSERT","uploadUrl":")" + url +
      R"(out.csv?X-Amz-Signature=abc&X-Amz-Credential=AKIA","password":"p","data":{"apiKey":[1,2],"lines":[)";
  for (size_t n = 0; doc.size() < kDocumentBytes; ++n) {
    if (n > 0) doc += ',';
    doc += R"({"LineNumber":)" + std::to_string(n) +
           R"(,"ItemNumber":"M-100","Description":"Copper pipe 3/4\" type L, 20 ft lengths, delivered to site",)"
           R"("Quantity":12.5,"UnitPrice":215.75,"Taxable":true,"Notes":null,"attachment":")" +
           url + std::to_string(n) + R"(.pdf?X-Amz-Signature=0123456789abcdef&X-Amz-Date=20240501T000000Z"})";
  }
  doc += "]}}";
  return doc;
}

void run(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) benchmark::DoNotOptimize(mavrel::redactDocument(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_RedactDocument(benchmark::State& state) {
  static const std::string doc = purchaseOrder("/");
  run(state, doc);
}
BENCHMARK(BM_RedactDocument)->Unit(benchmark::kMillisecond);

void BM_RedactDocumentEscapedSlashes(benchmark::State& state) {
  static const std::string doc = purchaseOrder("\\/");
  run(state, doc);
}
BENCHMARK(BM_RedactDocumentEscapedSlashes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

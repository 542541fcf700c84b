// The update inflater on arbitrary bytes never writes more than its limit, and
// on a gzip stream made by zlib gives back exactly the compressed bytes and
// their SHA-256 digest.
#include <zlib.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "updater/gunzip.h"

namespace {

using mavrel::updater::Digest;

// A small limit, so that a stream inflating without end is cut quickly.
constexpr uint64_t kLimit = 1 << 20;

std::string gzip(std::string_view data, int level) {
  z_stream zs{};
  FUZZ_CHECK(deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&zs, Z_FINISH) == Z_STREAM_END, "deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Inflated {
  mavrel::Expected<Digest> digest;
  std::string bytes;
};

Inflated inflate(std::string_view gz, uint64_t limit) {
  std::string bytes;
  auto digest = mavrel::updater::gunzipWithDigest(
      gz,
      [&](const unsigned char* p, size_t n) -> mavrel::Error {
        bytes.append(reinterpret_cast<const char*>(p), n);
        return {};
      },
      limit);
  return {std::move(digest), std::move(bytes)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // Arbitrary bytes as a gzip stream: bounded output, and a digest only of what was delivered.
  Inflated any = inflate(in, kLimit);
  FUZZ_CHECK(any.bytes.size() <= kLimit, "the sink got more than the limit");
  if (any.digest) FUZZ_CHECK(*any.digest == mavrel::updater::sha256(any.bytes), "digest of the inflated bytes");
  else FUZZ_CHECK(!any.digest.error().text().empty(), "an error without text");

  // The input compressed by zlib (one member, and two members) comes back unchanged.
  std::string gz = gzip(in, size % 10);
  Inflated one = inflate(gz, kLimit);
  FUZZ_CHECK(static_cast<bool>(one.digest), "a zlib gzip stream was refused");
  FUZZ_CHECK(one.bytes == in, "round trip changed the bytes");
  FUZZ_CHECK(*one.digest == mavrel::updater::sha256(in), "round trip digest");

  Inflated two = inflate(gz + gzip(in, 1), kLimit);
  FUZZ_CHECK(static_cast<bool>(two.digest), "two gzip members were refused");
  FUZZ_CHECK(two.bytes == std::string(in) + std::string(in), "two members changed the bytes");

  // A limit below the size is refused, never exceeded.
  if (!in.empty()) {
    Inflated cut = inflate(gz, in.size() - 1);
    FUZZ_CHECK(!cut.digest, "output above the limit was accepted");
    FUZZ_CHECK(cut.bytes.size() < in.size(), "the sink got more than the limit");
  }
  // A truncated stream is an error, not a success.
  if (gz.size() > 1) FUZZ_CHECK(!inflate(std::string_view(gz).substr(0, gz.size() - 1), kLimit).digest, "truncated stream accepted");
  return 0;
}

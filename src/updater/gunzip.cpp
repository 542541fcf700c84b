/*
 * Inflates gzip data through a 64 KiB buffer, handing each piece to the caller's sink and to a
 * running SHA-256, so the output is not gathered here. The outer loop moves through the input and
 * across members, while the inner loop drains what one slice of input yields. The digest is
 * returned only once the last member has ended properly, so what the sink received is provisional
 * until then.
 */
#include "updater/gunzip.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <string>

#include <fmt/format.h>

namespace mavrel::updater {
namespace {

// A failed step clears ok_, later steps then do nothing, and finish() reports it, so callers check
// for errors once. finish() ends the computation and may be called only once.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ok_ = false;
  }
  void add(const void* data, size_t size) {
    if (ok_ && size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) ok_ = false;
  }
  Expected<Digest> finish() {
    Digest d{};
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), d.data(), &len) != 1 || len != d.size())
      return Error::msg("sha256: digest computation failed");
    return d;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
  bool ok_ = true;
};

// `open` is set only after inflateInit2 succeeds, so the destructor releases zlib's state on each
// return path but not after a failed setup.
struct Inflater {
  z_stream zs{};
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&zs);
  }
};

Error zlibError(const z_stream& zs, int rc) {
  return Error::format("gzip: {}", zs.msg ? zs.msg : rc == Z_MEM_ERROR ? "out of memory" : "invalid data");
}

}  // namespace

Expected<Digest> gunzipWithDigest(std::string_view gz, const ByteSink& sink, uint64_t maxOutput) {
  if (gz.empty()) return Error::msg("gzip: empty stream");
  Inflater inf;
  // 16 + MAX_WBITS: gzip framing only (header and CRC-32/length trailer checked).
  if (int rc = inflateInit2(&inf.zs, 16 + MAX_WBITS); rc != Z_OK) return zlibError(inf.zs, rc);
  inf.open = true;
  Sha256 hash;
  std::string out(64 * 1024, '\0');
  auto* next = reinterpret_cast<const Bytef*>(gz.data());
  size_t left = gz.size();
  bool memberDone = false;
  uint64_t total = 0;
  while (left > 0) {
    if (memberDone) {
      // Another member follows the one just finished.
      inflateReset(&inf.zs);
      memberDone = false;
    }
    // zlib counts input in uInt; feed very large inputs in slices.
    uInt chunk = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
    inf.zs.next_in = const_cast<Bytef*>(next);
    inf.zs.avail_in = chunk;
    for (;;) {
      // The buffer is reused on each pass, so the sink must use or copy the bytes before it
      // returns.
      inf.zs.next_out = reinterpret_cast<Bytef*>(out.data());
      inf.zs.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&inf.zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return zlibError(inf.zs, rc);
      size_t produced = out.size() - inf.zs.avail_out;
      total += produced;
      // Tested before the sink is called, so the sink receives at most maxOutput bytes.
      if (total > maxOutput) return Error::format("gzip: inflated data exceeds the limit of {} bytes", maxOutput);
      if (produced > 0) {
        hash.add(out.data(), produced);
        if (Error e = sink(reinterpret_cast<const unsigned char*>(out.data()), produced); e.failed()) return e;
      }
      if (rc == Z_STREAM_END) {
        memberDone = true;
        break;
      }
      // No progress possible, or all input taken and nothing more pending: more input is needed.
      if (rc == Z_BUF_ERROR || (inf.zs.avail_in == 0 && inf.zs.avail_out != 0)) break;
    }
    // A member can end inside a slice: with 100 bytes fed and 30 left over, the input advances by
    // 70 and the next member starts there.
    size_t used = chunk - inf.zs.avail_in;
    next += used;
    left -= used;
    // Without this, input that zlib does not consume would keep the loop running forever.
    if (used == 0 && !memberDone) break;
  }
  if (!memberDone) return Error::msg("gzip: unexpected end of data");
  return hash.finish();
}

Digest sha256(std::string_view data) {
  Sha256 h;
  h.add(data.data(), data.size());
  auto d = h.finish();
  return d ? *d : Digest{};
}

}  // namespace mavrel::updater

#include "updater/manifest.h"

#include <openssl/evp.h>

#include "core/json.h"

namespace mavrel::updater {

Expected<std::string> decodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.size() % 4 != 0) return Error::format("illegal base64 data at input byte {}", clean.size() / 4 * 4);
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int pad = 0;
    uint32_t acc = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = clean[i + k];
      // Padding may only end the text: "xx==" or "xxx=".
      if (c == '=' && last && k >= 2 && (k == 3 || clean[i + 3] == '=')) {
        ++pad;
        acc <<= 6;
        continue;
      }
      int v = value(c);
      if (v < 0 || pad > 0) return Error::format("illegal base64 data at input byte {}", i + k);
      acc = (acc << 6) | static_cast<uint32_t>(v);
    }
    out += static_cast<char>((acc >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((acc >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(acc & 0xff);
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Expected<Manifest> decodeManifest(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return doc.error();
  Manifest m;
  std::string digestText, signatureText;
  json::Decoder d(*doc, "Info");
  d.text("Version", m.Version);
  d.text("Sha256", digestText);
  d.text("Signature", signatureText);
  if (d.error()) return d.error();
  auto signature = decodeBase64(signatureText);
  if (!signature) return Error::wrap("bad signature in info: ", signature.error());
  m.Signature = std::move(*signature);
  auto digest = decodeBase64(digestText);
  if (!digest) return digest.error();
  m.Sha256 = std::move(*digest);
  if (m.Sha256.size() != 32) return Error::msg("bad cmd hash in info");
  return m;
}

}  // namespace mavrel::updater

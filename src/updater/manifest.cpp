/*
 * Parses the update manifest's JSON and converts its text into checked values: base64 into raw
 * bytes, the expiry into a UTC time. decodeManifest() drives the other parsers and returns the
 * first error it meets. It does not verify the signature; the base64 functions also serve the code
 * that does.
 */
#include "updater/manifest.h"

#include <openssl/evp.h>

#include <ctime>

#include <fmt/format.h>

#include "core/json.h"

namespace mavrel::updater {

// Each group of four characters packs 24 bits into acc, which yields up to three bytes. "TWE="
// holds 19, 22, 4 and one pad, so acc is 0x4D6100 and the result is "Ma".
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
  // Names the start of the incomplete group: 10 characters report byte 8. Offsets in these errors
  // do not count the removed line breaks.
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
  // Four characters per started group of three bytes, so a 32-byte digest takes 44.
  // EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator and is not in
  // the returned count.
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
  d.text("Expires", m.Expires);
  if (d.error().failed()) return d.error();
  // The parsed time is dropped and the text kept, because signedMessage() needs it exactly as
  // written.
  if (!m.Expires.empty() && !parseExpiry(m.Expires)) return Error::format("bad expiry in info: {:?}", m.Expires);
  // An empty text decodes to empty bytes without error, which verifyManifest() treats as unsigned.
  auto signature = decodeBase64(signatureText);
  if (!signature) return Error::wrap("bad signature in info: ", signature.error());
  m.Signature = std::move(*signature);
  auto digest = decodeBase64(digestText);
  if (!digest) return digest.error();
  m.Sha256 = std::move(*digest);
  if (m.Sha256.size() != 32) return Error::msg("bad cmd hash in info");
  return m;
}

Expected<std::chrono::system_clock::time_point> parseExpiry(std::string_view text) {
  // Exactly one spelling: the signed text and the time it names must not differ in reading.
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  bool ok = text.size() == kForm.size();
  for (size_t i = 0; ok && i < text.size(); ++i)
    ok = kForm[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kForm[i];
  std::tm tm{};
  if (ok) {
    auto num = [&](size_t at, size_t len) { return std::stoi(std::string(text.substr(at, len))); };
    // struct tm counts years from 1900 and months from 0, so "2027-01" becomes 127 and 0.
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    ok = tm.tm_mon < 12 && tm.tm_mday >= 1 && tm.tm_mday <= 31 && tm.tm_hour < 24 && tm.tm_min < 60 && tm.tm_sec < 60;
  }
  if (!ok) return Error::format("not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ: {:?}", std::string(text));
  // timegm reads the parts as UTC; mktime would shift the expiry by the machine's time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace mavrel::updater

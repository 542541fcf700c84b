/*
 * Reduces a task document to what is stored: a hash of its full bytes and a copy of bounded
 * length.
 */
#include "ledger/body.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "ledger/records.h"

namespace mavrel::ledger {

std::string digestOf(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

std::string cutBody(std::string_view text, std::string_view digest) {
  if (text.size() <= kMaxStoredBody) return std::string(text);
  // Backs up from the first dropped byte: a three-byte character starting at 262143 has a
  // continuation byte at 262144, so the cut falls at 262143.
  size_t end = kMaxStoredBody;
  // Never half a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}\n... cut here: the task document has {} bytes, SHA-256 {}", text.substr(0, end), text.size(),
                     digest);
}

}  // namespace mavrel::ledger

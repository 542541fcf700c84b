#pragma once
// The update server's manifest for one platform:
// {"Version": "...", "Sha256": "<base64>"} and, for signed updates,
// "Expires": "2027-01-16T06:00:00Z" and "Signature": "<base64>".
#include <chrono>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace mavrel::updater {

struct Manifest {
  std::string Version;
  std::string Sha256;  // raw digest bytes
  std::string Signature;  // raw signature bytes; empty when the manifest has none
  // The end of the manifest's validity as written (UTC, "YYYY-MM-DDTHH:MM:SSZ"):
  // the signature covers this very text. Empty when the manifest has none.
  std::string Expires;
};

// Keys are matched without regard to case. The digest must decode to 32 bytes
// ("bad cmd hash in info"); an expiry must be of the form above ("bad expiry
// in info: \"...\"").

Expected<Manifest> decodeManifest(std::string_view body);

// "YYYY-MM-DDTHH:MM:SSZ" as a time; an error for any other text.
Expected<std::chrono::system_clock::time_point> parseExpiry(std::string_view text);

// Standard base64 with padding; line breaks are ignored.
Expected<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

}  // namespace mavrel::updater

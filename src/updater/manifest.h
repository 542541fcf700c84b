#pragma once
// The update server's manifest for one platform:
// {"Version": "...", "Sha256": "<base64>"} and, for signed updates, "Signature": "<base64>".
#include <string>
#include <string_view>

#include "core/expected.h"

namespace mavrel::updater {

struct Manifest {
  std::string Version;
  std::string Sha256;  // raw digest bytes
  std::string Signature;  // raw signature bytes; empty when the manifest has none
};

// Keys are matched without regard to case. The digest must decode to 32 bytes
// ("bad cmd hash in info").
Expected<Manifest> decodeManifest(std::string_view body);

// Standard base64 with padding; line breaks are ignored.
Expected<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

}  // namespace mavrel::updater

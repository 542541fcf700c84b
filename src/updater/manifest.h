#pragma once
// The update server's manifest for one platform: {"Version": "...", "Sha256": "<base64>"}.
#include <string>
#include <string_view>

#include "core/expected.h"

namespace mavrel::updater {

struct Manifest {
  std::string Version;
  std::string Sha256;  // raw digest bytes
};

// Keys are matched without regard to case. The digest must decode to 32 bytes
// ("bad cmd hash in info").
Expected<Manifest> decodeManifest(std::string_view body);

// Standard base64 with padding; line breaks are ignored.
Expected<std::string> decodeBase64(std::string_view text);

}  // namespace mavrel::updater

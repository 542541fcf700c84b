#pragma once
// Signed updates: a build can pin an Ed25519 public key; it then installs only
// what a manifest signed with the matching private key names.
#include <string>
#include <string_view>

#include "core/error.h"
#include "updater/manifest.h"

namespace mavrel::updater {

// The exact bytes a manifest's signature covers:
//   "mavrel-update\n" <platform> "\n" <Version> "\n" <base64 of the 32 digest bytes> "\n"
// The digest is written as standard base64 with padding, whatever spelling the
// manifest used, so the signature binds the version, the platform and the
// build's content.
std::string signedMessage(std::string_view platform, const Manifest& m);

// Checks `m.Signature` against `publicKey` (base64 of the raw 32-byte Ed25519
// key). An empty key means updates are not signed: nothing is checked.
Error verifyManifest(const Manifest& m, std::string_view platform, std::string_view publicKey);

}  // namespace mavrel::updater

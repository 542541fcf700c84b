#pragma once
// Signed updates: a build can pin an Ed25519 public key; it then installs only
// what a manifest signed with the matching private key names, and only until
// the manifest's signed expiry, so that an old signed release cannot be served
// again at any time later.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "updater/manifest.h"

namespace mavrel::updater {

// The exact bytes a manifest's signature covers:
//   "mavrel-update\n" <platform> "\n" <Version> "\n" <base64 of the 32 digest bytes> "\n"
//   <Expires> "\n"
// The digest is written as standard base64 with padding, whatever spelling the
// manifest used, so the signature binds the version, the platform, the
// build's content and the end of its validity.
std::string signedMessage(std::string_view platform, const Manifest& m);

// Checks `m.Signature` against `publicKey` (base64 of the raw 32-byte Ed25519
// key) and the expiry against `now`. Errors, in this order: "update manifest
// is not signed", "update manifest has no expiry", "bad update manifest
// signature", "update manifest expired at <Expires>". An empty key means
// updates are not signed: only an expiry the manifest names is checked.
Error verifyManifest(const Manifest& m, std::string_view platform, std::string_view publicKey,
                     std::chrono::system_clock::time_point now);

}  // namespace mavrel::updater

#pragma once

namespace mavrel::config {

// The texts stamped at build time (-DMAVREL_VERSION, -DMAVREL_UPDATE_URL,
// -DMAVREL_UPDATE_PUBKEY); empty when not stamped.
const char* builtVersion();
const char* builtUpdateUrl();
// The Ed25519 key that must sign update manifests (base64 of the raw 32 bytes).
const char* builtUpdatePublicKey();

}  // namespace mavrel::config

/*
 * Decides whether a manifest may be acted on. With a public key set, verifyManifest() rebuilds the
 * signed text from the manifest's fields, checks the Ed25519 signature over it and then compares
 * the expiry with the given time; without a key only the expiry counts.
 */
#include "updater/signature.h"

#include <openssl/evp.h>

#include <memory>

#include <fmt/format.h>

namespace mavrel::updater {

// `platform` comes from the caller, not the manifest, so a manifest signed for one platform fails
// on another. Changing the order or the newlines invalidates existing signatures.
std::string signedMessage(std::string_view platform, const Manifest& m) {
  std::string msg = "mavrel-update\n";
  msg.append(platform);
  msg += '\n';
  msg += m.Version;
  msg += '\n';
  msg += encodeBase64(m.Sha256);
  msg += '\n';
  msg += m.Expires;
  msg += '\n';
  return msg;
}

namespace {

Error checkExpiry(const Manifest& m, std::chrono::system_clock::time_point now) {
  if (m.Expires.empty()) return {};
  auto expires = parseExpiry(m.Expires);
  if (!expires) return Error::format("bad expiry in info: {:?}", m.Expires);
  // The expiry instant itself already counts as expired.
  if (now >= *expires) return Error::msg("update manifest expired at " + m.Expires);
  return {};
}

}  // namespace

Error verifyManifest(const Manifest& m, std::string_view platform, std::string_view publicKey,
                     std::chrono::system_clock::time_point now) {
  if (publicKey.empty()) return checkExpiry(m, now);
  auto key = decodeBase64(publicKey);
  if (!key || key->size() != 32) return Error::msg("bad update public key built in: not 32 bytes of base64");
  if (m.Signature.empty()) return Error::msg("update manifest is not signed");
  // Without an expiry every signed manifest ever published would stay valid.
  if (m.Expires.empty()) return Error::msg("update manifest has no expiry");

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                  key->size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return Error::msg("cannot set up the update signature check");
  const std::string msg = signedMessage(platform, m);
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(m.Signature.data()), m.Signature.size(),
                            reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  // Only 1 means a match; 0 and negative results are both refused.
  if (ok != 1) return Error::msg("bad update manifest signature");
  // Runs last, so the expiry being judged is one the signature has confirmed.
  return checkExpiry(m, now);
}

}  // namespace mavrel::updater

/*
 * Tests the signature and expiry rules for update manifests at two levels. The VerifyManifest
 * cases sign a manifest in memory, alter one input and call verifyManifest with the fixed time
 * kNow. The SignedUpdateTest cases serve signed JSON from the local server and run the whole
 * update, then look at the requests made, the executable, the recorded exits and the log. Both
 * levels sign the text from signedMessage() with keys generated during the run, so no private key
 * is stored with the tests.
 */
#include "updater/signature.h"

#include <openssl/evp.h>

#include <ctime>
#include <memory>

#include <gmock/gmock.h>

#include "update_fixture.h"
#include "updater/gunzip.h"

namespace mavrel::updater {
namespace {

using ::testing::ElementsAre;

// Returns the digest as 32 raw bytes, the form Manifest::Sha256 holds; base64 is applied later,
// when the JSON or the signed text is built.
std::string digestOf(std::string_view data) {
  Digest d = sha256(data);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// An Ed25519 key pair made for the test, signing as `openssl pkeyutl -sign -rawin` does.
class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

  // Base64 of the raw 32-byte public key, the form a build pins.
  std::string publicKey() const {
    unsigned char raw[32];
    // OpenSSL reads len as the room in raw and overwrites it with the number of bytes written.
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &len);
    return base64(std::string_view(reinterpret_cast<const char*>(raw), len));
  }

  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest type is null because Ed25519 does its own hashing. For the same reason the
    // message is signed below in one call: OpenSSL offers no update and final steps for this
    // algorithm.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    // Goes in as the buffer size, 64 bytes being the length of an Ed25519 signature, and comes
    // back as the length written.
    size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    sig.resize(len);
    return sig;
  }

 private:
  // Owns the key and frees it with EVP_PKEY_free; holding it in a unique_ptr also makes SigningKey
  // impossible to copy.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// The pair is generated on the first call and kept for the whole run, because a signature made
// through one call is checked against the public key taken from another.
const SigningKey& releaseKey() {
  static const SigningKey key;
  return key;
}
// A second valid pair. Its public key is well formed, so a case that pins it gets past key
// decoding and fails on the signature itself.
const SigningKey& otherKey() {
  static const SigningKey key;
  return key;
}

// The signed bytes are a contract with scripts/release, which builds them in shell.
TEST(UpdateSignature, SignedMessageIsFixedText) {
  // The digest of 32 bytes of 0xff shows the base64 form: 256 one bits give 42 groups of six, each
  // '/', and the last four bits, padded to 111100, give 60, which is '8'; one '=' completes the
  // block. The empty third field is the signature, which is not part of the text.
  Manifest m{"v1.2.3", std::string(32, '\xff'), "", "2027-01-16T06:00:00Z"};
  EXPECT_EQ(signedMessage("linux-arm", m),
            "mavrel-update\nlinux-arm\nv1.2.3\n//////////////////////////////////////////8=\n2027-01-16T06:00:00Z\n");
}

// Expiry times in the form scripts/release writes them.
std::string utcText(std::chrono::system_clock::time_point t) {
  // The text has whole seconds, so a fraction in t is lost here.
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}
// Passed to verifyManifest as the current time, so the cases one second apart do not depend on the
// real clock.
const auto kNow = std::chrono::system_clock::from_time_t(1800000000);  // 2027-01-15T08:00:00Z
// The SignedUpdateTest cases leave opts_.now alone, so their expiry times are taken from the real
// clock when the program starts.
const std::string kFresh = utcText(std::chrono::system_clock::now() + std::chrono::hours(1));
const std::string kExpired = utcText(std::chrono::system_clock::now() - std::chrono::seconds(1));

struct VerifyCase {
  const char* name;
  // Changes the signed manifest, the platform checked or the pinned key.
  std::function<void(Manifest&, std::string& platform, std::string& key)> change;
  std::string expect;  // the error text; empty: accepted
};

class VerifyManifest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyManifest, Checks) {
  // The expiry lies one second after kNow and is accepted; ExpiredThisSecond below sets it to kNow
  // itself and is refused. A manifest is therefore valid strictly before its expiry.
  Manifest m{"v1.2.3", digestOf("build"), "", "2027-01-15T08:00:01Z"};
  m.Signature = releaseKey().sign(signedMessage("linux-amd64", m));
  std::string platform = "linux-amd64";
  std::string key = releaseKey().publicKey();
  // Runs after signing, so a case that edits a signed field without calling resign() leaves a
  // signature that no longer matches.
  GetParam().change(m, platform, key);
  EXPECT_EQ(verifyManifest(m, platform, key, kNow).text(), GetParam().expect);
}

// Resigned with the changed expiry, so that only the expiry decides.
void resign(Manifest& m, const std::string& expires) {
  // Must come before signing, since the expiry is part of the signed message.
  m.Expires = expires;
  m.Signature = releaseKey().sign(signedMessage("linux-amd64", m));
}

// ManifestOfAnotherPlatform leaves the manifest untouched: the platform is part of the signed
// text, so a linux-amd64 signature fails when checked for linux-arm. ExpiryChanged keeps the old
// signature and fails on that, while NoExpiry and ExpiredThisSecond sign again to reach the expiry
// check.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyManifest,
    ::testing::Values(
        VerifyCase{"Good", [](Manifest&, std::string&, std::string&) {}, ""},
        VerifyCase{"NoKeyPinnedAcceptsUnsigned", [](Manifest& m, std::string&, std::string& k) {
                     m.Signature.clear();
                     k.clear();
                   }, ""},
        VerifyCase{"Missing", [](Manifest& m, std::string&, std::string&) { m.Signature.clear(); },
                   "update manifest is not signed"},
        VerifyCase{"AnotherKey", [](Manifest&, std::string&, std::string& k) { k = otherKey().publicKey(); },
                   "bad update manifest signature"},
        VerifyCase{"TamperedVersion", [](Manifest& m, std::string&, std::string&) { m.Version = "v1.2.4"; },
                   "bad update manifest signature"},
        VerifyCase{"TamperedDigest", [](Manifest& m, std::string&, std::string&) { m.Sha256 = digestOf("evil"); },
                   "bad update manifest signature"},
        VerifyCase{"ManifestOfAnotherPlatform", [](Manifest&, std::string& p, std::string&) { p = "linux-arm"; },
                   "bad update manifest signature"},
        VerifyCase{"TruncatedSignature", [](Manifest& m, std::string&, std::string&) { m.Signature.pop_back(); },
                   "bad update manifest signature"},
        VerifyCase{"MalformedPinnedKey", [](Manifest&, std::string&, std::string& k) { k = "c2hvcnQ="; },
                   "bad update public key built in: not 32 bytes of base64"},
        VerifyCase{"ExpiryChanged", [](Manifest& m, std::string&, std::string&) { m.Expires = "2030-01-01T00:00:00Z"; },
                   "bad update manifest signature"},
        VerifyCase{"NoExpiry", [](Manifest& m, std::string&, std::string&) { resign(m, ""); },
                   "update manifest has no expiry"},
        VerifyCase{"ExpiredThisSecond", [](Manifest& m, std::string&, std::string&) { resign(m, "2027-01-15T08:00:00Z"); },
                   "update manifest expired at 2027-01-15T08:00:00Z"},
        VerifyCase{"UnsignedAndExpired", [](Manifest& m, std::string&, std::string& k) {
                     // Without a pinned key there is no signature check to fail, yet the expiry
                     // still decides.
                     m.Signature.clear();
                     m.Expires = "2020-01-01T00:00:00Z";
                     k.clear();
                   }, "update manifest expired at 2020-01-01T00:00:00Z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateSignature, ExpiryHasOneSpelling) {
  const std::string digest = base64(std::string(32, 'd'));
  // Five departures from the accepted form: no time, a numeric offset for Z, a fraction, month 13
  // and a space for the T. decodeManifest refuses them, before a signature is looked at.
  for (const char* bad : {"2027-01-16", "2027-01-16T06:00:00+00:00", "2027-01-16T06:00:00.5Z", "2027-13-01T00:00:00Z",
                          "2027-01-16 06:00:00Z"}) {
    auto m = decodeManifest(R"({"Version":"v1","Sha256":")" + digest + R"(","Expires":")" + bad + "\"}");
    ASSERT_FALSE(m) << bad;
    EXPECT_EQ(m.error().text(), "bad expiry in info: \"" + std::string(bad) + "\"");
  }
  auto good = decodeManifest(R"({"Version":"v1","Sha256":")" + digest + R"(","Expires":"2027-01-15T08:00:00Z"})");
  ASSERT_TRUE(good);
  EXPECT_EQ(*parseExpiry(good->Expires), kNow);
}

// Decoding leaves an absent signature empty; whether one is required is decided later by
// verifyManifest, which knows the pinned key.
TEST(UpdateSignature, ManifestSignatureIsOptionalButMustBeBase64) {
  auto m = decodeManifest(R"({"Version":"v1","Sha256":")" + base64(std::string(32, 'd')) + R"("})");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->Signature.empty());
  auto bad = decodeManifest(R"({"Version":"v1","Sha256":")" + base64(std::string(32, 'd')) + R"(","Signature":"!!"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "bad signature in info: illegal base64 data at input byte 0");
}

// The whole check with a pinned key: a forged manifest stops before any
// download, and a signed manifest does not excuse a build with another digest.
class SignedUpdateTest : public UpdateTest {
 public:
  void SetUp() override {
    UpdateTest::SetUp();
    // Pinning a key makes the update demand a signature, which the plain UpdateTest does not.
    opts_.publicKey = signer_.publicKey();
  }
  // Serves `served` with the signature of `signedFor` (the same unless a test tampers).
  void serveSigned(const Manifest& signedFor, const Manifest& served) {
    // The signature covers signedFor and the platform in opts_, while the JSON below carries the
    // fields of served.
    std::string sig = signer_.sign(signedMessage(opts_.platform, signedFor));
    serve(manifestPath(), R"({"Version":")" + served.Version + R"(","Sha256":")" + base64(served.Sha256) +
                              R"(","Expires":")" + served.Expires + R"(","Signature":")" + base64(sig) + R"("})");
  }
  SigningKey signer_;
};

const std::string kBuild = "new build";
// Objects at namespace scope in one file are built in order of definition, so kBuild and kFresh
// must stay above this line.
const Manifest kGood{"v1.1.0", digestOf(kBuild), "", kFresh};

TEST_F(SignedUpdateTest, SignedManifestInstallsTheBuild) {
  serveSigned(kGood, kGood);
  serveBuild("v1.1.0", gzip(kBuild));
  runUpdate();
  EXPECT_EQ(readFile(exe_), kBuild);
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(actions_, 1);
}

// How a publisher rolls back a bad release: a fresh manifest for the older version.
TEST_F(SignedUpdateTest, FreshManifestForAnOlderVersionIsInstalled) {
  const Manifest older{"v0.9.0", digestOf("older build"), "", kFresh};
  serveSigned(older, older);
  serveBuild("v0.9.0", gzip("older build"));
  runUpdate();
  EXPECT_EQ(readFile(exe_), "older build");
  EXPECT_EQ(actions_, 1);
}

struct RefusalCase {
  const char* name;
  std::function<void(SignedUpdateTest&)> serveAll;
  // True when the manifest passes and the refusal comes after the download.
  bool buildFetched;
  std::string error;  // after "error occurred while updating binary: "
};

class SignedUpdateRefusal : public SignedUpdateTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SignedUpdateRefusal, KeepsTheExecutableAndExits) {
  GetParam().serveAll(*this);
  runUpdate();
  // The whole request list is compared, so a build fetched after a refused manifest would fail the
  // test.
  std::vector<std::string> expected = {manifestPath()};
  if (GetParam().buildFetched) expected.push_back(buildPath("v1.1.0"));
  EXPECT_EQ(requests(), expected);
  EXPECT_EQ(readFile(exe_), "old build");
  EXPECT_THAT(exits_, ElementsAre(1));
  EXPECT_EQ(actions_, 0);
  auto lines = out_.logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "error occurred while updating binary: " + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedUpdateRefusal,
    ::testing::Values(
        RefusalCase{"UnsignedManifest", [](SignedUpdateTest& t) { t.serveManifest("v1.1.0", kGood.Sha256); }, false,
                    "update manifest is not signed"},
        RefusalCase{"VersionChanged",
                    [](SignedUpdateTest& t) { t.serveSigned(kGood, Manifest{"v1.1.1", kGood.Sha256, "", kFresh}); },
                    false, "bad update manifest signature"},
        RefusalCase{"DigestChanged",
                    [](SignedUpdateTest& t) { t.serveSigned(kGood, Manifest{"v1.1.0", digestOf("evil"), "", kFresh}); },
                    false, "bad update manifest signature"},
        // A forged manifest must not even pass for "current".
        RefusalCase{"ForgedSameVersion",
                    [](SignedUpdateTest& t) { t.serveSigned(kGood, Manifest{"v1.0.0", kGood.Sha256, "", kFresh}); },
                    false, "bad update manifest signature"},
        // An old signed release served again after its time.
        RefusalCase{"Expired",
                    [](SignedUpdateTest& t) {
                      // Signed as served, so the signature holds and the expiry alone causes the
                      // refusal.
                      const Manifest old{"v1.1.0", kGood.Sha256, "", kExpired};
                      t.serveSigned(old, old);
                    },
                    false, "update manifest expired at " + kExpired},
        RefusalCase{"BuildTampered",
                    [](SignedUpdateTest& t) {
                      t.serveSigned(kGood, kGood);
                      t.serveBuild("v1.1.0", gzip("evil build"));
                    },
                    true, "new build hash mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mavrel::updater

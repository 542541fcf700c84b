/*
 * Checks gzip inflation and manifest decoding on in-memory data, without a server or files. The
 * gunzip tests build streams with the fixture's gzip() and look at both results: the bytes handed
 * to the sink callback and the returned digest or error. The manifest test feeds JSON text and
 * compares the decoded fields; the digest arrives as base64 and is held as raw bytes.
 */
#include <gtest/gtest.h>

#include "update_fixture.h"
#include "updater/gunzip.h"
#include "updater/manifest.h"

namespace mavrel::updater {
namespace {

TEST(Gunzip, InflatesConcatenatedMembersAndHashesTheOutput) {
  std::string a(70000, 'a'), b = "tail";
  std::string got;
  auto digest = gunzipWithDigest(gzip(a) + gzip(b), [&](const unsigned char* p, size_t n) {
    got.append(reinterpret_cast<const char*>(p), n);
    return Error();
  });
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(got, a + b);
  EXPECT_EQ(*digest, sha256(a + b));
}

TEST(Gunzip, StopsAtTheSinksErrorAndRejectsGarbage) {
  auto stopped = gunzipWithDigest(gzip("data"), [](const unsigned char*, size_t) { return Error::msg("disk full"); });
  EXPECT_EQ(stopped.error().text(), "disk full");
  auto ignore = [](const unsigned char*, size_t) { return Error(); };
  EXPECT_EQ(gunzipWithDigest("", ignore).error().text(), "gzip: empty stream");
  // After a member ends, the bytes that follow must begin another gzip header, so trailing junk is
  // an error and not ignored padding.
  EXPECT_EQ(gunzipWithDigest(gzip("x") + "junk", ignore).error().text(), "gzip: incorrect header check");
}

// A few kilobytes can inflate to gigabytes: the output is capped.
TEST(Gunzip, OutputAboveTheLimitIsRefused) {
  const std::string gz = gzip(std::string(1 << 20, 'a'));
  size_t written = 0;
  auto count = [&](const unsigned char*, size_t n) {
    written += n;
    return Error();
  };
  EXPECT_TRUE(gunzipWithDigest(gz, count, 1 << 20)) << "exactly the limit is accepted";
  // count adds to written by reference, so the total of the accepted run has to be cleared first.
  written = 0;
  auto over = gunzipWithDigest(gz, count, (1 << 20) - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "gzip: inflated data exceeds the limit of 1048575 bytes");
  EXPECT_LT(written, size_t(1) << 20) << "nothing beyond the limit reached the sink";
  EXPECT_GE(kMaxInflatedBytes, uint64_t(512) << 20);
}

TEST(Manifest, DecodesKeysWithoutRegardToCase) {
  std::string digest(32, '\x7f');
  auto m = decodeManifest(R"({"version":"v3","SHA256":")" + base64(digest) + R"(","Extra":1})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Version, "v3");
  EXPECT_EQ(m->Sha256, digest);
  EXPECT_EQ(decodeManifest(R"({"Version":"v3"})").error().text(), "bad cmd hash in info");
  EXPECT_EQ(decodeManifest(R"({"Version":"v3","Sha256":"abc"})").error().text(), "illegal base64 data at input byte 0");
  // Offset 2 is the '=': padding may not be followed by more data.
  EXPECT_EQ(decodeManifest(R"({"Version":"v3","Sha256":"ab=c"})").error().text(), "illegal base64 data at input byte 2");
}

}  // namespace
}  // namespace mavrel::updater

// The bundle's one redaction: a known secret is hidden however a member
// quotes it, and the rest of the text is left as it was.
#include "bundle/redaction.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/secret_forms.h"

namespace mavrel::bundle {
namespace {

std::vector<std::string> knownSecrets() {
  std::vector<std::string> out;
  for (const auto& f : testing::secretForms()) out.push_back(f.secret);
  return out;
}

// Each form's value in the shapes the members carry it: as configured, in a
// JSON string (a status file, a ledger record), in a driver's error, after a
// systemd Environment= line, and with a URL's query appended.
TEST(Redaction, NoFormShowsWhicheverWayAMemberQuotesIt) {
  const Redaction redact(knownSecrets());
  for (const auto& f : testing::secretForms()) {
    SCOPED_TRACE(f.name);
    const std::string quoted = Json(f.value).dump();
    const std::string texts[] = {
        f.value,
        "{\"lastError\": " + quoted + "}",
        "sqlserver: cannot connect with \"" + f.value + "\": login failed",
        "Environment=\"DBString=" + f.value + "\"",
        "Dec 18 07:40:01 host mavrel[42]: " + f.secret + " was refused",
        "GET " + f.value + "?X-Amz-Signature=" + f.secret,
    };
    for (const std::string& text : texts) {
      const std::string out = redact(text);
      for (const std::string& hidden : testing::mustNotShow(f)) EXPECT_EQ(out.find(hidden), std::string::npos) << out;
    }
  }
}

TEST(Redaction, TextWithoutSecretsIsLeftAsItWas) {
  const Redaction redact(knownSecrets());
  for (const std::string text :
       {"Checking for updates...", "OK    token: received from http://127.0.0.1:4000/oauth2/token",
        "task demo-po-1 FAILED: no such table: jcunique\n", ""})
    EXPECT_EQ(redact(text), text);
  // Without known secrets it still removes what the agent always removes.
  const Redaction none({});
  EXPECT_EQ(none("http://u:p4ssword@h/x?X-Amz-Signature=s"), "http://h/x");
}

}  // namespace
}  // namespace mavrel::bundle

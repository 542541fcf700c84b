// What the output channels drop: URL user information and registered secrets.
#include "core/redact.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace mavrel {
namespace {

TEST(WithoutUserInfo, DropsUserInformationOfEveryUrlInAText) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://u:p@host/x?y=1", "https://host/x?y=1"},
      {"https://u:p/a?b@host:8443/x", "https://host:8443/x"},
      {"sqlserver://sa:Pa@ssw0rd@db?database=ce", "sqlserver://db?database=ce"},
      {"https://host/x", "https://host/x"},
      {"get \"http://a:b@h/1\" then https://c:d@i/2 done", "get \"http://h/1\" then https://i/2 done"},
      {"no url here: a@b", "no url here: a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutUserInfo(c.in), c.want) << c.in;
}

// Presigned URLs keep their signatures in the query; every place that shows
// one (HTTP errors, the task dump, the dry run, attachment lines) cuts it.
TEST(WithoutQuery, CutsQueryAndFragment) {
  EXPECT_EQ(withoutQuery("https://b.s3.amazonaws.com/x.csv?X-Amz-Signature=abc&X-Amz-Date=1"),
            "https://b.s3.amazonaws.com/x.csv");
  EXPECT_EQ(withoutQuery("https://h/x#frag?y"), "https://h/x");
  EXPECT_EQ(withoutQuery("https://h/x"), "https://h/x");
  EXPECT_EQ(withoutQuery(""), "");
}

TEST(UrlsWithoutQuery, CutsEveryHttpUrlInAText) {
  const std::pair<const char*, const char*> cases[] = {
      {"get https://h/a?sig=1 then HTTP://i/b?c=2#d done", "get https://h/a then HTTP://i/b done"},
      {R"({"url":"https://h/a?sig=1","n":1})", R"({"url":"https://h/a","n":1})"},  // ends at the JSON string's quote
      {R"(https://h/a?q=\"x\"&s=1)", "https://h/a"},                               // not at an escaped one
      {"ftp://h/a?sig=1", "ftp://h/a?sig=1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(urlsWithoutQuery(in), want) << in;
}

TEST(Redacted, LogAndOutputLinesMaskRegisteredSecrets) {
  std::string logged, printed;
  log::Sink savedLog = log::setLogSink([&](std::string_view s) { logged += s; });
  log::Sink savedOut = log::setOutSink([&](std::string_view s) { printed += s; });
  hideInOutput("pa55-word");
  hideInOutput("pa55");  // a shorter secret inside a longer one: the longer is masked whole
  hideInOutput("ab");    // too short to be worth masking
  log::line("login failed for pa55-word at", "http://u:x@h/ ab");
  log::out("pa55 again");
  clearHiddenSecrets();
  log::setLogSink(savedLog);
  log::setOutSink(savedOut);
  EXPECT_NE(logged.find("login failed for **** at http://h/ ab\n"), std::string::npos) << logged;
  EXPECT_EQ(printed, "**** again\n");
}

}  // namespace
}  // namespace mavrel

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

// Inside JSON text a URL's slashes may be escaped; its user information is
// the same password.
TEST(WithoutUserInfo, FindsUrlsWhoseSlashesJsonEscaped) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"backslash slash", R"("https:\/\/u:p@host\/x?y=1")", R"("https:\/\/host\/x?y=1")"},
      {"unicode escape, any case", R"(http:\u002F\u002fu:p@h\u002Fx)", R"(http:\u002F\u002fh\u002Fx)"},
      {"one of each", R"(https:\//u:p@h/x)", R"(https:\//h/x)"},
      {"any scheme", R"(sqlserver:\/\/sa:Pa@ssw0rd@db)", R"(sqlserver:\/\/db)"},
      {"ends at the quote of an escaped one", R"(\"https:\/\/h\/x\",\"mail\":\"a@b\")",
       R"(\"https:\/\/h\/x\",\"mail\":\"a@b\")"},
      {"a single slash is no URL", R"(C:\/u:p@h)", R"(C:\/u:p@h)"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutUserInfo(c.in), c.want) << c.name;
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

TEST(UrlsWithoutQuery, CutsUrlsWhoseSlashesJsonEscaped) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"backslash slash", R"({"u":"https:\/\/b.s3.amazonaws.com\/k?X-Amz-Signature=abc&X-Amz-Credential=AKIA"})",
       R"({"u":"https:\/\/b.s3.amazonaws.com\/k"})"},
      {"scheme in any case", R"(HTTPS:\/\/h\/a?s=1 Http:\/\/i#f)", R"(HTTPS:\/\/h\/a Http:\/\/i)"},
      {"unicode escape, any case", R"(https:\u002F\u002Fh\u002fa?s=1)", R"(https:\u002F\u002Fh\u002fa)"},
      {"not http", R"(ftp:\/\/h\/a?s=1)", R"(ftp:\/\/h\/a?s=1)"},
      {"a single slash is no URL", R"(https:\/h?s=1)", R"(https:\/h?s=1)"},
      {"quote after an escaped backslash ends it", R"("https://h/a?s=1\\", "n":1)", R"("https://h/a", "n":1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlsWithoutQuery(c.in), c.want) << c.name;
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

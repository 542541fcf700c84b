// What the ledger keeps of a task document: no URL signature, no secret.
#include "core/redact.h"

#include <gtest/gtest.h>

namespace mavrel {
namespace {

struct Case {
  const char* name;
  const char* body;
  const char* kept;
};

class RedactDocument : public ::testing::TestWithParam<Case> {};

TEST_P(RedactDocument, KeepsTheDocumentButNoSecret) { EXPECT_EQ(redactDocument(GetParam().body), GetParam().kept); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactDocument,
    ::testing::Values(
        Case{"UploadUrlSignature", R"({"id":"q","uploadUrl":"https://b.s3.amazonaws.com/x.csv?X-Amz-Signature=abc"})",
             R"({"id":"q","uploadUrl":"https://b.s3.amazonaws.com/x.csv"})"},
        Case{"AttachmentUrlDeepInData",
             R"({"data":{"attachments":[{"url":"https://files/a.pdf?sig=1&exp=2","name":"a.pdf"}]}})",
             R"({"data":{"attachments":[{"url":"https://files/a.pdf","name":"a.pdf"}]}})"},
        Case{"SecretKeysAnyCaseAndPlace", R"({"Password": "p@ss", "data": {"apiToken" : "t0k", "clientSecret":"s"}})",
             R"({"Password": "****", "data": {"apiToken" : "****", "clientSecret":"****"}})"},
        Case{"EscapedQuotesInValues", R"({"command":"SELECT '\"password\"'","pwd":"a\"b"})",
             R"({"command":"SELECT '\"password\"'","pwd":"****"})"},
        Case{"NotJson", "id=1 https://h/x?sig=2 rest", "id=1 https://h/x rest"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mavrel

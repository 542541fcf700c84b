// What the ledger keeps of a task document: no URL signature, no secret.
#include "core/redact.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace mavrel {
namespace {

struct Case {
  const char* name;
  const char* body;
  const char* kept;
};

class RedactDocument : public ::testing::TestWithParam<Case> {};

TEST_P(RedactDocument, KeepsTheDocumentButNoSecret) { EXPECT_EQ(redactDocument(GetParam().body), GetParam().kept); }

// The ledger reads its stored documents back (recovery finds the client
// there), so a valid document must stay one.
TEST_P(RedactDocument, AValidDocumentStaysValid) {
  if (Json::accept(GetParam().body)) {
    EXPECT_TRUE(Json::accept(redactDocument(GetParam().body))) << redactDocument(GetParam().body);
  }
}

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

// Encoders that escape "/" write every URL as "https:\/\/..."; its query
// carries the same signature as a plain one's.
INSTANTIATE_TEST_SUITE_P(
    EscapedSlashes, RedactDocument,
    ::testing::Values(
        Case{"PresignedUploadUrl",
             R"({"uploadUrl":"https:\/\/bucket.s3.amazonaws.com\/key?X-Amz-Signature=abc&X-Amz-Credential=AKIA1"})",
             R"({"uploadUrl":"https:\/\/bucket.s3.amazonaws.com\/key"})"},
        Case{"SchemeInAnyCase", R"({"a":"HTTP:\/\/h\/x?sig=1","b":"HtTpS:\/\/h\/y#f"})",
             R"({"a":"HTTP:\/\/h\/x","b":"HtTpS:\/\/h\/y"})"},
        Case{"UnicodeEscapedSlashes", R"({"a":"https:\u002F\u002Fh\u002Fx?sig=1","b":"http:\u002f\/h/y?sig=2"})",
             R"({"a":"https:\u002F\u002Fh\u002Fx","b":"http:\u002f\/h/y"})"},
        Case{"UrlInsideText", R"(["see https:\/\/h\/x?sig=1 for it","then http:\/\/i?s=2"])",
             R"(["see https:\/\/h\/x for it","then http:\/\/i"])"},
        Case{"NotAnHttpUrl", R"({"path":"C:\/temp\/x?y=1","ftp":"ftp:\/\/h\/x?sig=1","half":"https:\/h?x=1"})",
             R"({"path":"C:\/temp\/x?y=1","ftp":"ftp:\/\/h\/x?sig=1","half":"https:\/h?x=1"})"},
        // The string's last character is an escaped backslash: its quote still ends the URL.
        Case{"UrlEndingInBackslash", R"({"url":"https://h/x?a=\\","n":"https:\/\/h\/y?b=\\"})",
             R"({"url":"https://h/x","n":"https:\/\/h\/y"})"},
        Case{"NotJson", R"(id=1 https:\/\/h\/x?sig=2 rest)", R"(id=1 https:\/\/h\/x rest)"}),
    [](const auto& info) { return std::string(info.param.name); });

// "scheme://user:pass@host" puts a password in any string of the document.
INSTANTIATE_TEST_SUITE_P(
    UserInformation, RedactDocument,
    ::testing::Values(
        Case{"PlainUrl", R"({"api":"https://user:pa55@h/x"})", R"({"api":"https://h/x"})"},
        Case{"EscapedSlashes", R"({"api":"https:\/\/user:pa55@h\/x?sig=1"})", R"({"api":"https:\/\/h\/x"})"},
        Case{"UnicodeEscapedSlashes", R"({"api":"https:\u002F\u002Fuser:pa55@h\u002Fx"})",
             R"({"api":"https:\u002F\u002Fh\u002Fx"})"},
        Case{"AnyScheme", R"({"db":"sqlserver://sa:Pa@ssw0rd@db?database=ce","q":"ftp:\/\/u:p@h\/f"})",
             R"({"db":"sqlserver://db?database=ce","q":"ftp:\/\/h\/f"})"},
        // Cut at "?" first, the start of this password would stay.
        Case{"PasswordHoldingQuestionMark", R"({"u":"https://us:p?w@h/x?sig=1"})", R"({"u":"https://h/x"})"},
        Case{"InsideAStringOfText", R"({"command":"curl \"https://u:p@h/x\" -o f"})",
             R"({"command":"curl \"https://h/x\" -o f"})"},
        Case{"InAnArray", R"(["http://u:p@h", "mail a@b.com"])", R"(["http://h", "mail a@b.com"])"},
        Case{"NotJson", "fetch https://u:p@h/x?sig=1 now", "fetch https://h/x now"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key naming a secret hides its value whatever its type, as a string so
// that the document stays JSON.
INSTANTIATE_TEST_SUITE_P(
    SecretValuesOfAnyType, RedactDocument,
    ::testing::Values(
        Case{"Number", R"({"password": 12345, "n": 1})", R"({"password": "****", "n": 1})"},
        Case{"NumberWithFractionAndExponent", R"({"token":-1.5e+3})", R"({"token":"****"})"},
        Case{"TrueFalseNull", R"({"pwd":true,"apiToken":false,"clientSecret":null})",
             R"({"pwd":"****","apiToken":"****","clientSecret":"****"})"},
        Case{"Array", R"({"apiKey": ["a","b"], "next": 2})", R"({"apiKey": "****", "next": 2})"},
        Case{"Object", R"({"credentials": {"user":"u","pass":"p"}, "id":"x"})", R"({"credentials": "****", "id":"x"})"},
        Case{"EmptyContainers", R"([{"password":{}},{"password":[]}])", R"([{"password":"****"},{"password":"****"}])"},
        Case{"BracketsAndQuotesInsideStrings", R"({"secret":{"a":["]}",{"b":"x\"]}"}],"c":"{["},"after":"kept"})",
             R"({"secret":"****","after":"kept"})"},
        Case{"EscapedBackslashBeforeQuote", R"({"token":["a\\",{"b":"\\\"}"}],"after":1})",
             R"({"token":"****","after":1})"},
        Case{"DeepNesting", R"({"Authorization":[[[{"a":[[{}]]}]]],"x":[1]})", R"({"Authorization":"****","x":[1]})"},
        Case{"LayoutAroundIsKept", "{\n  \"Authorization\" : [\n    1,\n    2\n  ]\n}\n",
             "{\n  \"Authorization\" : \"****\"\n}\n"},
        Case{"LastMemberOfNestedObject", R"({"data":{"db":{"pwd":42}},"id":"q"})",
             R"({"data":{"db":{"pwd":"****"}},"id":"q"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mavrel

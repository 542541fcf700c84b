// The SQS client against a real SQS-compatible server, its endpoint rules and
// its credential sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "http/client.h"
#include "sqs_moto_server.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"
#include "transport/sqs_client.h"
#include "transport/sqs_credentials.h"

namespace mavrel::transport::sqs {
namespace {

using testing::MotoServer;

TEST(SqsEndpoint, SchemeAndHostOfTheQueueUrl) {
  struct Case {
    // An empty error marks a URL that must be accepted; otherwise error is the start of the
    // expected message and endpoint is not looked at.
    std::string url, endpoint, error;
  } cases[] = {
      {"https://sqs.us-west-2.amazonaws.com/123456789012/tasks", "https://sqs.us-west-2.amazonaws.com", ""},
      {"http://127.0.0.1:4566/000000000000/results?x=1#f", "http://127.0.0.1:4566", ""},
      {"http://[::1]:9324/queue/q", "http://[::1]:9324", ""},
      {"http://[::1/q", "", R"(parse "http://[::1/q": )"},
      {"https://sqs.example.com:99999/q", "", R"(parse "https://sqs.example.com:99999/q": )"},
      {"ftp://sqs.example.com/q", "", R"(parse "ftp://sqs.example.com/q": unsupported scheme "ftp")"},
      {"", "", R"(parse "": )"},
  };
  for (const auto& c : cases) {
    auto got = endpointOf(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.url << ": " << got.error().text();
      EXPECT_EQ(*got, c.endpoint);
    } else {
      ASSERT_FALSE(got) << c.url;
      // Only the start is compared, so rows ending in a colon leave the parser's own reason open,
      // while the "ftp" row also pins the reason.
      EXPECT_TRUE(got.error().text().starts_with(c.error)) << got.error().text();
    }
  }
}

// Each row fixes one step of the order of sources. A configured pair wins, but a lone key id does
// not count: with "AKCFG" and no secret, the row expects "AKOLD" and "old" from the environment.
// The session token is expected with a configured pair when the environment holds that same pair.
TEST(SqsCredentials, ConfiguredKeysThenEnvironmentThenSharedFile) {
  mavrel::testing::TempDir tmp("sqs-creds");
  const std::filesystem::path dir = tmp.path();
  std::filesystem::create_directories(dir / ".aws");
  // The file mixes the accepted spellings: a comment line, "=" with and without blanks, and a key
  // name in capitals. Only the ops profile has a token, so a token in the default row would mean
  // that profiles were mixed up.
  std::ofstream(dir / ".aws" / "credentials") << "# admin keys\n[default]\naws_access_key_id = AKDEFAULT\n"
                                                 "aws_secret_access_key=secret-default\n\n[ops]\n"
                                                 "AWS_ACCESS_KEY_ID = AKOPS\naws_secret_access_key = secret-ops\n"
                                                 "aws_session_token = token-ops\n";
  // This second file has a default profile too, so its "AKOTHER" proves that the named file was
  // read in place of the one under HOME.
  std::ofstream(dir / "other") << "[default]\naws_access_key_id=AKOTHER\naws_secret_access_key=secret-other\n";
  const std::string home = dir.string();

  struct Case {
    const char* name;
    config::AWSCfg cfg;
    // This map is the whole environment the row sees through the lookup below; a name not listed
    // counts as unset.
    std::map<std::string, std::string> env;
    std::string key, secret, token, error;
  } cases[] = {
      {"configured keys win", {"AKCFG", "secret-cfg"}, {{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "s"}},
       "AKCFG", "secret-cfg", "", ""},
      {"configured keys from the environment keep its token",
       {"AKENV", "secret-env"},
       {{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "secret-env"}, {"AWS_SESSION_TOKEN", "tok"}},
       "AKENV", "secret-env", "tok", ""},
      {"a lone configured key uses the chain", {"AKCFG", std::nullopt}, {{"AWS_ACCESS_KEY", "AKOLD"}, {"AWS_SECRET_KEY", "old"}},
       "AKOLD", "old", "", ""},
      {"environment before the file", {}, {{"HOME", home}, {"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "e"}},
       "AKENV", "e", "", ""},
      {"default profile", {}, {{"HOME", home}}, "AKDEFAULT", "secret-default", "", ""},
      {"named profile", {}, {{"HOME", home}, {"AWS_PROFILE", "ops"}}, "AKOPS", "secret-ops", "token-ops", ""},
      {"file named by the environment", {}, {{"HOME", home}, {"AWS_SHARED_CREDENTIALS_FILE", home + "/other"}},
       "AKOTHER", "secret-other", "", ""},
      {"missing profile", {}, {{"HOME", home}, {"AWS_PROFILE", "nope"}}, "", "", "",
       "NoCredentialProviders: no valid providers in chain: AWS_ACCESS_KEY_ID not found in environment; shared "
       "credentials file " + home + "/.aws/credentials: profile nope not found"},
      {"nothing at all", {}, {}, "", "", "",
       "NoCredentialProviders: no valid providers in chain: AWS_ACCESS_KEY_ID not found in environment; shared "
       "credentials file: HOME is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    // The lookup captures its own copy of the map, because the pointers it returns point into that
    // copy and must stay valid while the credentials are read. credentialsFor returns a provider,
    // and the final "()" calls it at once.
    auto got = credentialsFor(c.cfg, [env](const char* n) -> const char* {
      auto it = env.find(n);
      return it == env.end() ? nullptr : it->second.c_str();
    })();
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      // The full text is compared, so a change in the wording or order of the sources listed in
      // the message breaks these rows.
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->AccessKeyID, c.key);
    EXPECT_EQ(got->SecretAccessKey, c.secret);
    EXPECT_EQ(got->SessionToken, c.token);
  }
}

class SqsClientTest : public testing::MotoSuite {};

TEST_F(SqsClientTest, SendReceiveDelete) {
  auto url = moto_->createQueue("roundtrip");
  ASSERT_TRUE(url) << url.error().text();
  Client c = moto_->client();
  // In this raw string the backslashes are literal characters. With the quotes and the non-ASCII
  // letters they show whether the body survives the JSON encoding of the request and the decoding
  // of the answer unchanged.
  const std::string body = R"({"id":"t-1","note":"quotes \" , unicode é ✓, newline \n"})";
  auto id = c.SendMessage(Context::background(), *url, body);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_FALSE(id->empty());

  // The 240 seconds keep the message hidden for the rest of the test, so its receipt handle stays
  // current until the delete.
  auto got = c.ReceiveMessageWithContext(Context::background(),
                                         {*url, /*MaxNumberOfMessages=*/1, /*WaitTimeSeconds=*/1, /*VisibilityTimeout=*/240});
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].MessageId, *id);
  EXPECT_EQ((*got)[0].Body, body);
  ASSERT_FALSE((*got)[0].ReceiptHandle.empty());
  EXPECT_EQ(moto_->messagesInQueue(*url).value(), 1);  // held invisible

  // Deleting takes the receipt handle of this receive, not the message id. The count that follows
  // is the real proof, since the empty receive after it would also be seen for a message that is
  // only hidden.
  EXPECT_TRUE(c.DeleteMessage(Context::background(), *url, (*got)[0].ReceiptHandle).ok());
  EXPECT_EQ(moto_->messagesInQueue(*url).value(), 0);
  auto empty = c.ReceiveMessageWithContext(Context::background(), {*url, 1, 0, std::nullopt});
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());
}

TEST_F(SqsClientTest, ServiceErrorsCarryTypeMessageAndQueryCode) {
  Client c = moto_->client();
  // queueUrl only builds the address, so this names a queue that nobody has created.
  auto got = c.ReceiveMessageWithContext(Context::background(), {moto_->queueUrl("missing"), 1, 0, std::nullopt});
  ASSERT_FALSE(got);
  // The typed error is looked up inside the general one, so callers can branch on its fields
  // instead of parsing the text.
  const auto* e = got.error().find<ServiceError>();
  ASSERT_NE(e, nullptr) << got.error().text();
  EXPECT_EQ(e->Type, "QueueDoesNotExist");
  EXPECT_EQ(e->QueryCode, "AWS.SimpleQueueService.NonExistentQueue");
  EXPECT_EQ(e->StatusCode, 400);
  EXPECT_FALSE(e->RequestID.empty());
  // The request id differs from call to call, so the comparison stops just before it.
  EXPECT_TRUE(got.error().text().starts_with("QueueDoesNotExist: The specified queue does not exist. (status code 400, "
                                             "AWS.SimpleQueueService.NonExistentQueue, request id "))
      << got.error().text();
}

TEST_F(SqsClientTest, ConnectionFailuresAreTriedAgainThenReported) {
  ClientOptions o;
  // The test relies on nothing listening on port 1 of the loopback address, so that connecting
  // fails at once.
  o.Endpoint = "http://127.0.0.1:1";
  o.Credentials = staticCredentials({"testing", "testing", ""});
  std::vector<Duration> pauses;
  // The hook records each pause and returns success without waiting, so the retries run at full
  // speed. It refers to the local vector, which must outlive the clients that hold the hook.
  o.Sleep = [&](const Context&, Duration d) {
    pauses.push_back(d);
    return Error();
  };
  Client c(o);
  Error err = c.DeleteMessage(Context::background(), "http://127.0.0.1:1/123456789012/q", "r");
  ASSERT_TRUE(err.failed());
  EXPECT_TRUE(err.text().starts_with(R"(RequestError: send request failed: Post "http://127.0.0.1:1/": )")) << err.text();
  // Pauses fall between attempts, so there is one fewer than attempts: three attempts would give
  // two.
  EXPECT_EQ(pauses.size(), static_cast<size_t>(defaultMaxAttempts - 1));

  // A refusal by the service is final.
  pauses.clear();
  // The copy keeps the recording hook and the default number of attempts. moto_->client() would
  // not do here, as it allows a single attempt and would never pause, whatever the error.
  ClientOptions m = o;
  m.Endpoint = moto_->endpoint();
  EXPECT_TRUE(Client(m).DeleteMessage(Context::background(), moto_->queueUrl("missing"), "r").failed());
  EXPECT_TRUE(pauses.empty());
}

// The signing is checked by a server that verifies signatures.
TEST(SqsClientSigning, RequestsAreSignedWithTheCredentials) {
  // The server needs a setting of its own, so this test starts one itself and has to do the check
  // for the binary that the shared fixture does elsewhere.
  if (MotoServer::findBinary().empty()) GTEST_SKIP() << MotoServer::absentMessage();
  MotoServer moto;
  // The first three requests (setting up the key) go unchecked, every later one is verified.
  Error started = moto.start({{"INITIAL_NO_AUTH_ACTION_COUNT", "3"}});
  ASSERT_TRUE(started.ok()) << started.text();
  // The Authorization header names a credential scope but carries no signature, which works only
  // while requests go unchecked. The helper must therefore run exactly three times: a fourth call
  // would be refused, and with fewer the first signed request would pass unverified.
  auto iam = [&](const std::string& form) {
    http::Request r;
    r.method = "POST";
    r.url = moto.endpoint() + "/";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"Authorization", "AWS4-HMAC-SHA256 Credential=setup/20260101/us-east-1/iam/aws4_request"}};
    r.body = form + "&Version=2010-05-08";
    auto resp = http::send(Context::background(), r);
    EXPECT_TRUE(resp && resp->status == 200) << (resp ? resp->body : resp.error().text());
    return resp ? resp->body : std::string();
  };
  iam("Action=CreateUser&UserName=agent");
  // The policy is written already percent-encoded because the form body is sent as it stands. It
  // allows every action on every resource, so a later refusal is about the signature and not about
  // permissions.
  iam("Action=PutUserPolicy&UserName=agent&PolicyName=all&PolicyDocument=" +
      std::string("%7B%22Version%22%3A%222012-10-17%22%2C%22Statement%22%3A%5B%7B%22Effect%22%3A%22Allow%22%2C"
                  "%22Action%22%3A%22*%22%2C%22Resource%22%3A%22*%22%7D%5D%7D"));
  std::string keyDoc = iam("Action=CreateAccessKey&UserName=agent");
  // Returns the text between the first opening tag and its closing tag. The 2 stands for the angle
  // brackets: "<AccessKeyId>" is 11 + 2 = 13 characters long, so the value starts 13 after the
  // match.
  auto between = [&](const std::string& tag) {
    auto a = keyDoc.find("<" + tag + ">") + tag.size() + 2;
    return keyDoc.substr(a, keyDoc.find("</" + tag + ">") - a);
  };
  const std::string key = between("AccessKeyId"), secret = between("SecretAccessKey");

  Client good = moto.client(key, secret);
  // The queue is made through the new key's client, since moto.createQueue signs with the default
  // credentials. It is also the first request whose signature is verified.
  auto created = good.Call(Context::background(), "CreateQueue", Json{{"QueueName", "signed"}});
  ASSERT_TRUE(created) << created.error().text();
  const std::string url = moto.queueUrl("signed");
  // The signature covers the body, so characters that an encoding step might alter, such as "é",
  // "&" and "+", would make the server refuse the request if signed and sent bytes differed.
  auto sent = good.SendMessage(Context::background(), url, R"({"id":"x","text":"é ✓ \" & = +"})");
  EXPECT_TRUE(sent) << sent.error().text();

  // The key id is known and only the secret is wrong, so the refusal shows that the server really
  // checks signatures and that the successes above mean something.
  auto refused = moto.client(key, "not-the-secret").SendMessage(Context::background(), url, "{}");
  ASSERT_FALSE(refused);
  const auto* e = refused.error().find<ServiceError>();
  ASSERT_NE(e, nullptr) << refused.error().text();
  EXPECT_EQ(e->Type, "SignatureDoesNotMatch");
  EXPECT_EQ(refused.error().text().find("not-the-secret"), std::string::npos);
}

// A plain local HTTP server stands in for the service so that the headers can be read as they
// arrive.
TEST(SqsClientSigning, SessionTokenHeaderIsSentAndSigned) {
  testing::LocalServer srv;
  std::string token, authorization, target, contentType;
  // The handler runs on the server's side and writes into these local strings; the test reads them
  // only after srv.stop(), when no request is being handled any more.
  srv.srv.Post("/", [&](const httplib::Request& req, httplib::Response& res) {
    token = req.get_header_value("X-Amz-Security-Token");
    authorization = req.get_header_value("Authorization");
    target = req.get_header_value("X-Amz-Target");
    contentType = req.get_header_value("Content-Type");
    res.set_content("{}", "application/x-amz-json-1.0");
  });
  srv.srv.set_keep_alive_max_count(1);  // no idle connection holds up the server's stop
  srv.start();
  ClientOptions o;
  o.Endpoint = srv.url();
  o.Credentials = staticCredentials({"AKTEMP", "secret", "the-token"});
  ASSERT_TRUE(Client(o).DeleteMessage(Context::background(), srv.url("/1/q"), "r").ok());
  srv.stop();
  EXPECT_EQ(token, "the-token");
  EXPECT_EQ(target, "AmazonSQS.DeleteMessage");
  EXPECT_EQ(contentType, "application/x-amz-json-1.0");
  EXPECT_TRUE(authorization.starts_with("AWS4-HMAC-SHA256 Credential=AKTEMP/")) << authorization;
  // The options name no region and the endpoint is a loopback address, so this pins the region the
  // client falls back to.
  EXPECT_NE(authorization.find("/us-west-2/sqs/aws4_request"), std::string::npos) << authorization;
  // The names must be in lower case and sorted, as the signing scheme demands. The comma at the
  // end closes the list, so an additional signed header after these would fail the check.
  EXPECT_NE(authorization.find("SignedHeaders=content-type;host;x-amz-date;x-amz-security-token;x-amz-target,"),
            std::string::npos)
      << authorization;
  // The token header's name contains "security", not "secret", so it does not trip this search.
  EXPECT_EQ(authorization.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace mavrel::transport::sqs

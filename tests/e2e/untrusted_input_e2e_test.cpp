// The built agent against tasks shaped to hurt it: presigned URLs whose
// signatures must stay out of every output line, an upload the server
// refuses, and `data` nested far beyond JSON's depth limit. Every task gets
// its result and the agent keeps running.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>

#include "core/json.h"
#include "testing/agent_env.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"

namespace mavrel {
namespace {

using testing::Reply;
using testing::SyncServer;

// Builds `depth` objects inside one another around a 1: depth 2 gives {"a":{"a":1}}. Each level
// takes five characters to open and one to close, hence the 6 per level plus 1 reserved, 13 for
// that example. It loops instead of recursing, so a million levels cost about 6 MB and no stack.
std::string nestedData(size_t depth) {
  std::string s;
  s.reserve(depth * 6 + 1);
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s.append(depth, '}');
  return s;
}

// Six tasks go through one agent process. The signatures must reach the bucket yet not the output,
// and the last plain task must succeed after all the failures before it.
TEST(UntrustedInputE2E, SignaturesStayOutOfTheOutputAndDeepTasksFail) {
  testing::TempDir dir("e2e-untrusted");
  const std::string db = dir.file("client.db");
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE items (name TEXT); INSERT INTO items VALUES ('bolt')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(h);
  }

  // The bucket: presigned PUTs and the task document behind a downloadUrl.
  testing::LocalServer bucket;
  // The handler runs on the server's threads while the test reads `puts` on its own, so both sides
  // take this lock.
  std::mutex mu;
  std::vector<std::string> puts;  // target with its query, as the agent sent it
  bucket.srv.Put(R"(/up/(.*))", [&](const httplib::Request& rq, httplib::Response& rs) {
    std::lock_guard lock(mu);
    puts.push_back(rq.target);
    // The route matches the path without its query, so the signature does not disturb the
    // comparison with "denied.csv".
    rs.status = rq.matches[1] == "denied.csv" ? 403 : 200;
  });
  const std::string sig = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=";
  // A different mark in each URL, so a leak names the place it came from.
  const std::vector<std::string> secrets = {"e2eSIGupload1", "e2eSIGattach2", "e2eSIGdata3", "e2eSIGdoc4",
                                            "e2eSIGdenied5"};
  const std::string deniedUrl = bucket.url("/up/denied.csv?" + sig + secrets[4]);
  bucket.srv.Get("/doc.json", [&](const httplib::Request&, httplib::Response& rs) {
    rs.set_content(R"({"command":"SELECT name FROM items","uploadUrl":")" + deniedUrl + R"("})", "application/json");
  });
  bucket.start();

  // Signatures sit in three places of one task: the upload URL, an attachment, and an attachment
  // inside `data`.
  const std::string queryTask =
      R"({"id":"q-1","type":"QUERY","clientId":"c1","command":"SELECT name FROM items","uploadUrl":")" +
      bucket.url("/up/a.csv?" + sig + secrets[0]) + R"(","attachments":[{"id":"1","name":"a.pdf","url":")" +
      bucket.url("/att/a.pdf?" + sig + secrets[1]) + R"("}],"data":{"attachments":[{"url":")" +
      bucket.url("/att/b.pdf?" + sig + secrets[2]) + R"("}]}})";
  // Carries neither command nor upload URL; both come from /doc.json, whose upload URL is the one
  // the bucket refuses with 403.
  const std::string downloadTask =
      R"({"id":"q-2","type":"QUERY","clientId":"c1","downloadUrl":")" + bucket.url("/doc.json?" + sig + secrets[3]) +
      R"("})";
  auto deepTask = [](const std::string& id, size_t depth) {
    return R"({"id":")" + id + R"(","type":"INSERT","integrationType":"computerEaseDirect","data":)" +
           nestedData(depth) + "}";
  };
  // The delimiter j is needed because the SQL ends in )" and would close a plain raw string there.
  const std::string lastTask =
      R"j({"id":"last","type":"INSERT","clientId":"c1","command":"INSERT INTO items (name) VALUES ('after')"})j";

  SyncServer srv;
  srv.setDefault("/sync/config", Reply{200, R"({"pollIntervalSeconds": 1, "heartbeatIntervalSeconds": 30})", {}});
  // The order matters: results are compared with `want` by position. The deep tasks start at 1,000
  // levels, already past the limit of 256, and grow to a size where a recursive parser would risk
  // its stack.
  srv.script("/sync/tasks", {Reply{200, queryTask, {}}, Reply{200, downloadTask, {}},
                             Reply{200, deepTask("deep-1k", 1'000), {}}, Reply{200, deepTask("deep-100k", 100'000), {}},
                             Reply{200, deepTask("deep-1M", 1'000'000), {}}, Reply{200, lastTask, {}}});
  testing::Environment env = testing::syncEnv(srv);
  env.insert({{"DBDRIVER", "sqlite3"}, {"DBSTRING", db}, {"TMPDIR", dir.path()}});

  const testing::AgentRun run =
      testing::runAgent(env, [&] { return srv.count("/sync/results") >= 6; }, std::chrono::seconds(60));
  const std::string all = run.output + run.log;
  ASSERT_TRUE(run.done) << all.substr(0, 4000);
  EXPECT_EQ(run.status, 0) << "the agent kept running until it was stopped";

  struct Want {
    const char* id;
    const char* result;
    const char* error;
  } want[] = {{"q-1", "SUCCESS", ""},
              {"q-2", "FAILED", "upload failed with status 403 403 Forbidden"},
              {"deep-1k", "FAILED", "json: nesting exceeds 256 levels"},
              {"deep-100k", "FAILED", "json: nesting exceeds 256 levels"},
              {"deep-1M", "FAILED", "json: nesting exceeds 256 levels"},
              {"last", "SUCCESS", ""}};
  auto results = srv.seen("/sync/results");
  // Must hold before the loop, which uses the same index for `want` and its six entries.
  ASSERT_EQ(results.size(), 6u);
  for (size_t i = 0; i < results.size(); ++i) {
    auto doc = json::parse(results[i].body);
    ASSERT_TRUE(doc.ok()) << results[i].body;
    EXPECT_EQ((*doc)["id"], want[i].id) << results[i].body;
    EXPECT_EQ((*doc)["result"], want[i].result) << results[i].body;
    // The three deep tasks fail with the same text, and their ids are still reported although
    // `data` could not be parsed.
    EXPECT_EQ((*doc)["errorMessage"], want[i].error) << results[i].body;
  }

  {
    std::lock_guard lock(mu);
    // Two uploads: a.csv from the first task and denied.csv from the second. Finding the
    // signatures here shows they were really sent, so their absence from the output is not due to
    // the agent having lost them.
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_NE(puts[0].find(secrets[0]), std::string::npos) << "the signed URL itself was used";
    EXPECT_NE(puts[1].find(secrets[4]), std::string::npos);
  }
  EXPECT_NE(all.find(bucket.url("/up/a.csv")), std::string::npos) << "the task line shows the URL without its query";
  for (const auto& s : secrets) EXPECT_EQ(all.find(s), std::string::npos) << s << " appears in the agent's output";
}

}  // namespace
}  // namespace mavrel

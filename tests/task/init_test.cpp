/*
 * Checks how Init turns a request body into a task, an error and a log line. The result holds task
 * and error side by side, since a body that parses but is refused still has to be answered under
 * its id. The later tests run a local HTTP server, whose document supplies some of the task's
 * fields through downloadUrl. Output is captured throughout, both to inspect the log line and to
 * keep it out of the test output.
 */
#include "task/init.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/capture.h"
#include "testing/local_server.h"

namespace mavrel::task {
namespace {

// The row with an empty id and type FOO fixes the order: the type error wins. Types are
// case-sensitive, so "query" is refused. A null wantErr stands for a body that can't be parsed,
// where some error is required but its wording is left open.
TEST(Init, ChecksTypeBeforeId) {
  struct Case {
    const char* body;
    const char* wantErr;
    bool wantTask;
    const char* wantId;
  } cases[] = {
      {R"({"id":"1","type":"query"})", "invalid task type", true, "1"},
      {R"({"id":"1","type":""})", "invalid task type", true, "1"},
      {R"({"id":"","type":"FOO"})", "invalid task type", true, ""},
      {R"({"id":"9","type":"DELETE"})", "invalid task type", true, "9"},
      {R"({"type":"QUERY"})", "task id can't be empty", true, ""},
      {R"({"id":"1","type":"INSERT"})", "", true, "1"},
      {"{not json", nullptr, false, ""},
  };
  testing::CaptureOutput out;
  for (const auto& c : cases) {
    auto r = Init(c.body);
    EXPECT_EQ(r.task.has_value(), c.wantTask) << c.body;
    if (c.wantErr) {
      EXPECT_EQ(r.error.text(), c.wantErr) << c.body;
    } else {
      EXPECT_TRUE(r.error.failed()) << c.body;
    }
    if (r.task) {
      EXPECT_EQ(r.task->Id, c.wantId);
    }
  }
}

TEST(Init, LogsTheTaskWithTheProcessId) {
  testing::CaptureOutput out;
  auto r = Init(R"({"id":"42","type":"INSERT","command":"SELECT 1"})");
  ASSERT_TRUE(r.error.ok());
  auto lines = out.outLines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with start 0 tests for a prefix, leaving the rest of the line free.
  EXPECT_EQ(lines[0].rfind("[ " + std::to_string(::getpid()) + " ] task: {42 INSERT", 0), 0u) << lines[0];
}

TEST(Init, TheTaskLineShowsTheFirst64KiBOfData) {
  const std::string note(100'000, 'n');
  testing::CaptureOutput out;
  auto r = Init(R"({"id":"8","type":"INSERT","data":{"note":")" + note + R"("}})");
  ASSERT_TRUE(r.error.ok()) << r.error.text();
  // The 11 extra bytes are the 9 of {"note":" and the 2 that close it.
  EXPECT_EQ(r.task->Data.size(), note.size() + 11) << "the task keeps all of it";
  const std::string line = out.outLines().at(0);
  // The cut falls at 65536 bytes of data: 9 for the opening and 65527 of the note. The size in
  // brackets is that of the uncut data, 100000 + 11.
  const std::string shown = R"({"note":")" + note.substr(0, (64 << 10) - 9) + "... (100011 bytes)";
  EXPECT_NE(line.find(shown), std::string::npos);
  EXPECT_LT(line.size(), (64u << 10) + 100);
}

// A `data` nested deeper than JSON's limit is refused at parse time; the
// task is still answered under its id.
TEST(Init, DeeplyNestedDataIsRefusedUnderTheTasksId) {
  // All three depths are beyond the limit of 256. The largest would put a heavy load on the stack
  // of a parser that calls itself once per level.
  for (size_t depth : {1'000u, 100'000u, 1'000'000u}) {
    std::string data;
    // A level takes six bytes: five to open it and one brace to close it.
    data.reserve(depth * 6);
    for (size_t i = 0; i < depth; ++i) data += "{\"a\":";
    data += "1";
    data.append(depth, '}');
    testing::CaptureOutput out;
    auto r = Init(R"({"id":"deep-1","type":"INSERT","integrationType":"computerEaseDirect","data":)" + data + "}");
    ASSERT_TRUE(r.task) << depth;
    EXPECT_EQ(r.task->Id, "deep-1");
    EXPECT_EQ(r.error.text(), "json: nesting exceeds 256 levels") << depth;
  }
}

TEST(Init, TheTaskLineShowsUrlsWithoutTheirQueries) {
  testing::CaptureOutput out;
  auto r = Init(R"({"id":"7","type":"QUERY","uploadUrl":"https://b.example/up.csv?X-Amz-Signature=up-sig",
                   "attachments":[{"id":"1","name":"a","url":"https://b.example/a.pdf?X-Amz-Signature=att-sig"}],
                   "data":{"attachments":[{"url":"http://b.example/d.pdf?X-Amz-Signature=data-sig#frag"}],
                           "note":"see https://x.example/p?q=\"quoted-sig\" and more"}})");
  ASSERT_TRUE(r.error.ok()) << r.error.text();
  ASSERT_EQ(out.outLines().size(), 1u);
  const std::string line = out.outLines()[0];
  // The cut has to take the fragment along with the query. In the note, the escaped quotes must
  // not end it early, or "quoted-sig" would be left in the line; it stops at the blank, so "and
  // more" survives.
  for (const char* secret : {"up-sig", "att-sig", "data-sig", "quoted-sig", "frag"}) {
    EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
  }
  for (const char* kept : {"https://b.example/up.csv", "https://b.example/a.pdf", "http://b.example/d.pdf", "and more"}) {
    EXPECT_NE(line.find(kept), std::string::npos) << kept << " in " << line;
  }
  EXPECT_EQ(r.task->UploadUrl, "https://b.example/up.csv?X-Amz-Signature=up-sig") << "only the log line is cut";
}

class DownloadServer : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.srv.Get("/doc", [](const httplib::Request&, httplib::Response& res) {
      // The id and type differ from those in the requests, so a test notices if they are taken
      // over by mistake.
      res.set_content(R"({"id":"other","type":"QUERY","command":"SELECT 2","uploadUrl":"http://up","data":{"x":1}})",
                      "application/json");
    });
    srv_.srv.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc"); });
    srv_.srv.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // One byte more than 32 MiB, the smallest body that must be refused.
      res.set_content(std::string((32u << 20) + 1, ' '), "text/plain");
    });
    srv_.start();
  }
  std::string url(const std::string& path) { return srv_.url(path); }

  testing::LocalServer srv_;
  testing::CaptureOutput out_;
};

TEST_F(DownloadServer, ReplacesTheFiveLoadedFieldsOnly) {
  // The address goes through /moved, so the redirect has to be followed as well. Loaded fields
  // overwrite even when the document lacks them, which is how integrationType ends up empty.
  auto r = Init(R"({"id":"1","type":"INSERT","clientId":"c","entityType":"E","integrationType":"computerEaseDirect",
                   "command":"old","downloadUrl":")" + url("/moved") + R"("})");
  ASSERT_TRUE(r.error.ok()) << r.error.text();
  const Task& t = *r.task;
  EXPECT_EQ(t.Id, "1");
  EXPECT_EQ(t.Type, "INSERT");
  EXPECT_EQ(t.ClientId, "c");
  EXPECT_EQ(t.EntityType, "E");
  EXPECT_EQ(t.Command, "SELECT 2");
  EXPECT_EQ(t.UploadUrl, "http://up");
  EXPECT_EQ(t.Data, R"({"x":1})");
  EXPECT_EQ(t.IntegrationType, "") << "absent in the loaded document, so the task becomes a generic command";
}

TEST_F(DownloadServer, NotFoundNamesTheStatusLine) {
  auto r = Init(R"({"id":"1","type":"INSERT","downloadUrl":")" + url("/missing") + R"("})");
  // The task must outlive a failed download, so that the failure can be reported under its id.
  ASSERT_TRUE(r.task);
  EXPECT_EQ(r.error.text(), "can't load task from url: bad status: 404 Not Found");
}

TEST_F(DownloadServer, DocumentAbove32MiBIsRefused) {
  auto r = Init(R"({"id":"1","type":"INSERT","downloadUrl":")" + url("/huge") + R"("})");
  ASSERT_TRUE(r.task);
  EXPECT_EQ(r.error.text(), "can't load task from url: Get \"" + url("/huge") +
                                "\": response body exceeds the limit of 33554432 bytes");
}

}  // namespace
}  // namespace mavrel::task

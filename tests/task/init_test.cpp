#include "task/init.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/capture.h"
#include "testing/local_server.h"

namespace mavrel::task {
namespace {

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
    if (c.wantErr) EXPECT_EQ(r.error.text(), c.wantErr) << c.body;
    else EXPECT_TRUE(r.error) << c.body;
    if (r.task) EXPECT_EQ(r.task->Id, c.wantId);
  }
}

TEST(Init, LogsTheTaskWithTheProcessId) {
  testing::CaptureOutput out;
  auto r = Init(R"({"id":"42","type":"INSERT","command":"SELECT 1"})");
  ASSERT_FALSE(r.error);
  auto lines = out.outLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[ " + std::to_string(::getpid()) + " ] task: {42 INSERT", 0), 0u) << lines[0];
}

class DownloadServer : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.srv.Get("/doc", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id":"other","type":"QUERY","command":"SELECT 2","uploadUrl":"http://up","data":{"x":1}})",
                      "application/json");
    });
    srv_.srv.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc"); });
    srv_.start();
  }
  std::string url(const std::string& path) { return srv_.url(path); }

  testing::LocalServer srv_;
  testing::CaptureOutput out_;
};

TEST_F(DownloadServer, ReplacesTheFiveLoadedFieldsOnly) {
  auto r = Init(R"({"id":"1","type":"INSERT","clientId":"c","entityType":"E","integrationType":"computerEaseDirect",
                   "command":"old","downloadUrl":")" + url("/moved") + R"("})");
  ASSERT_FALSE(r.error) << r.error.text();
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
  ASSERT_TRUE(r.task);
  EXPECT_EQ(r.error.text(), "can't load task from url: bad status: 404 Not Found");
}

}  // namespace
}  // namespace mavrel::task

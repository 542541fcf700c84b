/*
 * Runs the QuickBooks insert and query tasks against a fake exchange and a local HTTP server, and
 * checks the results, log lines, uploads and leftover files. A task goes through the fixture's rt,
 * whose exchange records the request and then returns a fixed reply or failWith_. For Query the
 * reply goes on to the server's /upload handler, which records it and answers with uploadStatus_.
 * TMPDIR points to the fixture's own directory, so a test can see the temporary files Query makes.
 * Tests steer the fakes by changing fixture members before the call.
 */
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "quickbooks/quickbooks.h"
#include "testing/capture.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"

namespace mavrel::quickbooks {
namespace {

using task::Result;
using task::Task;
using ::testing::ElementsAre;
using ::testing::StartsWith;

struct Upload {
  std::string method, contentType, body;
};

class QuickBooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR belongs to the whole process, so the old value is kept for TearDown; a savedTmp_
    // without a value means it was not set and has to be unset again.
    if (const char* old = std::getenv("TMPDIR")) savedTmp_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);

    // One request per connection, so no idle kept-alive connection is left when the server stops.
    server_.srv.set_keep_alive_max_count(1);
    server_.srv.Put("/upload", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread, so the records it shares with the test are written
      // under mu_.
      std::lock_guard lock(mu_);
      uploads_.push_back({req.method, req.get_header_value("Content-Type"), req.body});
      // The upload has not been answered yet, so its temporary file still exists and its
      // permissions can be read; once Query has returned it is gone.
      for (const auto& f : std::filesystem::directory_iterator(tmp_)) tempModes_.push_back(f.status().permissions());
      res.status = uploadStatus_;
    });
    server_.start();
  }
  void TearDown() override {
    server_.stop();
    if (savedTmp_) setenv("TMPDIR", savedTmp_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

 public:
  Task queryTask() {
    Task t;
    t.Id = "q1";
    t.Type = "QUERY";
    t.Command = "<QBXML><ItemQueryRq/></QBXML>";
    t.EntityType = "ITEM";
    t.IntegrationType = "quickbooksDesktop";
    t.UploadUrl = server_.url("/upload");
    return t;
  }
  bool tempDirEmpty() const { return std::filesystem::is_empty(tmp_); }

  // Public because the failure cases change failWith_ and uploadStatus_ through a QuickBooksTest&,
  // which protected access would not allow from a derived test class.
  std::vector<std::string> requests_;
  Error failWith_;
  std::vector<int> exits_;
  int uploadStatus_ = 200;
  std::vector<Upload> uploads_;
  std::vector<std::filesystem::perms> tempModes_;  // of the temporary files seen during uploads
  std::mutex mu_;
  testing::TempDir tmpDir_{"qb"};
  // Has to come after tmpDir_: members are initialized in the order they are declared.
  std::filesystem::path tmp_ = tmpDir_.path();
  testing::CaptureOutput out_;
  testing::LocalServer server_;

 private:
  // QuickBooks answering every request, or failing with failWith_.
  Expected<QBXMLReply> answer(const std::string& request) {
    // Recorded before the failure check, so a refused request counts too.
    requests_.push_back(request);
    if (failWith_.failed()) return failWith_;
    return QBXMLReply{"13.0", "<QBXML><ItemQueryRs/></QBXML>"};
  }

  std::optional<std::string> savedTmp_;

 public:
  // The fake exit only notes the code and returns, so the code after it keeps running.
  task::Runtime rt{.exchangeQBXML = [this](const std::string& request) { return answer(request); },
                   .exit = [this](int code) { exits_.push_back(code); }};
};

TEST_F(QuickBooksTest, EmptyCommandFailsWithoutAskingQuickBooks) {
  Task t = queryTask();
  t.Command = "";
  for (const Result& r : {Insert(rt, t), Query(rt, t)}) {
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_EQ(r.ErrorMessage, "No QBXML data provided");
    EXPECT_EQ(r.Id, "q1");
  }
  EXPECT_TRUE(requests_.empty());
}

TEST_F(QuickBooksTest, InsertLogsTheExchangeAndSucceeds) {
  Task t = queryTask();
  Result r = Insert(rt, t);
  EXPECT_EQ(r.Result, "SUCCESS");
  EXPECT_EQ(r.Id, "q1");
  EXPECT_EQ(r.SupportedVersions, "");
  EXPECT_EQ(r.ErrorMessage, "");
  EXPECT_THAT(requests_, ElementsAre(t.Command));
  // The version in the reply goes to the log only; Insert leaves SupportedVersions empty.
  EXPECT_THAT(out_.logLines(), ElementsAre("Versions: 13.0", "OutputData: <QBXML><ItemQueryRs/></QBXML>"));
  EXPECT_TRUE(uploads_.empty());
}

TEST_F(QuickBooksTest, QueryUploadsTheResponseAndReportsTheVersions) {
  Result r = Query(rt, queryTask());
  EXPECT_EQ(r.Result, "SUCCESS");
  EXPECT_EQ(r.SupportedVersions, "13.0");
  EXPECT_EQ(r.ErrorMessage, "");
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].method, "PUT");
  EXPECT_EQ(uploads_[0].contentType, "application/octet-stream");
  EXPECT_EQ(uploads_[0].body, "<QBXML><ItemQueryRs/></QBXML>");
  EXPECT_THAT(out_.logLines(), ElementsAre("EntityType: ITEM , IntegrationType: quickbooksDesktop"));
  EXPECT_THAT(tempModes_, ElementsAre(std::filesystem::perms(0600))) << "the response is this user's only";
  EXPECT_TRUE(tempDirEmpty());
}

TEST_F(QuickBooksTest, QueryFailuresLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<void(QuickBooksTest&, Task&)> setup;
    std::string error;  // a trailing "*" matches the rest
  };
  // The status shows twice in the upload errors: first the bare number, then the status text,
  // which itself starts with the number.
  for (const Case& c : std::vector<Case>{
           {"upload answered 500", [](QuickBooksTest& f, Task&) { f.uploadStatus_ = 500; },
            "upload failed with status 500 500 Internal Server Error"},
           {"upload answered 403", [](QuickBooksTest& f, Task&) { f.uploadStatus_ = 403; },
            "upload failed with status 403 403 Forbidden"},
           {"QuickBooks error", [](QuickBooksTest& f, Task&) { f.failWith_ = Error::msg("QuickBooks is closed"); },
            "QuickBooks is closed"},
           {"upload unreachable", [](QuickBooksTest&, Task& t) { t.UploadUrl = "http://127.0.0.1:1/upload"; },
            "Put \"http://127.0.0.1:1/upload\": *"},
       }) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture: without this reset, failWith_ from the third case would hide
    // the upload error of the fourth.
    uploadStatus_ = 200;
    failWith_ = {};
    Task t = queryTask();
    c.setup(*this, t);
    Result r = Query(rt, t);
    EXPECT_EQ(r.Result, "FAILED");
    // The text after the prefix comes from the failed connection, so only the part before the star
    // is compared.
    if (c.error.ends_with("*")) {
      EXPECT_THAT(r.ErrorMessage, StartsWith(c.error.substr(0, c.error.size() - 1)));
    } else {
      EXPECT_EQ(r.ErrorMessage, c.error);
    }
    // Empty even where QuickBooks answered with 13.0 and only the upload failed.
    EXPECT_EQ(r.SupportedVersions, "");
    EXPECT_TRUE(tempDirEmpty());
  }
  EXPECT_THAT(out_.outText(), ::testing::HasSubstr("Failed to upload file to request objectPut \"http://127.0.0.1:1/upload\""));
}

TEST_F(QuickBooksTest, QueryFailsWhenTheTemporaryFileCannotBeCreated) {
  setenv("TMPDIR", (tmp_ / "missing").c_str(), 1);
  Result r = Query(rt, queryTask());
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_THAT(r.ErrorMessage, StartsWith("open " + (tmp_ / "missing").string() + "/"));
  EXPECT_TRUE(uploads_.empty());
}

TEST_F(QuickBooksTest, DefaultExchangeStopsTheAgent) {
  // Puts the real ProcessQBXML in place of the fake answer. It gets the recording exit, so the
  // test process survives and Insert can still return a result.
  rt.exchangeQBXML = [this](const std::string& request) { return ProcessQBXML(request, rt.exit); };
  Result r = Insert(rt, queryTask());
  EXPECT_THAT(exits_, ElementsAre(1));
  EXPECT_THAT(out_.logLines(), ElementsAre("ProcessQBXML is not implemented on this platform"));
  EXPECT_EQ(r.Result, "FAILED");  // only seen when the exit was replaced
}

task::Task insertTask(std::string data) {
  task::Task t;
  t.Id = "i1";
  t.Type = "INSERT";
  t.IntegrationType = "quickbooksDesktop";
  t.Command = "<QBXML><BillAddRq/></QBXML>";
  t.Data = std::move(data);
  return t;
}

TEST_F(QuickBooksTest, InsertTaskDecodesItsPayload) {
  // Blank data is no decoding error and the command still runs. These three runs make the three
  // requests counted at the end; decodeData alone asks QuickBooks nothing.
  for (const char* blank : {"", "   ", "\n\t "}) {
    task::Result r = RunInsert(rt, insertTask(blank));
    EXPECT_EQ(r.Result, "SUCCESS") << "data: \"" << blank << "\"";
  }
  auto full = decodeData(
      R"({"integrationData":{"quickbooksDesktop":{}},"attachments":[{"id":"a","name":"n.pdf","url":"u"}],)"
      R"("agentData":{"waitTimeoutSeconds":30}})");
  ASSERT_TRUE(full) << full.error().text();
  ASSERT_EQ(full->Attachments.size(), 1u);
  EXPECT_EQ(full->Attachments[0].Name, "n.pdf");
  EXPECT_EQ(full->agentData.WaitTimeoutSeconds, 30);
  EXPECT_EQ(requests_.size(), 3u);
}

TEST_F(QuickBooksTest, InsertTaskWithUndecodableDataFails) {
  // Each text is valid JSON of the wrong shape: a fraction for whole seconds, a string for an
  // object, an object for a list, and a list for the whole payload.
  for (const char* data : {R"({"agentData":{"waitTimeoutSeconds":1.5}})", R"({"integrationData":"x"})",
                           R"({"attachments":{}})", "[1]"}) {
    SCOPED_TRACE(data);
    task::Result r = RunInsert(rt, insertTask(data));
    // Decoding the same text directly gives the expected message, so the test holds RunInsert to
    // passing the error on, whatever its wording.
    auto decoded = decodeData(data);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_EQ(r.Id, "i1");
    EXPECT_EQ(r.ErrorMessage, decoded.error().text());
    // The log grows over the loop, so only its last line belongs to this case.
    EXPECT_EQ(out_.logLines().back(), "Error: " + decoded.error().text());
  }
  EXPECT_TRUE(requests_.empty());
}

TEST_F(QuickBooksTest, QueryTaskCarriesTheSupportedVersions) {
  task::Task t = insertTask("");
  t.Type = "QUERY";
  t.UploadUrl = server_.url("/upload");
  task::Result r = Query(rt, t);
  EXPECT_EQ(r.Result, "SUCCESS");
  EXPECT_EQ(r.SupportedVersions, "13.0");
  EXPECT_EQ(uploads_.size(), 1u);
}

}  // namespace
}  // namespace mavrel::quickbooks

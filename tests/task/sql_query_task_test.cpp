// The generic QUERY task end to end: a real SQLite file, the CSV export and
// the PUT to a real HTTP server on 127.0.0.1.
#include <httplib.h>

#include <thread>

#include "sql_task_support.h"
#include "task/db_cache.h"
#include "task/export_stats.h"
#include "testing/capture.h"

namespace mavrel::task {
namespace {

// Records the PUTs it receives and answers each with `status`.
class UploadServer {
 public:
  // The handler runs on httplib's threads while the test reads from its own, so what it records
  // goes through mu_. The order below matters: the handler is registered before the server
  // listens, the port is bound before the thread starts, and the constructor returns only once the
  // server is running, so a test can send at once.
  explicit UploadServer(int status) {
    server_.Put("/upload/(.*)", [this, status](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++puts_;
      body_ = req.body;
      contentLength_ = req.get_header_value("Content-Length");
      contentType_ = req.get_header_value("Content-Type");
      chunked_ = req.has_header("Transfer-Encoding");
      // The expected error messages hold the status but not the body set here.
      res.status = status;
      res.set_content("denied", "text/plain");
    });
    server_.set_keep_alive_max_count(1);  // no idle keep-alive connection to wait for when stopping
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return, which lets join() finish; a std::thread destroyed
  // while still joinable would end the program.
  ~UploadServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload/" + name; }
  int puts() const { std::lock_guard lock(mu_); return puts_; }
  std::string body() const { std::lock_guard lock(mu_); return body_; }
  std::string contentLength() const { std::lock_guard lock(mu_); return contentLength_; }
  std::string contentType() const { std::lock_guard lock(mu_); return contentType_; }
  bool chunked() const { std::lock_guard lock(mu_); return chunked_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Mutable so that the const getters can lock it. It guards the fields below; port_ is set before
  // the thread starts and needs no lock.
  mutable std::mutex mu_;
  int puts_ = 0;
  std::string body_, contentLength_, contentType_;
  bool chunked_ = false;
};

class QueryTask : public SqlTaskTest {
 protected:
  void SetUp() override {
    SqlTaskTest::SetUp();
    // The file must exist before the open: the sqlite3 driver refuses a missing one.
    dbPath = dbDir.emptyFile("client.db");
    auto db = sql::open("sqlite3", dbPath);
    ASSERT_TRUE(db);
    // The rows cover three cases of the CSV: a comma that forces quotes, a lone byte E9 that is
    // not valid UTF-8, and a NULL that becomes an empty field.
    ASSERT_TRUE((*db)->exec("CREATE TABLE items (id integer PRIMARY KEY, name text, raw blob);"
                            "INSERT INTO items VALUES (1, 'pipe, copper', x'E9');"
                            "INSERT INTO items VALUES (2, 'valve', NULL)"));
    useDatabase("sqlite3", dbPath);
  }
  Task queryTask(const std::string& url, const std::string& integration = "") {
    // ORDER BY fixes the row order, since tests compare the whole CSV byte for byte.
    Task t = makeTask("QUERY", "SELECT id, name, raw FROM items ORDER BY id", integration);
    t.UploadUrl = url;
    return t;
  }
  std::string dbPath;
};

TEST_F(QueryTask, UploadSendsTheCsvWithItsLength) {
  UploadServer server(200);
  clearExportStats();
  Result r = query(rt, queryTask(server.url("export.csv")));
  EXPECT_EQ(r, (Result{"task-1", "SUCCESS", "", "", "", ""}));
  // Header 13 bytes, first row 20, second row 10, each with its CRLF: 43 in all. Without the
  // conversion option E9 goes out as it is.
  const std::string want = "id,name,raw\r\n1,\"pipe, copper\",\xe9\r\n2,valve,\r\n";
  EXPECT_EQ(server.puts(), 1);
  EXPECT_EQ(server.body(), want);
  EXPECT_EQ(server.contentLength(), std::to_string(want.size()));
  EXPECT_FALSE(server.chunked());
  EXPECT_EQ(server.contentType(), "application/octet-stream");
  EXPECT_EQ(filesInExportDir(), 0u);  // the export is removed after the upload
  auto stats = lastExport();  // for the task's finish line
  ASSERT_TRUE(stats);
  // The header line is not counted as a row, though its bytes are in the total.
  EXPECT_EQ(stats->rows, 2);
  EXPECT_EQ(stats->bytes, static_cast<int64_t>(want.size()));
}

// A refused PUT (an expired presigned URL, a server error) stored nothing: the task fails.
TEST_F(QueryTask, UploadAnsweredOutside2xxFailsWithTheStatusAndLeavesNoFile) {
  struct Case {
    int status;
    const char* message;
  } cases[] = {{403, "upload failed with status 403 403 Forbidden"},
               {500, "upload failed with status 500 500 Internal Server Error"},
               {301, "upload failed with status 301 301 Moved Permanently"}};
  for (const auto& c : cases) {
    // A new server for each case starts with puts() at 0, so the 1 below also shows that a refused
    // upload is not tried again.
    UploadServer server(c.status);
    Result r = query(rt, queryTask(server.url("export.csv")));
    EXPECT_EQ(r, (Result{"task-1", "FAILED", "", "", c.message, ""})) << c.status;
    EXPECT_EQ(server.puts(), 1);
    EXPECT_EQ(filesInExportDir(), 0u) << "the temporary CSV is removed";
  }
}

// E9 is an e with an acute accent in Windows-1252 and becomes the two bytes C3 A9 in UTF-8; ASCII
// text stays the same.
TEST_F(QueryTask, Windows1252BytesAreDecodedWhenAsked) {
  UploadServer server(200);
  Result r = query(rt, queryTask(server.url("ce.csv")), SerializerConfig{.ConvertFromWindows1252 = true});
  EXPECT_EQ(r.Result, "SUCCESS") << r.ErrorMessage;
  EXPECT_EQ(server.body(), "id,name,raw\r\n1,\"pipe, copper\",\xc3\xa9\r\n2,valve,\r\n");
}

TEST_F(QueryTask, SecondUseOfTheSamePoolLogsTheCachedConnection) {
  UploadServer server(200);
  testing::CaptureOutput out;
  ASSERT_EQ(query(rt, queryTask(server.url("a.csv"))).Result, "SUCCESS");
  ASSERT_EQ(query(rt, queryTask(server.url("b.csv"))).Result, "SUCCESS");
  // The whole list is compared, so the second query must log the reuse and nothing else.
  EXPECT_EQ(out.logLines(), (std::vector<std::string>{"Opening new DB connection",
                                                      "Using cached DB connection. Open connections: 1"}));
}

TEST_F(QueryTask, MissingTempFolderFailsWithTheCreationError) {
  UploadServer server(200);
  // This folder is never made, so creating the temporary CSV fails and no PUT is sent. TearDown
  // puts TMPDIR back.
  std::string missing = exportDir.path() + "/gone";
  ::setenv("TMPDIR", missing.c_str(), 1);
  Result r = query(rt, queryTask(server.url("x.csv")));
  EXPECT_EQ(r, (Result{"task-1", "FAILED", "", "", "open " + missing + "/*.csv: No such file or directory", ""}));
  EXPECT_EQ(server.puts(), 0);
}

TEST_F(QueryTask, DatabaseErrorsReachTheResultUnchanged) {
  // The query fails before any upload, so nothing has to listen at this URL.
  Task t = queryTask("http://127.0.0.1:1/never");
  t.Command = "SELECT nope FROM items";
  EXPECT_EQ(query(rt, t).ErrorMessage, "no such column: nope");
  EXPECT_EQ(filesInExportDir(), 0u);
}

// A mistyped DBString fails each task naming the file, and leaves no empty
// database behind for the next task (or the check) to find.
TEST_F(QueryTask, AMissingDatabaseFileFailsTheTaskAndIsNeverMade) {
  const std::string typo = dbDir.file("client-typo.db");
  useDatabase("sqlite3", typo);
  const std::string want = "sqlite3: database file " + typo + " does not exist";
  EXPECT_EQ(query(rt, queryTask("http://127.0.0.1:1/never")).ErrorMessage, want);
  // CREATE TABLE would succeed in a new empty database, so this would expose an open that makes
  // the file.
  EXPECT_EQ(insert(rt, makeTask("INSERT", "CREATE TABLE jcunique (lastused integer)")).ErrorMessage, want);
  EXPECT_FALSE(std::filesystem::exists(typo));
  EXPECT_EQ(filesInExportDir(), 0u);
}

TEST_F(QueryTask, FailedUploadIsReportedAndLeavesNoFile) {
  int port;
  {
    UploadServer gone(200);  // a port that was just freed
    // The scheme, the loopback address and the colon take 7 + 9 + 1 = 17 characters; stoi then
    // reads the digits and stops at the slash.
    port = std::stoi(gone.url("").substr(17));
  }
  testing::CaptureOutput out;
  Result r = query(rt, queryTask("http://127.0.0.1:" + std::to_string(port) + "/upload/x.csv"));
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_FALSE(r.ErrorMessage.empty());
  ASSERT_EQ(out.outLines().size(), 1u);
  EXPECT_EQ(out.outLines()[0], "Failed to upload file to request object" + r.ErrorMessage + "\n");
  EXPECT_EQ(filesInExportDir(), 0u);
}

TEST_F(QueryTask, MalformedUploadUrlFailsBeforeSending) {
  testing::CaptureOutput out;
  Result r = query(rt, queryTask("not a url"));
  EXPECT_EQ(r.Result, "FAILED");
  ASSERT_EQ(out.outLines().size(), 1u);
  // The prefix differs from that of a failed transfer: here the URL is refused before anything is
  // sent.
  EXPECT_EQ(out.outLines()[0], "Failed to create request object" + r.ErrorMessage + "\n");
  EXPECT_EQ(filesInExportDir(), 0u);
}

TEST_F(QueryTask, ClientSettingsThatCannotWorkAreNamed) {
  // With no entries the lookup returns a null pointer, which the task reports as an empty
  // ClientConfigs.
  clients.clear();
  EXPECT_EQ(query(rt, queryTask("http://x/")).ErrorMessage, "no client database configured: ClientConfigs is empty");
  // An empty DBString counts as missing, just as the unset DBDriver does below.
  useDatabase("sqlite3", "");
  EXPECT_EQ(query(rt, queryTask("http://x/")).ErrorMessage,
            "client database settings incomplete: missing DBString for client \"client-1\"");
  clients.front().DBDriver.reset();
  clients.front().DBString = dbPath;
  EXPECT_EQ(insert(rt, makeTask("INSERT", "SELECT 1")).ErrorMessage,
            "client database settings incomplete: missing DBDriver for client \"client-1\"");
}

TEST_F(QueryTask, OpenFailureIsNotCached) {
  int opens = 0;
  rt.openDatabase = [&](std::string_view, std::string_view) -> Expected<std::shared_ptr<sql::DB>> {
    ++opens;
    return Error::msg("driver exploded");
  };
  useDatabase("sqlite3", dbDir.file("never-opened.db"));
  EXPECT_EQ(query(rt, queryTask("http://x/")).ErrorMessage, "driver exploded");
  EXPECT_EQ(insert(rt, makeTask("INSERT", "SELECT 1")).ErrorMessage, "driver exploded");
  // Both tasks use the same settings; a remembered failure would leave this at 1.
  EXPECT_EQ(opens, 2);
}

}  // namespace
}  // namespace mavrel::task

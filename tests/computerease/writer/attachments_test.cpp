/*
 * Follows attachments from the task's list to files on disk and rows in icpoattachment. The path
 * tests work on strings alone. The Downloads fixture pairs a local HTTP server with a temporary
 * folder, fetches through a Folder that is opened first, and then reads the file system to see
 * what was stored. The PORegistration fixture runs the database step alone, so no file is fetched
 * there. Error and log texts are compared literally, so a change of wording in the writer has to
 * be made here too.
 */
#include "computerease/writer/attachments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "computerease/writer/constants.h"
#include "computerease/writer/limits.h"
#include "testing/capture.h"
#include "testing/ce_database.h"
#include "testing/local_server.h"
#include "testing/scoped_override.h"

namespace mavrel::computerease {
namespace {

namespace fs = std::filesystem;
using testing::CeDatabase;

// A file that cannot be opened gives an empty string, just like an empty file, so this alone does
// not prove that a file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AttachmentPaths, DataFolderFromTheConnectionText) {
  struct Case {
    const char* dbString;
    const char* want;
  };
  const Case cases[] = {
      {"Driver={X};DBQ=/srv/ce/data;UID=a", "/srv/ce/data"},
      {"DBQ=/srv/ce/data", "/srv/ce/data"},
      {"dbq=/srv/ce/data", ""},           // the key is matched exactly
      {" DBQ=/srv/ce/data", ""},          // no blanks around the key
      {"DBQ=/srv/a=b;UID=x", ""},         // a value containing "=" is not found
      {"UID=x;DBQ=C:\\CE\\Data;", "C:\\CE\\Data"},
      {"DBQ=;DBQ=/second", ""},          // the first matching piece wins, even empty
      {"", ""},
      {"Driver=SQLite3;Database=/x.db", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getPathFromDBString(c.dbString), c.want) << c.dbString;
}

// All rows succeed, but an empty path has two causes: a connection text without a data folder,
// which logs a line, and an entity type other than the two exact names, which logs nothing.
TEST(AttachmentPaths, DownloadPathByEntityType) {
  struct Case {
    const char* dbString;
    const char* entity;
    const char* poFolder;
    const char* invoiceFolder;
    const char* want;
    bool skipLogged;
  };
  // The folder setting is picked by entity type, so an invoice ignores the purchase order folder
  // and falls back to AutoEmail. The joined path is cleaned: ./Bills//2024/ ends up as Bills/2024.
  const Case cases[] = {
      {"Driver={X};DBQ=/srv/ce/data;UID=a", "PURCHASE_ORDER", "", "", "/srv/ce/data/ic/po.att/AutoEmail", false},
      {"DBQ=/srv/ce/data/", "PURCHASE_ORDER", "Scans", "", "/srv/ce/data/ic/po.att/Scans", false},
      {"DBQ=/srv/ce//data", "INVOICE", "Scans", "", "/srv/ce/data/ap/vouchers.att/AutoEmail", false},
      {"DBQ=/srv/ce/data", "INVOICE", "", "Bills", "/srv/ce/data/ap/vouchers.att/Bills", false},
      {"DBQ=/srv/ce/data", "INVOICE", "", "./Bills//2024/", "/srv/ce/data/ap/vouchers.att/Bills/2024", false},
      {"DBQ=/srv/ce/data", "CHANGE_ORDER", "", "", "", false},
      {"DBQ=/srv/ce/data", "purchase_order", "", "", "", false},
      {"dbq=/srv/ce/data", "PURCHASE_ORDER", "", "", "", true},
  };
  for (const Case& c : cases) {
    mavrel::testing::CaptureOutput out;
    auto path = GetDownloadPath(c.dbString, c.entity, c.poFolder, c.invoiceFolder);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, c.want) << c.dbString << " " << c.entity;
    EXPECT_EQ(out.logText(), c.skipLogged ? "Default CE path not defined, skipping attachments download...\n" : "");
  }
  EXPECT_EQ(GetPOAttachmentsFolder(""), "AutoEmail");
  EXPECT_EQ(GetInvoiceAttachmentsFolder("X"), "X");
  // The cleaning works on the text alone. Here two of the .. elements cancel b and a, and the
  // third has nothing left above the root and is dropped.
  EXPECT_EQ(cleanPath("/a/./b/../../.."), "/");
  EXPECT_EQ(cleanPath("a/../../b"), "../b");
}

// The refusal goes by the setting as written, not by where the path would end: a/.. stops at the
// attachments root itself, and Scans\2024 is refused for its backslash alone.
TEST(AttachmentPaths, AFolderFromTheTaskStaysBelowTheAttachmentsRoot) {
  struct Case {
    const char* name;
    const char* folder;
  };
  const Case cases[] = {
      {"parent", ".."},
      {"parent inside", "a/../../b"},
      {"parent after a folder", "a/.."},
      {"absolute", "/abs"},
      {"absolute root", "/"},
      {"backslash", "a\\.."},
      {"backslash alone", "Scans\\2024"},
  };
  for (const Case& c : cases) {
    for (const char* entity : {"PURCHASE_ORDER", "INVOICE"}) {
      SCOPED_TRACE(std::string(c.name) + " " + entity);
      mavrel::testing::CaptureOutput out;
      auto path = GetDownloadPath("DBQ=/srv/ce/data", entity, c.folder, c.folder);
      ASSERT_FALSE(path) << *path;
      const std::string want =
          "refusing attachments folder \"" + std::string(c.folder) + "\": it would leave the attachments folder";
      EXPECT_EQ(path.error().text(), want);
      EXPECT_EQ(out.logText(), want + "\n");
    }
  }
}

// The server's handlers run on its own threads and share mu, released and release with the test.
// Those members are declared after server and so are destroyed before it, which is why TearDown
// has to stop the server first.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // One request per connection, so that stopping the server does not wait for idle clients.
    server.srv.set_keep_alive_max_count(1);
    server.srv.Get(R"(/files/(.*))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("%PDF-1.4 file body", "application/octet-stream");
    });
    server.srv.Get("/missing.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server.srv.Get("/broken.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    server.srv.Get("/empty.pdf", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/pdf"); });
    // Announces 9 bytes, sends 5, then drops the connection.
    server.srv.Get("/cut.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(9, "application/pdf", [](size_t offset, size_t, httplib::DataSink& sink) {
        // With 4 of the 9 bytes still due, httplib asks again at offset 5, and returning false
        // then ends the answer early.
        if (offset > 0) return false;
        sink.write("01234", 5);
        return true;
      });
    });
    // 18 bytes without a length: only counting while reading can refuse it.
    server.srv.Get("/chunked.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/pdf", [](size_t, httplib::DataSink& sink) {
        // The first 9 bytes fit a limit of 10; the next 9 bring the count to 18 and pass it.
        sink.write("%PDF-1.4 ", 9);
        sink.write("file body", 9);
        sink.done();
        return true;
      });
    });
    server.srv.Get("/slow.pdf", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu);
      released.wait_for(lock, std::chrono::seconds(10), [this] { return release; });
      res.set_content("late", "text/plain");
    });
    server.start();
    folder = dir.dir() + "/att";
    fs::create_directories(folder);
  }
  void TearDown() override {
    {
      // The flag changes under the lock, so the handler cannot miss it between testing the flag
      // and going to sleep. The block ends before notify_all, so the woken handler can take the
      // lock at once.
      std::lock_guard lock(mu);
      release = true;
    }
    released.notify_all();
    // Stopping waits for running handlers, so /slow.pdf has to be released first or this could
    // take up to 10 seconds.
    server.stop();
  }

  // The test folder, opened as a download opens it.
  Folder opened() {
    auto f = Folder::open(folder);
    // ASSERT macros need a function returning void, so a failed open is thrown, and GoogleTest
    // reports the exception as a test failure.
    if (!f) throw std::runtime_error(f.error().text());
    return std::move(*f);
  }
  Error download(const std::string& id, const std::string& url) { return downloadFromUrl(opened(), id, url); }

  CeDatabase dir{CeDatabase::Seed::No};  // only for its temporary folder
  mavrel::testing::LocalServer server;
  std::string folder;
  std::mutex mu;
  std::condition_variable released;
  bool release = false;
};

TEST_F(Downloads, StoredUnderTheIdAndTheDecodedLastSegment) {
  struct Case {
    std::string segment;
    std::string stored;
  };
  // The name is the id, a hyphen and the decoded last URL segment: %20 becomes a blank, %23
  // becomes #, and + also becomes a blank. An empty segment is allowed and leaves just the id and
  // the hyphen.
  const Case cases[] = {{"Quote%20%231.pdf", "77-Quote #1.pdf"}, {"a+b.pdf", "77-a b.pdf"}, {"", "77-"}};
  for (const Case& c : cases) {
    mavrel::testing::CaptureOutput out;
    const std::string url = server.url("/files/" + c.segment);
    ASSERT_TRUE(download("77", url).ok()) << c.segment;
    const std::string path = folder + "/" + c.stored;
    EXPECT_TRUE(fs::exists(path)) << path;
    const std::string body = "%PDF-1.4 file body";
    EXPECT_EQ(slurp(path), body);
    EXPECT_EQ(out.logLines(), (std::vector<std::string>{"Downloading " + url + " to " + path,
                                                        std::to_string(body.size()) + " bytes downloaded."}));
  }
}

// A download that does not bring the whole file with a 2xx answer stores
// nothing: a file from an earlier attempt keeps its bytes, and no temporary
// file stays behind.
TEST_F(Downloads, AFailedDownloadNeverReplacesAFile) {
  // The limit lies between the bodies: the 18 bytes of the /files/ and chunked answers exceed it,
  // while the 9 announced by /cut.pdf do not, so that case fails for being cut off and not for its
  // size.
  mavrel::testing::ScopedOverride limits(taskLimits(), TaskLimits{.maxAttachmentBytes = 10});
  struct Case {
    const char* name;
    const char* path;
    std::string reason;  // after "error while downloading <url> - "
  };
  const Case cases[] = {
      {"error page", "/missing.pdf", "bad status: 404 Not Found"},
      {"server error", "/broken.pdf", "bad status: 500 Internal Server Error"},
      {"empty answer", "/empty.pdf", "the answer was empty; the existing file " + folder + "/5-empty.pdf is kept"},
      {"cut off", "/cut.pdf", "Get \"" + server.url("/cut.pdf") + "\": Transferred a partial file"},
      {"over the limit, announced", "/files/big.pdf",
       "the file is larger than the limit of 10 bytes (setting MaxAttachmentBytes)"},
      {"over the limit, chunked", "/chunked.pdf",
       "the file is larger than the limit of 10 bytes (setting MaxAttachmentBytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server.url(c.path);
    // This is the name the download itself would choose, id 5 and the last segment, so the earlier
    // file really is in its way.
    const std::string target = folder + "/5-" + fs::path(c.path).filename().string();
    std::ofstream(target) << "earlier bytes";
    mavrel::testing::CaptureOutput out;
    Error e = download("5", url);
    // curl may add a detail after its own text.
    const std::string want = "error while downloading " + url + " - " + c.reason;
    EXPECT_EQ(e.text().substr(0, want.size()), want) << e.text();
    EXPECT_EQ(slurp(target), "earlier bytes");
    fs::remove(target);
    EXPECT_TRUE(fs::is_empty(folder)) << "no temporary file stays";
  }
}

// Without an earlier file an empty answer succeeds; it is refused when it would replace a file, as
// in the test above.
TEST_F(Downloads, AnEmptyAnswerMakesANewEmptyFile) {
  mavrel::testing::CaptureOutput out;
  ASSERT_TRUE(download("6", server.url("/empty.pdf")).ok());
  EXPECT_EQ(fs::file_size(folder + "/6-empty.pdf"), 0u);
}

TEST_F(Downloads, NamesThatWouldLeaveTheFolderAreRefused) {
  struct Case {
    std::string id;
    std::string segment;
  };
  // The check applies to the decoded name and to the id as well. A separator is enough for a
  // refusal: a%2Fb becomes 77-a/b, which would still lie below the folder. The last name decodes
  // to one with a NUL byte in it.
  const Case cases[] = {{"77", "..%2F..%2Fescape.txt"}, {"77", "a%2Fb"}, {"../../x", "f.pdf"}, {"77", "a%00b"}};
  for (const Case& c : cases) {
    mavrel::testing::CaptureOutput out;
    Error e = download(c.id, server.url("/files/" + c.segment));
    ASSERT_TRUE(e.failed()) << c.segment;
    EXPECT_NE(e.text().find("it would leave the attachments folder"), std::string::npos) << e.text();
  }
  EXPECT_FALSE(fs::exists(dir.dir() + "/escape.txt"));
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing was created";
}

// Writing into the existing target would go through a symbolic link, and through a hard link it
// would change the victim's own bytes. The test therefore checks the victim and the dangling
// link's goal as well as the target.
TEST_F(Downloads, ALinkPlantedAtTheTargetIsReplacedNotFollowed) {
  const std::string victim = dir.dir() + "/victim.txt";
  std::ofstream(victim) << "precious";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"symbolic link", [&](const std::string& at) { fs::create_symlink(victim, at); }},
      {"dangling symbolic link", [&](const std::string& at) { fs::create_symlink(dir.dir() + "/new.txt", at); }},
      {"hard link", [&](const std::string& at) { fs::create_hard_link(victim, at); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id gives each case its own target, which is why exactly three files are left at the
    // end.
    const std::string id = std::to_string(++n);
    const std::string target = folder + "/" + id + "-x.pdf";
    c.plant(target);
    mavrel::testing::CaptureOutput out;
    ASSERT_TRUE(download(id, server.url("/files/x.pdf")).ok());
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_FALSE(fs::exists(dir.dir() + "/new.txt"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(slurp(target), "%PDF-1.4 file body");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 3) << "no temporary file stays";
}

TEST_F(Downloads, Failures) {
  {
    mavrel::testing::CaptureOutput out;
    Error e = download("1", server.url("/files/bad%zz.pdf"));
    EXPECT_EQ(e.text(), "error decoding the filename for attachments: invalid URL escape \"%zz\"");
    EXPECT_EQ(out.logLines().at(0), "error decoding the filename for attachments invalid URL escape \"%zz\"");
  }
  {
    // Starting and stopping a second server yields a well-formed URL on a port where nothing
    // listens any more.
    mavrel::testing::LocalServer closed;
    closed.start();
    const std::string url = closed.url("/gone.pdf");
    closed.stop();
    Error e = download("2", url);
    ASSERT_TRUE(e.failed());
    EXPECT_EQ(e.text().rfind("error while downloading " + url + " - ", 0), 0u) << e.text();
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing is stored";
  }
}

TEST_F(Downloads, TheWaitIsBounded) {
  // The handler holds its answer for up to 10 seconds, so it is the limit of 200 ms that ends this
  // call.
  mavrel::testing::ScopedOverride limits(taskLimits(), TaskLimits{.attachmentDownloadTimeout = std::chrono::milliseconds(200)});
  const std::string url = server.url("/slow.pdf");
  Error e = download("3", url);
  EXPECT_EQ(e.text(), "error while downloading " + url + " - download did not finish within 200ms: context deadline exceeded");
}

TEST_F(Downloads, ListInOrderFirstErrorStops) {
  // The second URL cannot be decoded. The stored names come from the id and the URL, so the second
  // field plays no part in them.
  std::vector<AttachmentFile> files = {{"1", "A", server.url("/files/a.pdf")},
                                       {"2", "B", server.url("/files/b%zz.pdf")},
                                       {"3", "C", server.url("/files/c.pdf")}};
  {
    mavrel::testing::CaptureOutput out;
    EXPECT_TRUE(DownloadAttachments(dir.dir(), folder, files).failed());
  }
  // Files stored before the failure stay; there is no rollback, and the third entry is never
  // tried.
  EXPECT_TRUE(fs::exists(folder + "/1-a.pdf"));
  EXPECT_FALSE(fs::exists(folder + "/3-c.pdf"));

  mavrel::testing::CaptureOutput out;
  // An empty download path is a success and ends the call before the list is used, since the bad
  // second URL causes no error.
  EXPECT_TRUE(DownloadAttachments(dir.dir(), "", files).ok());
  EXPECT_EQ(out.logText(), "Download path not defined, skipping attachments download...\n");
}

// Below the data folder every element of the path is opened without
// following a link, whether it leads outside or to a folder inside.
TEST_F(Downloads, NoLinkBelowTheDataFolderIsFollowed) {
  const std::string data = dir.dir() + "/data", outside = dir.dir() + "/outside";
  fs::create_directories(data + "/ic/po.att/Real");
  // This folder is real, so data/ap/po.att/AutoEmail could be opened if links were followed; the
  // refusal then comes from the link and not from a missing folder.
  fs::create_directories(outside + "/po.att/AutoEmail");
  fs::create_directory_symlink(outside, data + "/ap");
  fs::create_directory_symlink(outside, data + "/ic/po.att/AutoEmail");
  fs::create_directory_symlink(data + "/ic/po.att/Real", data + "/ic/po.att/Inside");
  struct Case {
    const char* name;
    std::string path;
    std::string link;
  };
  const Case cases[] = {
      {"the folder itself, leading outside", data + "/ic/po.att/AutoEmail", data + "/ic/po.att/AutoEmail"},
      {"the folder itself, leading inside", data + "/ic/po.att/Inside", data + "/ic/po.att/Inside"},
      {"a folder above it", data + "/ap/po.att/AutoEmail", data + "/ap"},
  };
  const std::vector<AttachmentFile> files = {{"1", "A", server.url("/files/a.pdf")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mavrel::testing::CaptureOutput out;
    Error e = DownloadAttachments(data, c.path, files);
    EXPECT_EQ(e.text(), "error while opening attachments folder " + c.path + " - refusing folder " + c.path + ": " +
                            c.link + " is a link");
  }
  EXPECT_TRUE(fs::is_empty(outside + "/po.att/AutoEmail"));
  EXPECT_TRUE(fs::is_empty(data + "/ic/po.att/Real"));
  mavrel::testing::CaptureOutput out;
  EXPECT_EQ(DownloadAttachments(data, data + "/ic/po.att/Absent", files).text(),
            "error while opening attachments folder " + data + "/ic/po.att/Absent - open " + data +
                "/ic/po.att/Absent: no such file or directory");
}

// The folder swapped for a link while the first of two files downloads:
// the second still goes into the folder that was opened, never through the
// link, and the task fails because the registered paths would mislead.
TEST_F(Downloads, AFolderSwappedForALinkMidwayReceivesNothingMore) {
  const std::string data = dir.dir() + "/data", att = data + "/ic/po.att/AutoEmail", outside = dir.dir() + "/outside";
  fs::create_directories(att);
  fs::create_directories(outside);
  // The handler runs while the first request is pending, when the folder is already open. It moves
  // that folder aside and puts a link under the old name.
  server.srv.Get("/swap.pdf", [&](const httplib::Request&, httplib::Response& res) {
    fs::rename(att, data + "/ic/po.att/Moved");
    fs::create_directory_symlink(outside, att);
    res.set_content("first", "application/pdf");
  });
  const std::vector<AttachmentFile> files = {{"1", "A", server.url("/swap.pdf")}, {"2", "B", server.url("/files/b.pdf")}};
  mavrel::testing::CaptureOutput out;
  Error e = DownloadAttachments(data, att, files);
  EXPECT_EQ(e.text(), "error while downloading attachments - the folder " + att + " was replaced while in use");
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing lands outside";
  // An open folder stays the same folder after a rename, so the file turns up under the new name.
  EXPECT_EQ(slurp(data + "/ic/po.att/Moved/1-swap.pdf"), "first");
}

// Each test gets a new ce and task. run may be called several times with a changed task, and rows
// written by earlier calls stay.
class PORegistration : public ::testing::Test {
 protected:
  Result run() {
    auto db = ce.open("sqlite3");
    CEDPurchaseOrder po{{sqlb::Dialect(DialectName), *db, task}};
    WriterSession s(po);
    AttachmentRows added;
    Error e = includePOAttachments(s, added);
    return e.failed() ? task.NewFailedTask(e.text()) : task.NewSuccess();
  }
  CeDatabase ce;
  Task task;
  void SetUp() override {
    task.Id = "t";
    task.Data.Order.PurchaseOrderNumber = "P100";
    task.Data.AgentData.EnableAttachments = true;
    task.Data.Attachments = {{"77", "Q.pdf", "u"}, {"78", "it's.pdf", "u"}, {"79", "R.pdf", "u"}};
    ce.exec("INSERT INTO icpo (serialnum, ponum) VALUES (41, 'P100'), (42, 'P200');");
  }
};

TEST_F(PORegistration, SerialsAndPaths) {
  ce.exec("INSERT INTO icpoattachment (serial, path) VALUES (10, 'old')");
  mavrel::testing::CaptureOutput out;
  EXPECT_EQ(run().Result, "SUCCESS");
  EXPECT_TRUE(out.logLines().empty()) << "registration is not logged";
  // The serials climb by a growing step: 10 + 1 = 11, 11 + 2 = 13, 13 + 3 = 16. ownerkey is the
  // order's serialnum, the path joins folder and file name with a backslash, and the quote in
  // it's.pdf arrives undoubled.
  EXPECT_EQ(ce.rows("SELECT serial, type, ownerkey, folder, path, displayname, directory FROM icpoattachment "
                    "WHERE serial > 10 ORDER BY serial"),
            (std::vector<std::vector<std::string>>{{"11", "0", "41", "0", "AutoEmail\\77-Q.pdf", "Q.pdf", "AutoEmail"},
                                                   {"13", "0", "41", "0", "AutoEmail\\78-it's.pdf", "it's.pdf", "AutoEmail"},
                                                   {"16", "0", "41", "0", "AutoEmail\\79-R.pdf", "R.pdf", "AutoEmail"}}));
  EXPECT_EQ(ce.rows("SELECT ponum, attachid FROM icpo ORDER BY ponum"),
            (std::vector<std::vector<std::string>>{{"P100", "41"}, {"P200", "0"}}));
}

TEST_F(PORegistration, EmptyTableSwitchesAndMissingHeader) {
  task.Data.Attachments.resize(1);
  task.Data.AgentData.DefaultPOAttachmentsFolder = "Scans";
  EXPECT_EQ(run().Result, "SUCCESS");
  // In an empty table the first serial is 2, not 1.
  EXPECT_EQ(ce.rows("SELECT serial, path, directory FROM icpoattachment"),
            (std::vector<std::vector<std::string>>{{"2", "Scans\\77-Q.pdf", "Scans"}}));

  task.Data.AgentData.EnableAttachments = false;
  {
    mavrel::testing::CaptureOutput out;
    EXPECT_EQ(run().Result, "SUCCESS");
    EXPECT_EQ(out.logText(), "Attachments are disabled\n");
  }
  task.Data.AgentData.EnableAttachments = true;
  task.Data.Order.PurchaseOrderNumber = "P999";
  EXPECT_EQ(run().ErrorMessage, "unable to find serial number in icpo");
  // P999 is still missing from icpo, so success shows that an empty list ends the step before the
  // header is looked up.
  task.Data.Attachments.clear();
  EXPECT_EQ(run().Result, "SUCCESS") << "no attachments, no statement";
  // The count is still 1, so the three later runs added nothing: disabled, failed and without
  // attachments.
  EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM icpoattachment"), "1");
}

}  // namespace
}  // namespace mavrel::computerease

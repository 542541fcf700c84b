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
#include "testing/capture.h"
#include "testing/ce_database.h"
#include "testing/local_server.h"
#include "testing/scoped_override.h"

namespace mavrel::computerease {
namespace {

namespace fs = std::filesystem;
using testing::CeDatabase;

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

TEST(AttachmentPaths, DownloadPathByEntityType) {
  struct Case {
    const char* dbString;
    const char* entity;
    const char* poFolder;
    const char* invoiceFolder;
    const char* want;
    bool skipLogged;
  };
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
  EXPECT_EQ(cleanPath("/a/./b/../../.."), "/");
  EXPECT_EQ(cleanPath("a/../../b"), "../b");
}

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

TEST(AttachmentPaths, AFolderLinkLeadingOutsideIsRefused) {
  CeDatabase dir{CeDatabase::Seed::No};  // only for its temporary folder
  const std::string data = dir.dir() + "/data", outside = dir.dir() + "/outside";
  fs::create_directories(data + "/ic/po.att/Real");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, data + "/ic/po.att/AutoEmail");
  fs::create_directory_symlink(data + "/ic/po.att/Real", data + "/ic/po.att/Inside");
  mavrel::testing::CaptureOutput out;
  auto refused = GetDownloadPath("DBQ=" + data, "PURCHASE_ORDER", "", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "refusing attachments folder " + data + "/ic/po.att/AutoEmail: it leads to " +
                                        fs::canonical(outside).string() + ", outside " +
                                        fs::canonical(data + "/ic/po.att").string());
  auto inside = GetDownloadPath("DBQ=" + data, "PURCHASE_ORDER", "Inside", "");
  ASSERT_TRUE(inside) << inside.error().text();
  EXPECT_EQ(*inside, data + "/ic/po.att/Inside");
}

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
      std::lock_guard lock(mu);
      release = true;
    }
    released.notify_all();
    server.stop();
  }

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
  const Case cases[] = {{"Quote%20%231.pdf", "77-Quote #1.pdf"}, {"a+b.pdf", "77-a b.pdf"}, {"", "77-"}};
  for (const Case& c : cases) {
    mavrel::testing::CaptureOutput out;
    const std::string url = server.url("/files/" + c.segment);
    ASSERT_FALSE(downloadFromUrl(folder, "77", url)) << c.segment;
    const std::string path = folder + "/" + c.stored;
    EXPECT_TRUE(fs::exists(path)) << path;
    const std::string body = "%PDF-1.4 file body";
    EXPECT_EQ(slurp(path), body);
    EXPECT_EQ(out.logLines(), (std::vector<std::string>{"Downloading " + url + " to " + path,
                                                        std::to_string(body.size()) + " bytes downloaded."}));
  }
}

TEST_F(Downloads, AnErrorPageIsStoredAsTheFile) {
  ASSERT_FALSE(downloadFromUrl(folder, "9", server.url("/missing.pdf")));
  EXPECT_EQ(slurp(folder + "/9-missing.pdf"), "not here");
}

TEST_F(Downloads, NamesThatWouldLeaveTheFolderAreRefused) {
  struct Case {
    std::string id;
    std::string segment;
  };
  const Case cases[] = {{"77", "..%2F..%2Fescape.txt"}, {"77", "a%2Fb"}, {"../../x", "f.pdf"}, {"77", "a%00b"}};
  for (const Case& c : cases) {
    mavrel::testing::CaptureOutput out;
    Error e = downloadFromUrl(folder, c.id, server.url("/files/" + c.segment));
    ASSERT_TRUE(e) << c.segment;
    EXPECT_NE(e.text().find("it would leave the attachments folder"), std::string::npos) << e.text();
  }
  EXPECT_FALSE(fs::exists(dir.dir() + "/escape.txt"));
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing was created";
}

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
    const std::string id = std::to_string(++n);
    const std::string target = folder + "/" + id + "-x.pdf";
    c.plant(target);
    mavrel::testing::CaptureOutput out;
    ASSERT_FALSE(downloadFromUrl(folder, id, server.url("/files/x.pdf")));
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
    Error e = downloadFromUrl(folder, "1", server.url("/files/bad%zz.pdf"));
    EXPECT_EQ(e.text(), "error decoding the filename for attachments: invalid URL escape \"%zz\"");
    EXPECT_EQ(out.logLines().at(0), "error decoding the filename for attachments invalid URL escape \"%zz\"");
  }
  {
    const std::string url = server.url("/files/x.pdf");
    Error e = downloadFromUrl(folder + "/absent", "1", url);
    EXPECT_EQ(e.text(), "error while creating downloaded file " + folder + "/absent/1-x.pdf/" + url + " - open " + folder +
                            "/absent/1-x.pdf: no such file or directory");
  }
  {
    mavrel::testing::LocalServer closed;
    closed.start();
    const std::string url = closed.url("/gone.pdf");
    closed.stop();
    Error e = downloadFromUrl(folder, "2", url);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text().rfind("error while downloading " + url + " - ", 0), 0u) << e.text();
    EXPECT_TRUE(fs::exists(folder + "/2-gone.pdf")) << "the created file stays";
    EXPECT_EQ(fs::file_size(folder + "/2-gone.pdf"), 0u);
  }
}

TEST_F(Downloads, TheWaitIsBounded) {
  mavrel::testing::ScopedOverride timeout(attachmentDownloadTimeout, std::chrono::milliseconds(200));
  const std::string url = server.url("/slow.pdf");
  Error e = downloadFromUrl(folder, "3", url);
  EXPECT_EQ(e.text(), "error while downloading " + url + " - download did not finish within 200ms: context deadline exceeded");
}

TEST_F(Downloads, ListInOrderFirstErrorStops) {
  std::vector<AttachmentFile> files = {{"1", "A", server.url("/files/a.pdf")},
                                       {"2", "B", server.url("/files/b%zz.pdf")},
                                       {"3", "C", server.url("/files/c.pdf")}};
  EXPECT_TRUE(DownloadAttachments(folder, files));
  EXPECT_TRUE(fs::exists(folder + "/1-a.pdf"));
  EXPECT_FALSE(fs::exists(folder + "/3-c.pdf"));

  mavrel::testing::CaptureOutput out;
  EXPECT_FALSE(DownloadAttachments("", files));
  EXPECT_EQ(out.logText(), "Download path not defined, skipping attachments download...\n");
}

class PORegistration : public ::testing::Test {
 protected:
  Result run() {
    auto db = ce.open("sqlite3");
    CEDPurchaseOrder po{{sqlb::Dialect(DialectName), *db, task}};
    WriterSession s(po);
    AttachmentRows added;
    Error e = includePOAttachments(s, added);
    return e ? task.NewFailedTask(e.text()) : task.NewSuccess();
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
  task.Data.Attachments.clear();
  EXPECT_EQ(run().Result, "SUCCESS") << "no attachments, no statement";
  EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM icpoattachment"), "1");
}

}  // namespace
}  // namespace mavrel::computerease

// Every URL a task, a payload or the cloud names goes through the one HTTP
// client, which speaks http and https only: the other schemes libcurl knows
// (file, ftp, gopher, dict...) are refused before any file is created or read.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "computerease/writer/attachments.h"
#include "sage/sage.h"
#include "task/init.h"
#include "task/upload.h"
#include "testing/capture.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"
#include "updater/updater.h"

namespace mavrel {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because an ofstream does not make them and would write nothing
// without an error. The stream is a temporary, closed when the statement ends, so the file is
// complete on return.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

const std::string kTaskDoc = R"({"id":"from-url","type":"QUERY","command":"SELECT 1"})";
const std::string kSageDoc = R"({"data":{"csv":"a,b","queryType":"q"}})";

class UrlSchemes : public ::testing::Test {
 protected:
  // Each handler except /hop adds to requests, so a test can tell a URL that was fetched from one
  // that was refused before any connection.
  void SetUp() override {
    // The same documents behind http and behind file:// under `remote`.
    srv.srv.Put("/upload/x.csv", [this](const httplib::Request&, httplib::Response&) { ++requests; });
    srv.srv.Get("/task.json", [this](const httplib::Request&, httplib::Response& rs) {
      ++requests;
      rs.set_content(kTaskDoc, "application/json");
    });
    srv.srv.Get("/files/a.pdf", [this](const httplib::Request&, httplib::Response& rs) {
      ++requests;
      rs.set_content("attachment", "application/pdf");
    });
    srv.srv.Get("/sage.json", [this](const httplib::Request&, httplib::Response& rs) {
      ++requests;
      rs.set_content(kSageDoc, "application/json");
    });
    // The version here equals the o.version that the update caller sets. The http case expects
    // exactly one request, so this document is read and nothing is downloaded after it.
    srv.srv.Get("/update/mavrel/" + updater::Options::platformKey() + ".json",
                [this](const httplib::Request&, httplib::Response& rs) {
                  ++requests;
                  rs.set_content(R"({"Version":"v1.0.0","Sha256":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})",
                                 "application/json");
                });
    // The target exists and has content, so a client that followed the redirect would have
    // something to copy.
    srv.srv.Get("/hop", [this](const httplib::Request&, httplib::Response& rs) {
      rs.set_redirect("file://" + remote.file("files/a.pdf"));
    });
    srv.start();
    put(remote.file("task.json"), kTaskDoc);
    put(remote.file("files/a.pdf"), "secret");
    put(remote.file("sage.json"), kSageDoc);
    put(remote.file("update/mavrel/" + updater::Options::platformKey() + ".json"), "{}");
    fs::create_directories(remote.file("upload"));
    put(local.file("export.csv"), "id\r\n1\r\n");
    fs::create_directories(local.file("attachments"));
    put(local.file("agent/mavrel"), "old build");
  }

  // What one caller does with a URL, and the files it must not have made.
  struct Caller {
    const char* name;
    std::string path;
    // Every caller's outcome is reduced to one Error, where a default Error means success.
    std::function<Error(const std::string& url)> run;
    // Looked at only for refused schemes, since an allowed download may create these files.
    std::vector<std::string> untouched;
  };

  std::vector<Caller> callers() {
    return {
        {"upload", "/upload/x.csv", [this](const std::string& url) { return task::uploadFile(local.file("export.csv"), url); },
         {remote.file("upload/x.csv")}},
        {"downloadUrl", "/task.json",
         [](const std::string& url) {
           auto t = task::loadTaskFromUrl(url);
           return t ? Error() : t.error();
         },
         {}},
        {"attachment", "/files/a.pdf",
         [this](const std::string& url) { return computerease::downloadFromUrl(*Folder::open(local.file("attachments")), "1", url); },
         {local.file("attachments/1-a.pdf")}},
        {"Sage", "/sage.json", [this](const std::string& url) { return sage::downloadFile(local.file("import.csv"), url); },
         {local.file("import.csv")}},
        {"update", "/update/",
         [this](const std::string& url) {
           updater::Options o;
           o.version = "v1.0.0";
           // The update entry's path is only the prefix "/update/". The updater has to add
           // "mavrel/", the platform key and ".json" itself to reach the route that SetUp serves.
           o.baseUrl = url;
           o.executable = local.file("agent/mavrel");
           int exitCode = 0;
           // Stands in for ending the process: the code is stored and the test goes on. Zero
           // therefore means that exit was not called or was called with 0.
           o.exit = [&](int code) { exitCode = code; };
           // Has to exist before Update() runs, because on failure the log text is the only source
           // for the Error returned below.
           testing::CaptureOutput out;
           updater::Update(nullptr, o);
           return exitCode == 0 ? Error() : Error::msg(out.logText());
         },
         {local.file("agent/update/cktime")}},
    };
  }

  // For "file" the result plus a caller's path names a file under remote. Every other scheme
  // points at the port of the running test server, so a client that did try ftp or gopher would
  // find a listener there.
  std::string base(const std::string& scheme) const {
    if (scheme == "file") return "file://" + remote.path();
    return scheme + "://127.0.0.1:" + std::to_string(srv.port());
  }

  testing::LocalServer srv;
  // Atomic because the server's handlers raise it on their own threads while the test thread
  // resets and reads it.
  std::atomic<int> requests{0};
  testing::TempDir remote;  // what a file:// URL points at
  testing::TempDir local;   // the agent's own files
};

TEST_F(UrlSchemes, OnlyHttpAndHttpsAreFetchedByAnyCaller) {
  struct Scheme {
    const char* scheme;
    bool allowed;
  } schemes[] = {{"file", false}, {"ftp", false}, {"gopher", false}, {"dict", false}, {"https", true}, {"http", true}};
  // The order of the schemes matters. All callers share one local folder, and a successful http
  // run may leave files such as attachments/1-a.pdf there, which a refused scheme tried later
  // would trip over in the untouched check.
  for (const Scheme& s : schemes) {
    for (const Caller& c : callers()) {
      SCOPED_TRACE(std::string(s.scheme) + " x " + c.name);
      const std::string url = base(s.scheme) + c.path;
      requests = 0;
      testing::CaptureOutput quiet;
      Error e = c.run(url);
      // Looks for the scheme in quotes, such as unsupported URL scheme "ftp", so a failed
      // connection or a bad reply does not pass for a refusal.
      const bool refused = e.failed() && e.text().find("unsupported URL scheme \"" + std::string(s.scheme) + "\"") !=
                                             std::string::npos;
      if (!s.allowed) {
        EXPECT_TRUE(refused) << e.text();
        EXPECT_EQ(requests, 0);
        for (const auto& f : c.untouched) EXPECT_FALSE(fs::exists(f)) << f;
      } else {
        EXPECT_FALSE(refused) << e.text();
        // https reaches the plain test server and fails its handshake; http is served.
        if (std::string(s.scheme) == "http") {
          EXPECT_TRUE(e.ok()) << e.text();
          EXPECT_EQ(requests, 1);
        }
      }
    }
  }
  // Six bytes is the length of "secret"; the server's answer for the same path, "attachment", has
  // ten.
  EXPECT_EQ(fs::file_size(remote.file("files/a.pdf")), 6u) << "the file behind file:// is unchanged";
  EXPECT_FALSE(fs::exists(remote.file("upload/x.csv")));
}

// The first URL is plain http and is accepted, so the failure has to come from the redirect step.
TEST_F(UrlSchemes, RedirectToAnotherSchemeIsNotFollowed) {
  testing::CaptureOutput quiet;
  Error e = computerease::downloadFromUrl(*Folder::open(local.file("attachments")), "2", srv.url("/hop"));
  ASSERT_TRUE(e.failed());
  EXPECT_NE(e.text().find("file"), std::string::npos) << e.text();
  // Both outcomes are accepted, no file or an empty one, because the target may be opened before
  // the redirect arrives.
  if (fs::exists(local.file("attachments/2-hop"))) {
    EXPECT_EQ(fs::file_size(local.file("attachments/2-hop")), 0u) << "nothing of the local file was copied";
  }
}

}  // namespace
}  // namespace mavrel

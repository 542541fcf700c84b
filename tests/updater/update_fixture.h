/*
 * Declares the fixture that runs a real update check against local files and a local server, plus
 * small gzip, base64 and file helpers. A test sets up routes and adjusts opts_ after SetUp, calls
 * runUpdate(), then inspects the executable, exits_, actions_, out_ and requests(). The members
 * are public so that the setup lambdas of parameterized cases can reach them.
 */
#pragma once
// A stand-in executable in a temporary folder, an update server on
// 127.0.0.1, and options that point the updater at both.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/capture.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"
#include "updater/updater.h"

namespace mavrel::updater {

std::string gzip(std::string_view data);
std::string base64(std::string_view bytes);
std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, std::string_view data);

class UpdateTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Serves `body` with `status` at `path` ("/mavrel/linux-amd64.json").
  void serve(const std::string& path, std::string body, int status = 200);
  void serveManifest(const std::string& version, std::string_view digest);
  void serveBuild(const std::string& version, std::string_view gz);
  std::vector<std::string> requests() const;
  std::string manifestPath() const { return "/mavrel/" + opts_.platform + ".json"; }
  std::string buildPath(const std::string& version) const { return "/mavrel/" + version + "/" + opts_.platform + ".gz"; }
  std::filesystem::path sibling(const std::string& name) const { return dir_ / name; }

  // Uses opts_ as they stand at the call; actions_ counts the runs of the success action.
  void runUpdate() {
    Update([this] { ++actions_; }, opts_);
  }

  testing::TempDir tmp_{"updater"};
  // Initialized from tmp_, so it must stay declared after it.
  std::filesystem::path dir_ = tmp_.path();
  std::filesystem::path exe_;
  Options opts_;
  std::vector<int> exits_;
  int actions_ = 0;
  testing::CaptureOutput out_;
  testing::LocalServer server_;

 private:
  // Mutable so that the const requests() can lock it.
  mutable std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::vector<std::string> requests_;
};

}  // namespace mavrel::updater

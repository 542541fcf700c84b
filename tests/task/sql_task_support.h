/*
 * Gives SQL task tests a runtime with real drivers and uploads, and two temporary folders, one for
 * databases and one for exports. The client lookup reads `clients` at each call, so a test can
 * change the settings between two tasks on the same runtime. SetUp saves TMPDIR and TearDown puts
 * it back; a derived SetUp must call this one first.
 */
#pragma once
// Shared set-up of the generic SQL task tests: a runtime that serves one client
// entry and opens the real drivers, and TMPDIR pointing to a private folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "config/config.h"
#include "sql/db.h"
#include "task/sql_tasks.h"
#include "task/upload.h"
#include "testing/temp_dir.h"

namespace mavrel::task {

class SqlTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept as an optional because a variable that was not set must be unset again, not set to an
    // empty text.
    if (const char* t = std::getenv("TMPDIR")) savedTmp_ = t;
    ::setenv("TMPDIR", exportDir.path().c_str(), 1);
  }
  void TearDown() override {
    if (savedTmp_) {
      ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  void useDatabase(const std::string& driver, const std::string& connStr) {
    config::ClientConfig c;
    c.ClientID = "client-1";
    c.DBDriver = driver;
    c.DBString = connStr;
    clients = {c};
  }

  static Task makeTask(const std::string& type, const std::string& command, const std::string& integration = "") {
    Task t;
    t.Id = "task-1";
    t.Type = type;
    t.ClientId = "client-1";
    t.Command = command;
    t.IntegrationType = integration;
    return t;
  }

  // Test databases live in dbDir, so an entry here is an export left behind.
  size_t filesInExportDir() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(exportDir.path()),
                                             std::filesystem::directory_iterator()));
  }

  std::vector<config::ClientConfig> clients;
  testing::TempDir dbDir;
  testing::TempDir exportDir;

 private:
  // The pointer goes into `clients` and is valid only until that list changes.
  const config::ClientConfig* firstClient() const { return clients.empty() ? nullptr : &clients.front(); }

  std::optional<std::string> savedTmp_;

 protected:
  // Exports leave through the real upload.
  Runtime rt{.clientConfig = [this](const std::string&) { return firstClient(); },
             .openDatabase = [](std::string_view driver, std::string_view dsn) { return sql::open(driver, dsn); },
             .uploadExport = uploadFile};
};

}  // namespace mavrel::task

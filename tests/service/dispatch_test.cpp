// Task dispatch: by type, then by integration type.
#include "service/processors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sql/db.h"
#include "task/sql_task_support.h"
#include "testing/capture.h"

namespace mavrel::service {
namespace {

using task::Result;
using task::Task;

TEST(Process, RoutesByTypeAndIntegration) {
  testing::CaptureOutput out;
  Task t;
  t.Id = "1";
  t.Type = "DELETE";
  const task::Runtime none;  // neither task reaches outside
  EXPECT_EQ(Process(none, t).ErrorMessage, "processor not found for task type");
  t.Type = "INSERT";
  t.IntegrationType = "computerEaseDirect";
  Result r = Process(none, t);
  EXPECT_EQ(r.Id, "1");
  EXPECT_EQ(r.Result, "FAILED") << "no data";
}

class Dispatch : public task::SqlTaskTest {
 protected:
  // The client's database, made with `schema` and served through the runtime.
  std::shared_ptr<sql::DB> clientDatabase(const char* schema) {
    const std::string path = dbDir.emptyFile("client.db");
    auto db = sql::open("sqlite3", path);
    EXPECT_TRUE(db);
    if (!db) return nullptr;
    EXPECT_TRUE((*db)->exec(schema));
    useDatabase("sqlite3", path);
    return *db;
  }
};

TEST_F(Dispatch, NearModuleNamesRunAsGenericCommands) {
  auto db = clientDatabase("CREATE TABLE t (id integer PRIMARY KEY, note text)");
  ASSERT_TRUE(db);
  Task t = makeTask("INSERT", "INSERT INTO t VALUES (7, 'x')", "computerEase");
  EXPECT_EQ(Process(rt, t).Result, "SUCCESS");
  EXPECT_EQ(sql::asInt64(sql::queryRow(*db, "SELECT count(*) FROM t").value()[0]).value(), 1);
}

// ComputerEase keeps its texts in Windows-1252; other databases' bytes are left as they are.
TEST_F(Dispatch, OnlyComputerEaseExportsDecodeWindows1252) {
  ASSERT_TRUE(clientDatabase("CREATE TABLE items (raw blob); INSERT INTO items VALUES (x'E9')"));
  std::string exported;
  rt.uploadExport = [&](const std::string& file, const std::string&) {
    std::ifstream in(file, std::ios::binary);
    exported.assign(std::istreambuf_iterator<char>(in), {});
    return Error{};
  };
  for (auto [integration, want] :
       {std::pair{"computerEaseDirect", "raw\r\n\xc3\xa9\r\n"}, std::pair{"", "raw\r\n\xe9\r\n"}}) {
    Task t = makeTask("QUERY", "SELECT raw FROM items", integration);
    t.UploadUrl = "http://127.0.0.1:1/never";
    ASSERT_EQ(Process(rt, t).Result, "SUCCESS") << integration;
    EXPECT_EQ(exported, want) << integration;
  }
}

// Only a ComputerEase task names its document before it runs.
TEST(DocumentNumber, IsReadForComputerEaseTasksOnly) {
  Task t;
  t.EntityType = "PURCHASE_ORDER";
  t.Data = R"({"order":{"purchaseOrderNumber":"P"}})";
  t.IntegrationType = "computerEaseDirect";
  EXPECT_EQ(documentNumberOf(t), "P");
  t.IntegrationType = "generic";
  EXPECT_EQ(documentNumberOf(t), "");
}

}  // namespace
}  // namespace mavrel::service

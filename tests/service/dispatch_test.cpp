// Task dispatch: by type, then by integration type.
#include "service/processors.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(Process(t).ErrorMessage, "processor not found for task type");
  t.Type = "INSERT";
  t.IntegrationType = "computerEaseDirect";
  Result r = Process(t);
  EXPECT_EQ(r.Id, "1");
  EXPECT_EQ(r.Result, "FAILED") << "no data";
}

using Dispatch = task::SqlTaskTest;

TEST_F(Dispatch, NearModuleNamesRunAsGenericCommands) {
  const std::string path = dbDir.file("client.db");
  auto db = sql::open("sqlite3", path);
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->exec("CREATE TABLE t (id integer PRIMARY KEY, note text)"));
  useDatabase("sqlite3", path);
  Task t = makeTask("INSERT", "INSERT INTO t VALUES (7, 'x')", "computerEase");
  EXPECT_EQ(Process(t).Result, "SUCCESS");
  EXPECT_EQ(sql::asInt64(sql::queryRow(**db, "SELECT count(*) FROM t").value()[0]).value(), 1);
}

}  // namespace
}  // namespace mavrel::service

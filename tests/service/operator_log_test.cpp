// What the operator reads: the start-up summary, the journal's priority
// prefixes and the task lines (where the service log goes: tests/systemd).
#include "service/operator_log.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace mavrel::service {
namespace {

TEST(StartupSummary, NamesWhatRunsAndNoSecret) {
  config::Config c;
  c.Sync = config::SyncCfg{"https://user:pw@sync.example.com:8443/api", "client-1", "top-secret", "agent-7"};
  c.ClientConfigs = {
      config::ClientConfig{"c1", "sqlserver", "sqlserver://sa:Pa55word@db1.local:1433?database=ce", {}, {}, {}},
      config::ClientConfig{{}, "odbc", "Driver=SQLite3;Database=/srv/ce.db;PWD={x;y}", {}, {}, {}},
  };
  c.UpdateUrl = "https://upd:upd@te-pw@updates.example.com";
  std::string line = startupSummary(c, "/opt/zervsync/config.yml");
  for (const char* want : {"version ", "platform linux-", "config file /opt/zervsync/config.yml",
                           "transport HTTP sync to sync.example.com:8443", "agent id agent-7",
                           "clients [\"c1\" sqlserver db1.local:1433, database ce; (any) odbc database /srv/ce.db]",
                           "updates https://updates.example.com/ at \"30 * * * *\"", "time zone "}) {
    EXPECT_NE(line.find(want), std::string::npos) << want << "\n" << line;
  }
  for (const char* secret : {"top-secret", "Pa55word", "x;y", "pw@", "te-pw"}) EXPECT_EQ(line.find(secret), std::string::npos) << secret;

  config::Config empty;
  std::string none = startupSummary(empty, "");
  EXPECT_NE(none.find("config file none, transport none usable, agent id none, clients [none], updates "), std::string::npos)
      << none;
}

TEST(JournalPrefixes, EveryLineCarriesItsPriority) {
  std::vector<std::string> got;
  auto saved = log::setLogSink([&](std::string_view s) { got.emplace_back(s); });
  log::logText("plain");
  log::setPriorityPrefixes(true);
  log::logText("info");
  log::logTextAt(log::Level::Error, "Failed to install service: \nsecond line");
  log::setPriorityPrefixes(false);
  log::setLogSink(saved);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].substr(0, 1), "2") << "no prefix unless asked for";
  EXPECT_EQ(got[1].substr(0, 3), "<6>");
  EXPECT_EQ(got[2].substr(0, 3), "<3>");
  EXPECT_NE(got[2].find("\n<3>second line\n"), std::string::npos) << got[2];
}

// The lines an admin finds a document by: the started line names it before it
// runs, the finished line says what the task wrote and what it took back.
TEST(TaskLines, NameTheDocumentAndWhatWasWrittenAndReverted) {
  task::Task t;
  t.Id = "t-18";
  t.Type = "INSERT";
  t.IntegrationType = "computerEaseDirect";
  t.EntityType = "PURCHASE_ORDER";
  task::Result ok{"t-18", "SUCCESS", "", "", "", ""};
  task::Result failed{"t-18", "FAILED", "", "", "Error on icpohist:\nlocked", ""};
  struct Case {
    const char* name;
    std::string line;
    std::string want;
  } cases[] = {
      {"started", taskStartedLine(&t, "DEMO-PO-2002"),
       R"(Task started: id="t-18" type="INSERT" integration="computerEaseDirect" entity="PURCHASE_ORDER" )"
       R"(document="DEMO-PO-2002")"},
      {"started without a number", taskStartedLine(&t, ""),
       R"(Task started: id="t-18" type="INSERT" integration="computerEaseDirect" entity="PURCHASE_ORDER")"},
      {"started from a body that is no task", taskStartedLine(nullptr, ""),
       R"(Task started: id="" type="" integration="" entity="")"},
      {"finished", taskFinishedLine(&t, ok, std::chrono::milliseconds(1500), "DEMO-PO-2002", WriteCounts{12, 0}, {}),
       R"(Task finished: id="t-18" type="INSERT" integration="computerEaseDirect" entity="PURCHASE_ORDER" )"
       R"(result=SUCCESS duration=1.5s document="DEMO-PO-2002" rows_written=12 rows_reverted=0)"},
      {"finished after a revert",
       taskFinishedLine(&t, failed, std::chrono::milliseconds(200), "DEMO-PO-2002", WriteCounts{7, 7}, {}),
       R"(Task finished: id="t-18" type="INSERT" integration="computerEaseDirect" entity="PURCHASE_ORDER" )"
       R"(result=FAILED duration=200ms document="DEMO-PO-2002" rows_written=7 rows_reverted=7 )"
       R"(error="Error on icpohist:\nlocked")"},
      {"finished without statements", taskFinishedLine(&t, ok, std::chrono::milliseconds(3), "", {}, {}),
       R"(Task finished: id="t-18" type="INSERT" integration="computerEaseDirect" entity="PURCHASE_ORDER" )"
       R"(result=SUCCESS duration=3ms)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.want) << c.name;
}

}  // namespace
}  // namespace mavrel::service

// The two service manager protocols spoken without libsystemd, against
// sockets of the test's own: notifications and the journal's native entries.
#include <gtest/gtest.h>

#include <map>

#include "systemd/env_of.h"
#include "systemd/journal.h"
#include "systemd/notify.h"
#include "testing/datagram_listener.h"
#include "testing/temp_dir.h"

namespace mavrel::systemd {
namespace {

TEST(Notifier, SendsEachStateAsOneDatagramToTheNamedSocket) {
  testing::TempDir dir("notify");
  testing::DatagramListener manager(dir.file("notify"));
  Notifier n(envOf({{"NOTIFY_SOCKET", manager.path()}}));
  ASSERT_TRUE(n.enabled());
  EXPECT_TRUE(n.send("READY=1").ok());
  EXPECT_TRUE(n.send("STATUS=" + statusMessage("idle;\nlast task t-1 SUCCESS 12:01")).ok());
  ASSERT_TRUE(
      manager.waitFor([](const std::string& d) { return d.rfind("STATUS=", 0) == 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(manager.received(), (std::vector<std::string>{"READY=1", "STATUS=idle; last task t-1 SUCCESS 12:01"}));
}

TEST(Notifier, ReadsTheWatchdogForThisProcessOnly) {
  const std::string me = std::to_string(getpid());
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool enabled;
    std::optional<Duration> watchdog;
  } cases[] = {
      {"run by hand", {}, false, std::nullopt},
      {"a path and a watchdog", {{"NOTIFY_SOCKET", "/run/systemd/notify"}, {"WATCHDOG_USEC", "120000000"}}, true, 120s},
      {"an abstract socket", {{"NOTIFY_SOCKET", "@/org/freedesktop/systemd1/notify"}}, true, std::nullopt},
      {"a vsock address is not ours", {{"NOTIFY_SOCKET", "vsock:2:1234"}}, false, std::nullopt},
      {"the watchdog of this process",
       {{"NOTIFY_SOCKET", "/n"}, {"WATCHDOG_USEC", "500000"}, {"WATCHDOG_PID", me}},
       true,
       500ms},
      {"the watchdog of another process",
       {{"NOTIFY_SOCKET", "/n"}, {"WATCHDOG_USEC", "500000"}, {"WATCHDOG_PID", "1"}},
       true,
       std::nullopt},
      {"a watchdog value that is not a number",
       {{"NOTIFY_SOCKET", "/n"}, {"WATCHDOG_USEC", "2min"}},
       true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    Notifier n(envOf(c.env));
    EXPECT_EQ(n.enabled(), c.enabled) << c.name;
    EXPECT_EQ(n.watchdog(), c.watchdog) << c.name;
  }
  Notifier none(envOf({}));
  EXPECT_TRUE(none.send("READY=1").ok()) << "without a manager nothing is sent and nothing fails";
}

TEST(Notifier, AGoneSocketIsAnErrorNamingIt) {
  Notifier n(envOf({{"NOTIFY_SOCKET", "/nonexistent/notify"}}));
  Error e = n.send("READY=1");
  ASSERT_TRUE(e.failed());
  EXPECT_EQ(e.text().rfind("notify socket /nonexistent/notify: ", 0), 0u) << e.text();
}

TEST(JournalEntry, PlainFieldsAndBinaryFramingForALineFeed) {
  EXPECT_EQ(journalEntry(6, "mavrel", "Starting synchronization process"),
            "PRIORITY=6\nSYSLOG_IDENTIFIER=mavrel\nMESSAGE=Starting synchronization process\n");
  const std::string two = "Failed to install service: \nno manager";
  std::string want = "PRIORITY=3\nSYSLOG_IDENTIFIER=mavrel\nMESSAGE\n";
  want += std::string("\x26\0\0\0\0\0\0\0", 8) + two + "\n";
  EXPECT_EQ(journalEntry(3, "mavrel", two), want);
}

TEST(JournalWriter, EntriesReachTheSocketWithTheirPriorityAndABigOneGoesAsAFile) {
  testing::TempDir dir("journal");
  testing::DatagramListener journal(dir.file("socket"));
  JournalWriter w("mavrel", journal.path());
  EXPECT_TRUE(w.write(6, "Running under service manager.").ok());
  EXPECT_TRUE(w.write(3, "Synchronization stopped after a permanent transport failure: x").ok());
  // Beyond what one datagram may carry (the socket's send buffer).
  const std::string big(4 << 20, 'x');
  EXPECT_TRUE(w.write(7, big).ok());
  ASSERT_TRUE(journal.waitFor([](const std::string& d) { return d.size() > (4u << 20); }, std::chrono::seconds(10)));
  auto got = journal.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "PRIORITY=6\nSYSLOG_IDENTIFIER=mavrel\nMESSAGE=Running under service manager.\n");
  EXPECT_EQ(got[1].rfind("PRIORITY=3\n", 0), 0u);
  EXPECT_EQ(got[2], journalEntry(7, "mavrel", big));

  JournalWriter gone("mavrel", dir.file("none"));
  Error e = gone.write(6, "x");
  ASSERT_TRUE(e.failed());
  EXPECT_EQ(e.text().rfind("journal socket " + dir.file("none") + ": ", 0), 0u) << e.text();
}

}  // namespace
}  // namespace mavrel::systemd

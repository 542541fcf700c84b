// Where the service log goes: the detection of the service manager, and the
// terminal's logger when there is none.
#include "systemd/service_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "core/log.h"
#include "systemd/env_of.h"

namespace mavrel::systemd {
namespace {

TEST(ServiceManagerDetection, ComesFromSystemdsVariablesNotTheParent) {
  char path[] = "/tmp/mavrel-journal-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool underSystemd, journal;
  } cases[] = {
      {"nothing set (a terminal, or a container's init as parent)", {}, false, false},
      {"started by systemd", {{"INVOCATION_ID", "0123abcd"}}, true, false},
      {"empty invocation id", {{"INVOCATION_ID", ""}}, false, false},
      {"standard error is the journal stream", {{"JOURNAL_STREAM", stream}}, true, true},
      {"inherited stream that is not ours", {{"JOURNAL_STREAM", "1:2"}}, false, false},
      {"garbage stream", {{"JOURNAL_STREAM", "journal"}}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnderSystemd(envOf(c.env), fd), c.underSystemd) << c.name;
    EXPECT_EQ(StderrIsJournal(envOf(c.env), fd), c.journal) << c.name;
  }
  ::close(fd);
  ::unlink(path);
}

TEST(TerminalServiceLog, ErrorsGoToStandardErrorWithoutSystemd) {
  if (UnderSystemd()) GTEST_SKIP() << "the test itself runs under systemd";
  class Callbacks : public Interface {
    Error Start() override { return {}; }
    Error Stop() override { return {}; }
  } cb;
  auto svc = New(&cb, Definition{"mavrel"});
  auto logger = svc->MakeLogger(std::make_shared<ErrorChannel>(5));
  ASSERT_TRUE(logger);
  std::vector<std::string> got;
  auto saved = log::setLogSink([&](std::string_view s) { got.emplace_back(s); });
  (*logger)->Error("Synchronization stopped after a permanent transport failure: boom");
  log::setLogSink(saved);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("Synchronization stopped after a permanent transport failure: boom"), std::string::npos);
}

}  // namespace
}  // namespace mavrel::systemd

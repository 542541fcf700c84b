/*
 * Checks how taskLimitsFrom turns configuration text into numbers: a usable value replaces the
 * default, an absent or empty one keeps it silently, and an unusable one keeps it and logs one
 * line.
 */
#include "computerease/writer/limits.h"

#include <gtest/gtest.h>

#include "testing/capture.h"

namespace mavrel::computerease {
namespace {

TEST(TaskLimits, WholeNumbersFromOneOrTheDefaultWithALine) {
  // Taken from a default-constructed TaskLimits, so a want of 0 follows the default; the logged
  // texts still spell out 10000 and have to change with it.
  const TaskLimits defaults;
  struct Case {
    const char* value;  // null: absent
    size_t want;        // 0: the default
    const char* logged;
  } cases[] = {
      {nullptr, 0, ""},
      {"", 0, ""},
      {"25", 25, ""},
      {"0", 0, "Ignoring MaxDocumentLines \"0\": not a whole number from 1 up; the limit stays 10000"},
      {"-5", 0, "Ignoring MaxDocumentLines \"-5\": not a whole number from 1 up; the limit stays 10000"},
      {"1e3", 0, "Ignoring MaxDocumentLines \"1e3\": not a whole number from 1 up; the limit stays 10000"},
      {"99999999999999999999999", 0,
       "Ignoring MaxDocumentLines \"99999999999999999999999\": not a whole number from 1 up; the limit stays 10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    config::Config cfg;
    if (c.value) cfg.MaxDocumentLines = c.value;
    testing::CaptureOutput out;
    TaskLimits l = taskLimitsFrom(cfg);
    EXPECT_EQ(l.maxDocumentLines, c.want ? c.want : defaults.maxDocumentLines);
    EXPECT_EQ(out.logText(), *c.logged ? std::string(c.logged) + "\n" : "");
  }
  // The two attachment limits are set together, each read from its own setting.
  config::Config cfg;
  cfg.MaxAttachmentBytes = "1048576";
  cfg.MaxTaskAttachments = "3";
  TaskLimits l = taskLimitsFrom(cfg);
  EXPECT_EQ(l.maxAttachmentBytes, 1048576u);
  EXPECT_EQ(l.maxTaskAttachments, 3u);
}

}  // namespace
}  // namespace mavrel::computerease

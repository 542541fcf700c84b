// Which tasks a second delivery runs again, through the ledger file the loop
// keeps: the ones whose first run may have changed data are answered from
// the record, every other one runs again.
#include "service/task_ledger.h"

#include <gtest/gtest.h>

#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace mavrel::service {
namespace {

struct RepeatCase {
  const char* name;
  const char* type;
  const char* integration;
  const char* result;
  bool runsAgain;
};

class RepeatRule : public ::testing::TestWithParam<RepeatCase> {};

task::Task taskOf(const char* id, const char* type, const char* integration) {
  task::Task t;
  t.Id = id;
  t.Type = type;
  t.IntegrationType = integration;
  return t;
}

// A run that counts itself and ends with `result`.
std::function<task::Result(const task::Task&)> countingRun(int& runs, std::string result) {
  return [&runs, result](const task::Task& task) {
    ++runs;
    task::Result r;
    r.Id = task.Id;
    r.Result = result;
    if (r.Result != task::kSuccess) r.ErrorMessage = "refused before any write";
    return r;
  };
}

TEST_P(RepeatRule, ASecondDeliveryRunsAgainOnlyWhenTheFirstChangedNothing) {
  const RepeatCase& c = GetParam();
  testing::TempDir dir("repeat-rule");
  auto l = ledger::Ledger::open(dir.file("ledger.db"));
  ASSERT_TRUE(l) << l.error().text();
  testing::CaptureOutput quiet;
  const task::Task t = taskOf("t-1", c.type, c.integration);
  int runs = 0;
  auto run = countingRun(runs, c.result);
  const LedgerBody body = ledgerBody(R"({"id":"t-1"})");
  auto first = runRecorded(**l, t, body, run);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE((**l).markSent(t.Id).ok());

  auto answered = recordedAnswer(**l, t, body);
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(!answered->has_value(), c.runsAgain);
  if (answered->has_value()) {
    EXPECT_EQ((*answered)->Result, first->Result);
    EXPECT_EQ((*answered)->ErrorMessage, first->ErrorMessage);
  }
  EXPECT_EQ(runs, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatRule,
    ::testing::Values(RepeatCase{"WrittenDocument", "INSERT", "computerEaseDirect", "SUCCESS", false},
                      RepeatCase{"RefusedDocument", "INSERT", "computerEaseDirect", "FAILED", true},
                      RepeatCase{"SqlCommand", "INSERT", "generic", "SUCCESS", false},
                      // A batch of commands may have failed half-way.
                      RepeatCase{"FailedSqlCommand", "INSERT", "generic", "FAILED", false},
                      RepeatCase{"QuickBooksHandOff", "INSERT", "quickbooksDesktop", "SUCCESS", false},
                      RepeatCase{"SageHandOff", "INSERT", "sage300CREDirect", "SUCCESS", false},
                      RepeatCase{"FailedHandOff", "INSERT", "sage300CREDirect", "FAILED", true},
                      // It changes nothing, and its new upload URL may be the only valid one.
                      RepeatCase{"Query", "QUERY", "generic", "SUCCESS", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An id is bound to the document it first came with: the same document again
// (its signed URLs re-signed) is a repeat; another document under that id is
// refused and runs nothing.
TEST(RepeatRule, AnIdUsedForAnotherDocumentIsRefusedAndARepeatWithNewSignaturesIsNot) {
  testing::TempDir dir("id-binding");
  auto l = ledger::Ledger::open(dir.file("ledger.db"));
  ASSERT_TRUE(l) << l.error().text();
  testing::CaptureOutput quiet;
  const task::Task t = taskOf("po-7", "INSERT", "computerEaseDirect");
  int runs = 0;
  auto run = countingRun(runs, task::kSuccess);
  const std::string first = R"({"id":"po-7","order":{"number":"PO-1"},"url":"https://b.s3/x?X-Amz-Signature=aaa"})";
  ASSERT_TRUE(runRecorded(**l, t, ledgerBody(first), run));

  const std::string resigned = R"({"id":"po-7","order":{"number":"PO-1"},"url":"https://b.s3/x?X-Amz-Signature=bbb"})";
  auto repeat = recordedAnswer(**l, t, ledgerBody(resigned));
  ASSERT_TRUE(repeat && *repeat);
  EXPECT_EQ((*repeat)->Result, task::kSuccess);

  const std::string other = R"({"id":"po-7","order":{"number":"PO-2"},"url":"https://b.s3/x?X-Amz-Signature=aaa"})";
  auto refused = recordedAnswer(**l, t, ledgerBody(other));
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ((*refused)->Result, task::kFailed);
  EXPECT_EQ((*refused)->ErrorMessage, "task id po-7 was already used for a different task");
  EXPECT_EQ(runs, 1);
}

// A task refused before it could run is recorded too, under its id or a key
// of its own when it has none, so that the admin finds it; a task already
// recorded under the id keeps its record, and the refused one leaves nothing
// that stops a corrected document under the id from running.
TEST(RefusedTask, IsRecordedWithItsResultUnlessItsIdIsTaken) {
  testing::TempDir dir("refused");
  auto l = ledger::Ledger::open(dir.file("ledger.db"));
  ASSERT_TRUE(l) << l.error().text();
  testing::CaptureOutput quiet;
  int runs = 0;
  ASSERT_TRUE(runRecorded(**l, taskOf("po-1", "INSERT", "computerEaseDirect"), ledgerBody(R"({"id":"po-1"})"),
                          countingRun(runs, task::kSuccess)));

  struct Case {
    const char* name;
    const char* body;
    const char* id;    // what the parser read, "" none
    bool keyIsTheId;   // else a key made from the time
    const char* kept;  // the outcome recorded under the key afterwards
  } cases[] = {
      {"an unknown type", R"({"id":"demo-bad-type","type":"DANCE"})", "demo-bad-type", true, "FAILED"},
      {"no id at all", "not json", "", false, "FAILED"},
      {"the id of a recorded task", R"({"id":"po-1","type":"DANCE"})", "po-1", true, "SUCCESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task::Task partial;
    partial.Id = c.id;
    partial.Type = "DANCE";
    task::Result refused;
    refused.Id = c.id;
    refused.Result = task::kFailed;
    refused.ErrorMessage = "unknown task type";
    auto key = recordRefused(**l, &partial, c.body, refused);
    ASSERT_TRUE(key) << key.error().text();
    if (c.keyIsTheId) EXPECT_EQ(*key, c.id);
    else EXPECT_EQ(key->rfind("unidentified-", 0), 0u) << *key;
    auto entry = (*l)->find(*key);
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->outcome, c.kept);
  }

  // The corrected document runs.
  auto again = recordedAnswer(**l, taskOf("demo-bad-type", "INSERT", "computerEaseDirect"),
                              ledgerBody(R"({"id":"demo-bad-type","type":"INSERT"})"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace mavrel::service

// Connection strings as --check shows them: where they point, never a password.
#include <gtest/gtest.h>

#include "check/check.h"

namespace mavrel::check {
namespace {

TEST(MaskConnectionString, PasswordsAreMaskedInEveryForm) {
  // The keys are recognised in any of the spellings used here (password, Password, pwd, PWD). In
  // "pwd={Pa;55}" the semicolon belongs to the braced value, so the whole value is replaced and no
  // "55}" is left behind.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"sqlserver://sa:Pa55@db:1433?database=CE", "sqlserver://sa:****@db:1433?database=CE"},
      {"sqlserver://sa@db/INST?database=CE&password=Pa55&encrypt=disable",
       "sqlserver://sa@db/INST?database=CE&password=****&encrypt=disable"},
      {"server=db\\INST,1433;user id=u;Password=Pa55;database=CE", "server=db\\INST,1433;user id=u;Password=****;database=CE"},
      {"odbc:server=db;uid=u;pwd={Pa;55}", "odbc:server=db;uid=u;pwd=****"},
      {"DSN=ce;UID=u;PWD=Pa55;DBQ=/srv/ce", "DSN=ce;UID=u;PWD=****;DBQ=/srv/ce"},
      {"/srv/ce.db", "/srv/ce.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskConnectionString(c.in), c.want) << c.in;
  // An unset value is told apart from a set one, whose content is not shown.
  EXPECT_EQ(masked(std::nullopt), "(not set)");
  EXPECT_EQ(masked(std::string("s3cr3t")), "**** (set)");
}

}  // namespace
}  // namespace mavrel::check

// Connection strings as an operator is shown them: where they point, never a
// password, in every form a driver accepts.
#include "sql/connstr_mask.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/secret_forms.h"

namespace mavrel::sql {
namespace {

TEST(MaskConnectionString, ShowsWhereItPointsAndMasksThePassword) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"sqlserver://sa:Pa55@db:1433?database=CE", "sqlserver://db:1433?database=CE"},
      {"sqlserver://sa:Pa@ssw0rd@db", "sqlserver://db"},
      {"sqlserver://sa@db/INST?database=CE&Password=Pa55&encrypt=disable",
       "sqlserver://db/INST?database=CE&Password=****&encrypt=disable"},
      {"server=db\\INST,1433;user id=u;Password=Pa55;database=CE",
       "server=db\\INST,1433;user id=u;Password=****;database=CE"},
      {"server=db;password=\"Se;cretTail\";database=CE", "server=db;password=****;database=CE"},
      {"odbc:server=db;uid=u;pwd={Pa;55}", "odbc:server=db;uid=u;pwd=****"},
      {"DSN=ce;UID=u;PWD=Pa55;DBQ=/srv/ce", "DSN=ce;UID=u;PWD=****;DBQ=/srv/ce"},
      // ODBC reads the quote as text: what follows the ";" is masked as well.
      {"server=db;pwd=\"a;b\"", "server=db;pwd=****"},
      // Unterminated: the translation cannot split it; the rest is masked.
      {"server=db;pwd=\"abc;database=CE", "server=db;pwd=****"},
      // A value holding "://" does not make the string a URL.
      {"server=db;pwd={x://u:p@h};database=CE", "server=db;pwd=****;database=CE"},
      {"/srv/ce.db", "/srv/ce.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskConnectionString(c.in), c.want) << c.in;
}

TEST(MaskConnectionString, EveryFormOfTheSecretTable) {
  for (const auto& f : testing::secretForms()) {
    if (std::string(f.key) != "client" && std::string(f.key) != "Supervisor.DB" && std::string(f.key) != "UpdateUrl" &&
        std::string(f.key) != "Queues.Receive" && std::string(f.key) != "Sync.ApiUrl")
      continue;
    const std::string shown = maskConnectionString(f.value);
    for (const std::string& text : testing::mustNotShow(f))
      EXPECT_EQ(shown.find(text), std::string::npos) << f.name << ": " << shown;
    auto secrets = connectionStringSecrets(f.value);
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), f.secret), secrets.end())
        << f.name << ": not found as a secret";
  }
}

}  // namespace
}  // namespace mavrel::sql

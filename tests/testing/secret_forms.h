#pragma once
// Every form in which a credential reaches the agent, with the text that must
// never be shown. One table for the unit tests of the masking and for the
// end-to-end check of the built agent's outputs (--check, the start-up line,
// the task logs).
#include <cctype>
#include <string>
#include <vector>

namespace mavrel::testing {

struct SecretForm {
  const char* name;
  // Where the value goes: a setting's key ("Sync.ClientSecret"), "client"
  // for a client entry's DBString with `driver`, or "task" for the upload URL
  // of a query task.
  const char* key;
  std::string value;
  std::string secret;  // the credential as a driver or server receives it
  const char* driver = "";
};

// The forms. "HOST" stands for the address the value points at (the e2e test
// puts its sync API's in for Sync.ApiUrl and one that refuses connections at
// once elsewhere), "DBFILE" for a SQLite database file.
inline const std::vector<SecretForm>& secretForms() {
  static const std::vector<SecretForm> forms = {
      {"client secret", "Sync.ClientSecret", "client-S3cret-value", "client-S3cret-value"},
      {"AWS secret key", "AWS.Secret", "aws-S3cret-value", "aws-S3cret-value"},
      {"Sage password", "Sage.Password", "sage-S3cret-value", "sage-S3cret-value"},
      {"supervisor database", "Supervisor.DB", "server=sup;uid=u;pwd=superv1sor-pw", "superv1sor-pw"},
      {"sync API user info", "Sync.ApiUrl", "http://sync:sync-ap1-S3cret@HOST/", "sync-ap1-S3cret"},
      {"update server user info", "UpdateUrl", "http://upd:upd@te-S3cret@HOST/", "upd@te-S3cret"},
      {"queue URL user info", "Queues.Receive", "https://q:qu3ue/S3cret-q@sqs.example/1/tasks", "qu3ue/S3cret-q"},
      {"URL password holding @", "client", "sqlserver://sa:Pa@ssw0rd-at@HOST?database=ce", "Pa@ssw0rd-at", "sqlserver"},
      {"URL password, escaped", "client", "sqlserver://sa:esc%40ped-S3cret@HOST?database=ce", "esc@ped-S3cret",
       "sqlserver"},
      {"URL password holding / and ?", "client", "sqlserver://sa:sl4sh/p4th?qu3ry@HOST?database=ce", "sl4sh/p4th?qu3ry",
       "sqlserver"},
      {"URL query password", "client", "sqlserver://sa@HOST?database=ce&password=query-pa55word", "query-pa55word",
       "sqlserver"},
      {"quoted value holding ;", "client", "server=HOST;user id=sa;password=\"Se;cretTail-q\";database=ce",
       "Se;cretTail-q", "sqlserver"},
      {"quoted value holding a doubled quote", "client", "server=HOST;uid=sa;pwd=\"dq\"\"uote-S3cret\"",
       "dq\"uote-S3cret", "sqlserver"},
      {"braced value holding ; and }", "client", "odbc:server=HOST;uid=sa;pwd={br;ace}}d-S3cret}", "br;ace}d-S3cret",
       "sqlserver"},
      {"ODBC braced password", "client", "Driver=SQLite3;Database=DBFILE;PWD={odbc;br4ced}", "odbc;br4ced", "odbc"},
      {"ODBC plain password", "client", "Driver=SQLite3;Database=DBFILE;Password = plain-0dbc-pw ", "plain-0dbc-pw",
       "odbc"},
      {"task's upload URL user info", "task", "http://up:upl0ad-S3cret@HOST/put", "upl0ad-S3cret"},
  };
  return forms;
}

// The texts that must not show for a form: the secret and each run of five or
// more letters, digits and dashes in it (what a masker that cut the value at
// the wrong place would have left, as "****@ssw0rd" or "cretTail").
inline std::vector<std::string> mustNotShow(const SecretForm& f) {
  std::vector<std::string> out = {f.secret};
  std::string run;
  auto flush = [&] {
    if (run.size() >= 5 && run != f.secret) out.push_back(run);
    run.clear();
  };
  for (char c : f.secret) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') run += c;
    else flush();
  }
  flush();
  return out;
}

}  // namespace mavrel::testing

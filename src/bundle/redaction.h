#pragma once
// The one pass every member of a support bundle goes through before it is
// written, whatever produced it (the agent's own outputs are already masked;
// the journal, a status file or a ledger record written by an older version
// may not be).
//
// A secret is hidden in every form it may take in a member: as written, as
// JSON writes it inside a string, and each run of five or more of its letters,
// digits and dashes, so that a copy quoted, escaped or cut another way (a
// driver's error quoting half a connection string) still loses what identifies
// it. Then, as everywhere in the agent, URL user information is dropped and
// every http(s) URL loses its query (presigned signatures). Secrets shorter
// than 3 characters are left alone (core/redact.h).
#include <string>
#include <string_view>
#include <vector>

namespace mavrel::bundle {

class Redaction {
 public:
  // `secrets`: every credential text known (config::secretTexts of each
  // reading of the settings); empty texts are ignored.
  explicit Redaction(const std::vector<std::string>& secrets);

  std::string operator()(std::string_view text) const;

 private:
  std::vector<std::string> forms_;  // longest first, so a longer form is hidden whole
};

}  // namespace mavrel::bundle

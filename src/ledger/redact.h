#pragma once
// The task document as the ledger keeps it: every URL without its query
// string (signatures), and every value under a key that names a secret
// ("password", "secret", "token", "credential", "authorization", "pwd",
// "apikey", any case, anywhere in the key) replaced with "****". A body that
// is not JSON keeps only its URL redaction.
#include <string>
#include <string_view>

namespace mavrel::ledger {

std::string redactBody(std::string_view body);

}  // namespace mavrel::ledger

#pragma once
// What the ledger keeps of a task document (already redacted): at most
// kMaxStoredBody bytes of it, and a digest of the whole that tells a repeat
// of the task (the same document under its id) from another task sent under
// an id already used.
#include <string>
#include <string_view>

namespace mavrel::ledger {

// SHA-256 of the text, as 64 lower-case hex digits.
std::string digestOf(std::string_view text);

// The text itself when it fits; else its first part, cut on a UTF-8
// character boundary, and a note naming the whole's size and digest.
std::string cutBody(std::string_view text, std::string_view digest);

}  // namespace mavrel::ledger

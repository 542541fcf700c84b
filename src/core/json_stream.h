#pragma once
// Reading large task documents without holding them whole as JSON values.
// A parsed value costs several times its text (every number, key and object
// is a heap node), so a 32 MiB task kept whole would need hundreds of MiB.
// Here the parser hands over the elements of chosen arrays one at a time and
// forgets them, and can leave chosen members out entirely; the rest of the
// document is built as usual. The same rules as json::parse apply (depth
// limit, error texts), and duplicate keys keep their last value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/expected.h"
#include "core/json.h"

namespace mavrel::json {

// What to stream and what to leave out. `keys` are the member names from the
// top-level object down, in ASCII lower case; arrays in between add no name
// (so "order.items" is {"order", "items"}).
class Streaming {
 public:
  virtual ~Streaming() = default;
  // The list id under which the elements of the array at `keys` are handed
  // over, or -1 to keep the array. Only arrays that are members of an object
  // are asked.
  virtual int listAt(const std::vector<std::string>& /*keys*/) { return -1; }
  // One complete element of a streamed array. `instance` numbers the streamed
  // arrays in document order, `index` the element within its array. An error
  // stops the parse and becomes its result.
  virtual Error take(int list, size_t instance, size_t index, Json&& element) = 0;
  // True to leave the member at `keys` out of the result (it is still checked
  // as JSON).
  virtual bool leaveOut(const std::vector<std::string>& /*keys*/) { return false; }
};

// Parses `text`; each streamed array is replaced in the result by a marker
// that streamedInstance() recognises (no JSON text can produce one).
Expected<Json> parseStreaming(std::string_view text, Streaming& streaming);

// The instance number of a streamed array's marker; none for any other value.
std::optional<size_t> streamedInstance(const Json& v);

// The raw text of the value of member `key` of the top-level object of a
// valid document, chosen as field() would choose it (the exact name first,
// else the last name equal without regard to ASCII case; a repeated name
// keeps its last value); none when absent.
std::optional<std::string_view> rawMember(std::string_view text, std::string_view key);

// The JSON text without the blanks between its tokens (strings untouched).
std::string compact(std::string_view text);

// The steps of a scan over raw JSON text, for readers that must not build the
// document (rawMember above, the redaction of recorded task bodies). Indexes
// into `text`; none goes past its end, and text that is not JSON only ends a
// scan early, it never fails one.
//
// The index of the first character at or after `i` that is not a JSON blank
// (space, tab, line feed, carriage return).
size_t skipBlanks(std::string_view text, size_t i);
// With `i` at an opening quote: the index after its closing quote, escapes
// honoured; the end of the text when the string is not closed.
size_t endOfString(std::string_view text, size_t i);
// With `i` at the start of a value: the index after it (after the closing
// bracket of an array or object, brackets and quotes inside its strings
// ignored); the end of the text when it is not closed.
[[nodiscard]] size_t endOfValue(std::string_view text, size_t i);

}  // namespace mavrel::json

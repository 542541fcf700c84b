#pragma once
// JSON decoding the way the cloud's documents expect: keys are matched without
// regard to letter case (an exact match wins), unknown keys are ignored, an
// absent or null key leaves the field at its zero value, and an integer field
// refuses a fraction. Objects keep their key order.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace mavrel {

using Json = nlohmann::ordered_json;

namespace json {

// Deepest nesting of arrays and objects a document may have.
inline constexpr size_t kMaxDepth = 256;

// Parses a whole document; the error names the position. A document nested
// deeper than kMaxDepth is refused ("json: nesting exceeds 256 levels").
Expected<Json> parse(std::string_view text);

// The error of a document nested too deeply (compare with Error::is).
const Error& errTooDeep();
// errTooDeep() when arrays and objects nest deeper than kMaxDepth anywhere
// in the text, else none. One pass that builds nothing.
Error checkDepth(std::string_view text);

// The top-level scalar members of an object document ("id", "type"...),
// whatever the depth or validity of the rest; null when the text is not an
// object. Lets a refused document still be answered under its own id.
Json topLevelScalars(std::string_view text);

// The value under `key` in `obj` (exact key first, else the last key equal
// without regard to ASCII letter case), or null when absent. Null values count as absent.
const Json* field(const Json& obj, std::string_view key);

// Name of a JSON value's kind as used in decoding errors ("number", "string"...).
std::string kindName(const Json& v);

// Decodes fields of one object, keeping the first error. `where` names the
// record for messages ("Task", "Order.items[2]").
class Decoder {
 public:
  Decoder(const Json& obj, std::string where);

  // True when the document is an object (or null); an error otherwise.
  bool isObject() const { return obj_ != nullptr; }

  void text(std::string_view key, std::string& out);
  void text(std::string_view key, std::optional<std::string>& out);
  void int32(std::string_view key, int32_t& out);
  void int32(std::string_view key, std::optional<int32_t>& out);
  void int64(std::string_view key, int64_t& out);
  void int64(std::string_view key, std::optional<int64_t>& out);
  void number(std::string_view key, double& out);
  void number(std::string_view key, std::optional<double>& out);
  void boolean(std::string_view key, bool& out);
  void boolean(std::string_view key, std::optional<bool>& out);
  // The raw value's compact text, empty when absent or null.
  void raw(std::string_view key, std::string& out);
  // The value itself (null when absent), for nested records and lists.
  const Json* value(std::string_view key) const { return obj_ ? field(*obj_, key) : nullptr; }

  // Records a failure (only the first is kept).
  void fail(Error e);
  void typeError(std::string_view key, const Json& v, std::string_view want);
  const std::string& where() const { return where_; }
  Error error() const { return err_; }

 private:
  const Json* obj_;
  std::string where_;
  Error err_;
};

// Single-value decoders used by Decoder and by list decoding. They return an
// error naming `what` when the value does not fit.
Expected<std::string> asText(const Json& v, std::string_view what);
Expected<int64_t> asInt(const Json& v, std::string_view what, int64_t min, int64_t max, std::string_view type);
Expected<double> asNumber(const Json& v, std::string_view what);
Expected<bool> asBool(const Json& v, std::string_view what);

}  // namespace json
}  // namespace mavrel

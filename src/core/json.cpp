/*
 * Parses JSON text under a nesting limit and reads typed values out of it, with errors that name
 * the field. parse() rejects deep text by a linear scan before the library builds anything;
 * topLevelScalars() instead drops nested containers while reading. A Decoder wraps one object: its
 * typed methods look a key up through value(), convert it with asText, asInt, asNumber or asBool,
 * and leave the target untouched when the key is absent or the conversion fails. The first error
 * sticks and later reads do nothing, so a caller can read several fields and check once.
 */
#include "core/json.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace mavrel::json {
namespace {

// Folds only A to Z; other bytes, including those of UTF-8 sequences, must match exactly.
bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Error cannotDecode(std::string_view what, const Json& v, std::string_view type) {
  std::string shown = kindName(v);
  if (v.is_number()) shown += " " + v.dump();
  return Error::format("json: cannot unmarshal {} into field {} of type {}", shown, what, type);
}

std::string joinWhere(const std::string& where, std::string_view key) {
  // An empty where adds no leading point; "order" and "id" give "order.id".
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

// True when arrays and objects nest deeper than `limit` anywhere in the text.
// A linear scan that builds nothing, so that even a hostile depth costs no
// more than reading the text once.
bool nestsDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skipping the byte after a backslash keeps an escaped quote from ending the string, so
      // brackets inside strings are not counted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The guard on depth keeps a stray closing bracket from wrapping the unsigned count.
      --depth;
    }
  }
  return false;
}

}  // namespace

Expected<Json> parse(std::string_view text) {
  // Deep documents are refused before any value is built: every later step
  // (decoding, dumping `data` again) walks them recursively.
  if (nestsDeeperThan(text, kMaxDepth)) return errTooDeep();
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    // Re-parse with exceptions only to obtain the parser's position and reason.
    try {
      Json ignored = Json::parse(text.begin(), text.end());
      (void)ignored;
    } catch (const Json::exception& e) {
      std::string what = e.what();
      // what() starts with a bracketed id such as [json.exception.parse_error.101]; its underscore
      // does not match, so the cut leaves "parse error at ...".
      auto pos = what.find("parse error");
      return Error::msg("json: " + (pos == std::string::npos ? what : what.substr(pos)));
    }
    return Error::msg("json: invalid document");
  }
  return j;
}

Error checkDepth(std::string_view text) { return nestsDeeperThan(text, kMaxDepth) ? errTooDeep() : Error(); }

// One shared node, so callers can recognise this error with Error::is, which compares nodes.
const Error& errTooDeep() {
  static const Error e = Error::format("json: nesting exceeds {} levels", kMaxDepth);
  return e;
}

Json topLevelScalars(std::string_view text) {
  // Containers below the top are dropped as they are read: nothing deep is built.
  Json::parser_callback_t keepTop = [](int depth, Json::parse_event_t event, Json&) {
    bool container = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The outermost object starts at depth 0 and is kept; a container directly inside it starts at
    // depth 1 and is dropped.
    return !(container && depth >= 1);
  };
  Json j = Json::parse(text.begin(), text.end(), keepTop, /*allow_exceptions=*/false);
  // nullptr becomes a JSON null, which the caller gets for broken text and for a top level that is
  // not an object.
  if (j.is_discarded() || !j.is_object()) return nullptr;
  // The parser leaves a dropped member of the outermost object as a marker.
  Json out = Json::object();
  for (auto& [k, v] : j.items())
    if (!v.is_discarded()) out[k] = std::move(v);
  return out;
}

// An exact match wins at once; otherwise the last key equal but for ASCII case is used, so with
// "ID" and then "Id" present, a lookup of "id" yields the second. A null value reads as absent,
// even when another case variant holds something.
const Json* field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == key) {
      found = &it.value();
      break;
    }
    if (equalFoldAscii(it.key(), key)) found = &it.value();
  }
  if (found && found->is_null()) return nullptr;
  return found;
}

std::string kindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

Expected<std::string> asText(const Json& v, std::string_view what) {
  if (!v.is_string()) return cannotDecode(what, v, "string");
  return v.get<std::string>();
}

// The parser stores non-negative integers as unsigned and negative ones as signed, hence two
// branches. 2147483648 read as int32 exceeds max and falls through to the error, as does 3.0,
// which is a float.
Expected<int64_t> asInt(const Json& v, std::string_view what, int64_t min, int64_t max, std::string_view type) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t x = v.get<int64_t>();
    if (x >= min && x <= max) return x;
  } else if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    // max must not be negative, as the cast would turn it into a huge bound.
    if (x <= static_cast<uint64_t>(max)) return static_cast<int64_t>(x);
  }
  return cannotDecode(what, v, type);
}

// Integers are accepted too; one beyond 2^53 may lose its low digits in the double.
Expected<double> asNumber(const Json& v, std::string_view what) {
  if (!v.is_number()) return cannotDecode(what, v, "float64");
  return v.get<double>();
}

Expected<bool> asBool(const Json& v, std::string_view what) {
  if (!v.is_boolean()) return cannotDecode(what, v, "bool");
  return v.get<bool>();
}

// Keeps a pointer to obj, so the object must outlive the decoder. A null leaves obj_ null without
// an error; other kinds that are not objects record one at once.
Decoder::Decoder(const Json& obj, std::string where) : obj_(nullptr), where_(std::move(where)) {
  if (obj.is_object()) obj_ = &obj;
  else if (!obj.is_null()) err_ = Error::format("json: cannot unmarshal {} into {} of type object", kindName(obj), where_);
}

void Decoder::fail(Error e) {
  if (err_.ok()) err_ = std::move(e);
}

void Decoder::typeError(std::string_view key, const Json& v, std::string_view want) {
  fail(cannotDecode(joinWhere(where_, key), v, want));
}

// convert must return an Expected whose value can be moved into out; it gets the bare key, and the
// lambdas below add where_ to it.
template <typename T, typename F>
static void decodeInto(Decoder& d, std::string_view key, T& out, F convert) {
  if (d.error().failed()) return;
  const Json* v = d.value(key);
  if (!v) return;
  auto r = convert(*v, key);
  if (!r) d.fail(r.error());
  else out = std::move(r.value());
}

void Decoder::text(std::string_view key, std::string& out) {
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) { return asText(v, joinWhere(where_, k)); });
}
void Decoder::text(std::string_view key, std::optional<std::string>& out) {
  // The named return type lets both returns, an error and a value, convert to one Expected.
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) -> Expected<std::optional<std::string>> {
    auto r = asText(v, joinWhere(where_, k));
    if (!r) return r.error();
    return std::optional<std::string>(std::move(r.value()));
  });
}

void Decoder::int32(std::string_view key, int32_t& out) {
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) -> Expected<int32_t> {
    auto r = asInt(v, joinWhere(where_, k), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "int32");
    if (!r) return r.error();
    // asInt has already checked the range, so the narrowing cast keeps the value.
    return static_cast<int32_t>(*r);
  });
}
void Decoder::int32(std::string_view key, std::optional<int32_t>& out) {
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) -> Expected<std::optional<int32_t>> {
    auto r = asInt(v, joinWhere(where_, k), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "int32");
    if (!r) return r.error();
    return std::optional<int32_t>(static_cast<int32_t>(*r));
  });
}
void Decoder::int64(std::string_view key, int64_t& out) {
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) {
    return asInt(v, joinWhere(where_, k), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "int64");
  });
}
void Decoder::int64(std::string_view key, std::optional<int64_t>& out) {
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) -> Expected<std::optional<int64_t>> {
    auto r = asInt(v, joinWhere(where_, k), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "int64");
    if (!r) return r.error();
    return std::optional<int64_t>(*r);
  });
}
void Decoder::number(std::string_view key, double& out) {
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) { return asNumber(v, joinWhere(where_, k)); });
}
void Decoder::number(std::string_view key, std::optional<double>& out) {
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) -> Expected<std::optional<double>> {
    auto r = asNumber(v, joinWhere(where_, k));
    if (!r) return r.error();
    return std::optional<double>(*r);
  });
}
void Decoder::boolean(std::string_view key, bool& out) {
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) { return asBool(v, joinWhere(where_, k)); });
}
void Decoder::boolean(std::string_view key, std::optional<bool>& out) {
  decodeInto(*this, key, out, [&](const Json& v, std::string_view k) -> Expected<std::optional<bool>> {
    auto r = asBool(v, joinWhere(where_, k));
    if (!r) return r.error();
    return std::optional<bool>(*r);
  });
}
// Hands the value back as JSON text written anew by dump(), so spacing may differ from the source
// and a string keeps its quotes.
void Decoder::raw(std::string_view key, std::string& out) {
  if (err_.failed()) return;
  if (const Json* v = value(key)) out = v->dump();
}

}  // namespace mavrel::json

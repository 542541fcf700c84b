/*
 * Turns parser events into a document tree while passing the elements of chosen arrays to a
 * Streaming as soon as each is complete. parseStreaming() checks the nesting first, then lets a
 * Builder react to each event: a stack of open containers says where the next value goes, and a
 * path of lower-case member names is what the Streaming is asked about. The remaining scanners
 * work on the raw text by index, and rawMember() chains them to walk the members of the top-level
 * object.
 */
#include "core/json_stream.h"

#include <algorithm>

namespace mavrel::json {
namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Builds the value like nlohmann's own DOM parser does, except for the
// streamed arrays and the members left out.
class Builder {
 public:
  explicit Builder(Streaming& s) : streaming_(s) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
  bool string(std::string& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return scalar(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& k) {
    if (skipping_) return true;
    Frame& f = frames_.back();
    // A sibling replaces the name before it: in {"Order":{"id":1,"items":[]}} the path goes from
    // {"order"} to {"order", "id"} and then to {"order", "items"}.
    if (f.hasKey) path_.pop_back();
    path_.push_back(lowerAscii(k));
    f.hasKey = true;
    f.key = std::move(k);
    // Asked once per key; the scalar() or open() that follows uses up the answer.
    leaveNext_ = streaming_.leaveOut(path_);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    std::string what = e.what();
    // nlohmann's messages start with a bracketed id such as "[json.exception.parse_error.101]".
    // The blank in the search text skips that id, so the cut falls before the readable part; a
    // message without these words is kept whole.
    auto pos = what.find("parse error");
    error_ = Error::msg("json: " + (pos == std::string::npos ? what : what.substr(pos)));
    return false;
  }

  Json result() { return std::move(root_); }
  const Error& error() const { return error_; }

 private:
  struct Frame {
    // Points into the tree under root_. It stays valid because only the innermost open container
    // gains members, so no enclosing one reallocates while a child is open.
    Json* value = nullptr;
    bool hasKey = false;  // objects: a member is under way
    std::string key;      // its name as written
    int list = -1;        // arrays: the stream id, -1 when kept
    size_t instance = 0;
    size_t count = 0;
  };

  // Where the next value of the open container goes; null at the top.
  Json* slot() {
    if (frames_.empty()) return &root_;
    Frame& f = frames_.back();
    // A repeated key finds its existing member here and the caller assigns over it, so the last
    // value wins.
    if (f.value->is_object()) return &(*f.value)[f.key];
    f.value->push_back(nullptr);
    return &f.value->back();
  }

  bool streamedParent() const { return !frames_.empty() && frames_.back().list >= 0; }

  // Hands a complete element of the streamed array on top to the stream.
  bool hand(Json&& element) {
    Frame& f = frames_.back();
    // The index starts at 0 in each streamed array. Returning false makes sax_parse stop, with the
    // stream's error already stored.
    if (Error e = streaming_.take(f.list, f.instance, f.count++, std::move(element)); e.failed()) {
      error_ = std::move(e);
      return false;
    }
    return true;
  }

  bool scalar(Json v) {
    if (skipping_) return true;
    if (leaveNext_) {
      leaveNext_ = false;
      return true;
    }
    if (streamedParent()) return hand(std::move(v));
    *slot() = std::move(v);
    return true;
  }

  bool open(Json v) {
    if (skipping_) {
      ++skipping_;
      return true;
    }
    if (leaveNext_) {
      leaveNext_ = false;
      // The container itself is level 1: for a left-out [[1],2] the count runs 1, 2, 1, 0, and
      // building resumes after the last bracket.
      skipping_ = 1;
      return true;
    }
    int list = -1;
    // An array directly inside another array would share the outer one's path, so only members of
    // an object are offered for streaming.
    if (v.is_array() && !frames_.empty() && frames_.back().value->is_object())
      list = streaming_.listAt(path_);
    Json* at = slot();
    *at = std::move(v);
    Frame f;
    f.value = at;
    if (list >= 0) {
      f.list = list;
      // Numbered on opening, so a streamed array inside an element of another gets the higher
      // number: outer 0, inner 1.
      f.instance = instances_++;
    }
    frames_.push_back(std::move(f));
    return true;
  }

  bool close() {
    if (skipping_) {
      --skipping_;
      return true;
    }
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // An object closed without a key has put nothing on the path, so there is nothing to take off.
    if (f.hasKey) path_.pop_back();
    // The elements are gone by now, so an empty binary value takes the array's place, with the
    // instance number as its subtype. If the array lies within a streamed element, this marker
    // travels with that element to take().
    if (f.list >= 0) *f.value = Json::binary({}, f.instance);
    if (!streamedParent()) return true;
    // The element was built in place as the array's only member; it leaves now.
    Json element = std::move(*f.value);
    frames_.back().value->erase(frames_.back().value->size() - 1);
    return hand(std::move(element));
  }

  Streaming& streaming_;
  Json root_;
  std::vector<Frame> frames_;
  std::vector<std::string> path_;
  size_t instances_ = 0;
  size_t skipping_ = 0;  // depth inside a member left out
  bool leaveNext_ = false;
  Error error_;
};

}  // namespace

// Both kinds of bracket share one depth count, which is enough where brackets match. In
// {"a":"}"},1 the quoted brace is jumped over by endOfString(), and the result from index 0 is 9,
// just past the object. A bare scalar ends before its delimiter.
size_t endOfValue(std::string_view t, size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return endOfString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    size_t depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = endOfString(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' && t[i] != '\n' &&
         t[i] != '\r')
    ++i;
  return i;
}

size_t skipBlanks(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

size_t endOfString(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    // Skipping the character after a backslash keeps \" from ending the string, while the quote
    // after an escaped backslash still does.
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return t.size();
}

Expected<Json> parseStreaming(std::string_view text, Streaming& streaming) {
  // Runs before the parser, so no element of a document nested too deeply reaches take(). A syntax
  // error is found only on the way: elements before it have already been handed over when the
  // parse fails.
  if (Error deep = checkDepth(text); deep.failed()) return deep;
  Builder b(streaming);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &b);
  if (!ok) return b.error().failed() ? b.error() : Error::msg("json: invalid document");
  return b.result();
}

std::optional<size_t> streamedInstance(const Json& v) {
  if (!v.is_binary() || !v.get_binary().has_subtype()) return std::nullopt;
  return static_cast<size_t>(v.get_binary().subtype());
}

// The result is a view into `text`, which must outlive it.
std::optional<std::string_view> rawMember(std::string_view text, std::string_view key) {
  // Names in order of first appearance, each with its last value, as the
  // parsed object keeps them.
  struct Member {
    std::string name;
    std::string_view value;
  };
  std::vector<Member> members;
  size_t i = skipBlanks(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  i = skipBlanks(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    const size_t keyEnd = endOfString(text, i);
    std::string_view token = text.substr(i, keyEnd - i);
    std::string name;
    if (token.find('\\') == std::string_view::npos) {
      name = std::string(token.substr(1, token.size() - 2));
    } else {
      Json decoded = Json::parse(token.begin(), token.end(), nullptr, /*allow_exceptions=*/false);
      if (decoded.is_string()) name = decoded.get<std::string>();
    }
    i = skipBlanks(text, keyEnd);
    if (i < text.size() && text[i] == ':') ++i;
    i = skipBlanks(text, i);
    const size_t start = i;
    i = endOfValue(text, i);
    std::string_view value = text.substr(start, i - start);
    // Only names equal to `key` but for case matter.
    if (name.size() == key.size() && lowerAscii(name) == lowerAscii(key)) {
      auto same = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
      if (same != members.end()) same->value = value;
      else members.push_back({std::move(name), value});
    }
    i = skipBlanks(text, i);
    if (i < text.size() && text[i] == ',') i = skipBlanks(text, i + 1);
  }
  for (const Member& m : members)
    if (m.name == key) return m.value;
  // With no exact match the last distinct name wins, not the last occurrence: for key "id" in
  // {"ID":1,"Id":2,"ID":3} the list is ID=3, Id=2, and the result is 2.
  if (members.empty()) return std::nullopt;
  return members.back().value;
}

std::string compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      // Copies an escaped character along with its backslash, so that \" does not end the string.
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == '"') inString = false;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
      if (c == '"') inString = true;
    }
  }
  return out;
}

}  // namespace mavrel::json

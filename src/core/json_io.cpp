/*
 * Writes JSON trees out as text and turns request bodies into JSON trees, from which record
 * members are then filled. Writing recurses through writeValue, and strings and keys go through
 * writeString. Reading goes from the size check through UTF-8 repair to PlainBodyReader, and only
 * a body that reader gives up on reaches nlohmann's parser. The writer, the validity check and the
 * repair share utf8SequenceLength, so they agree on which bytes are stray. JsonFields then looks
 * members up in a finished tree it does not own and gathers type mismatches in one flag, so one
 * bad member does not stop the others.
 */
#include "core/json_io.h"

#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <sstream>

namespace tarnwick {

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when the byte there starts none
// (overlong forms, surrogates and code points above U+10FFFF are not valid).
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto continuation = [&](size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 are left out because they could only encode code points below U+0080,
  // which take a single byte.
  if (c >= 0xC2 && c <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!continuation(i + 1) || !continuation(i + 2)) return 0;
    // The second byte decides the edge cases: E0 9F BF would spell U+07FF, which fits in two
    // bytes, and ED A0 80 would spell the surrogate U+D800.
    unsigned char c1 = byte(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
    // F0 8F BF BF would spell U+FFFF, which fits in three bytes, and F4 90 80 80 would spell
    // U+110000, one past the last code point.
    unsigned char c1 = byte(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Bytes that a string cannot hold as they are, one table lookup each: a data file is written
// byte by byte through here.
constexpr auto careTable = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    // Every byte from 0x80 up is marked, so a multi-byte character always leaves the fast path and
    // has its sequence checked.
    table[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
  }
  return table;
}();

bool needsCare(unsigned char c) { return careTable[c]; }

void writeString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Plain runs go out in one piece: most stored text is ASCII without special characters.
    size_t run = i;
    while (run < s.size() && !needsCare(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t length = utf8SequenceLength(s, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. The length test comes first because it proves
    // that the two bytes after the lead exist.
    if (length == 3 && c == 0xE2 && s[i + 1] == '\x80' &&
        (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
      continue;
    }
    if (length > 1) {
      out.append(s.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      }
    }
    ++i;
  }
  out += '"';
}

// `depth` is the level of the line the value starts on: members go one level deeper, and the
// closing bracket returns to `depth`. With indent 2, {"a":[1]} puts "a" after 2 spaces, 1 after 4,
// the ] after 2 and the } after none.
void writeValue(std::string& out, const orderedJson& value, int indent, int depth) {
  auto newline = [&](int level) {
    if (indent == 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * level), ' ');
  };
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        writeString(out, it.key());
        out += indent == 0 ? ":" : ": ";
        writeValue(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        writeValue(out, element, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      return;
    default:
      out += value.dump();  // numbers, booleans and null are plain ASCII
  }
}

bool keysEqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for negative values other than EOF, which a plain
    // char above 0x7F can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) { writeString(out, text); }

bool isValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t length = utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string withValidUTF8(std::string_view text) {
  std::string out;
  // A lower bound only: each replaced byte grows to three, so text with stray bytes may still
  // reallocate.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // ASCII runs go out in one piece: a data file is mostly ASCII.
    size_t run = i;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.data() + i, length);
    i += length;
  }
  return out;
}

std::string encodeJSON(const orderedJson& value, int indent) {
  std::string out;
  writeValue(out, value, indent, 0);
  return out;
}

orderedJson mapJSON(const AnswerMap& map) {
  orderedJson object = orderedJson::object();
  // The map iterates in ascending key order and orderedJson keeps insertion order, which is what
  // makes the answer sorted.
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

// --- Plain request bodies

namespace {

// Reads the bodies of `readPlainBody`'s shape, giving up (nothing) at anything else.
class PlainBodyReader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader.
  explicit PlainBodyReader(std::string_view text) : in_(text) {}

  std::optional<orderedJson> read() {
    skipSpace();
    if (!take('{')) return std::nullopt;
    orderedJson object = orderedJson::object();
    skipSpace();
    if (take('}')) return object;
    for (;;) {
      std::optional<std::string> key = plainKey();
      skipSpace();
      // A repeated key gives up rather than choosing a winner. The test of `key` must stay first,
      // since the last test dereferences it.
      if (!key || !take(':') || object.contains(*key)) return std::nullopt;
      skipSpace();
      std::optional<orderedJson> value = member();
      if (!value) return std::nullopt;
      object[*key] = std::move(*value);
      skipSpace();
      if (take('}')) return object;
      if (!take(',')) return std::nullopt;
      // After a comma the loop goes back to plainKey, which insists on a quote, so {"a":1,} is
      // refused.
      skipSpace();
    }
  }

 private:
  // Moves on only when the character matches, so callers can try one alternative after another
  // from the same position.
  bool take(char c) {
    if (at_ >= in_.size() || in_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool takeWord(std::string_view word) {
    if (in_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  void skipSpace() {
    while (at_ < in_.size() &&
           (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r'))
      ++at_;
  }

  // The first character picks the reader. A nested object matches none of the cases and ends in
  // integer(), which finds no digits and gives up.
  std::optional<orderedJson> member() {
    if (at_ >= in_.size()) return std::nullopt;
    char c = in_[at_];
    if (c == '"') {
      std::optional<std::string> text = string();
      if (!text) return std::nullopt;
      return orderedJson(std::move(*text));
    }
    if (c == '[') return integers();
    if (takeWord("true")) return orderedJson(true);
    if (takeWord("false")) return orderedJson(false);
    if (takeWord("null")) return orderedJson(nullptr);
    return integer();
  }

  // A key of plain text: no escapes.
  std::optional<std::string> plainKey() {
    if (!take('"')) return std::nullopt;
    size_t start = at_;
    while (at_ < in_.size() && in_[at_] != '"') {
      unsigned char c = static_cast<unsigned char>(in_[at_]);
      if (c < 0x20 || c == '\\') return std::nullopt;
      ++at_;
    }
    if (at_ >= in_.size()) return std::nullopt;
    // The post-increment yields the position of the closing quote for the length, then steps past
    // it: for {"ab":1}, start is 2, the quote is at 4, the key has 2 characters and reading
    // resumes at 5.
    return std::string(in_.substr(start, at_++ - start));
  }

  // A string whose escapes are all of one character; runs without any are copied whole.
  std::optional<std::string> string() {
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      // Bytes from 0x80 up count as part of a run and are copied unchecked, which is why the body
      // must already be valid UTF-8.
      size_t run = at_;
      while (run < in_.size() && !stopsString(static_cast<unsigned char>(in_[run]))) ++run;
      out.append(in_.data() + at_, run - at_);
      at_ = run;
      if (at_ >= in_.size()) return std::nullopt;
      char c = in_[at_++];
      if (c == '"') return out;
      if (c != '\\' || at_ >= in_.size()) return std::nullopt;  // a control character
      switch (in_[at_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        default:
          return std::nullopt;  // \u, or no escape at all
      }
    }
  }
  static bool stopsString(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

  // An integer as the JSON grammar writes one, held as nlohmann holds it: unsigned when it is
  // not negative, signed when it is; none that would need a fraction or exponent or more bits.
  std::optional<orderedJson> integer() {
    bool negative = take('-');
    size_t start = at_;
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
    std::string_view digits = in_.substr(start, at_ - start);
    // Refuses a lone minus sign and leading zeros such as 01, while a single 0 passes.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    if (at_ < in_.size() && (in_[at_] == '.' || in_[at_] == 'e' || in_[at_] == 'E'))
      return std::nullopt;
    uint64_t value = 0;
    // Digits are read as an unsigned magnitude, so 18446744073709551615 still fits and one more
    // reports out of range and gives up.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!negative) return orderedJson(value);
    if (value > uint64_t{1} << 63) return std::nullopt;
    // The magnitude 9223372036854775808 has no positive int64_t to negate, so INT64_MIN is
    // returned directly; smaller ones are negated as usual.
    return orderedJson(value == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(value));
  }

  std::optional<orderedJson> integers() {
    ++at_;  // the opening bracket
    orderedJson list = orderedJson::array();
    skipSpace();
    if (take(']')) return list;
    for (;;) {
      // One element that is not a plain integer, a string or a nested list for instance, gives up
      // the whole body, not just this list.
      std::optional<orderedJson> value = integer();
      if (!value) return std::nullopt;
      list.push_back(std::move(*value));
      skipSpace();
      if (take(']')) return list;
      if (!take(',')) return std::nullopt;
      skipSpace();
    }
  }

  std::string_view in_;
  size_t at_ = 0;
};

}  // namespace

std::optional<orderedJson> readPlainBody(std::string_view body) {
  return PlainBodyReader(body).read();
}

orderedJson parseFirstJSONValue(std::string_view body) {
  // Tested on the bytes as received, before the repair, which can make the text longer. A body of
  // exactly maxBodyBytes is still read.
  if (body.size() > maxBodyBytes) return nullptr;
  // Declared outside the branch because `body` may point into it until the end of the function.
  std::string repaired;
  if (!isValidUTF8(body)) {
    repaired = withValidUTF8(body);
    body = repaired;
  }
  if (std::optional<orderedJson> plain = readPlainBody(body)) return std::move(*plain);
  try {
    // Stream extraction stops after the first complete value, like a streaming decoder.
    std::istringstream stream{std::string(body)};
    orderedJson value;
    // nlohmann throws on malformed or empty input, and the handler below turns that into null.
    stream >> value;
    return value;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Null counts as an object without members, not as an error. Only the address is kept, so `value`
// must outlive this object.
JsonFields::JsonFields(const orderedJson& value) {
  if (value.is_object()) {
    object = &value;
  } else if (!value.is_null()) {
    typeError = true;
  }
}

const orderedJson* JsonFields::member(std::string_view key) const {
  if (!object) return nullptr;
  auto exact = object->find(std::string(key));
  if (exact != object->end()) return &exact.value();
  // Reached only without an exact match. When several keys differ only in case, the first in
  // member order wins.
  for (auto it = object->begin(); it != object->end(); ++it) {
    if (keysEqualIgnoringCase(it.key(), key)) return &it.value();
  }
  return nullptr;
}

bool readInteger(const orderedJson& value, int64_t& out) {
  // is_number_integer is also true for unsigned values, so these are excluded here and checked
  // against INT64_MAX below. On failure `out` keeps its value.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return true;
  }
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(n);
    return true;
  }
  return false;
}

void JsonFields::text(std::string_view key, std::string& out) {
  const orderedJson* value = member(key);
  if (!value || value->is_null()) return;
  if (value->is_string()) {
    out = value->get<std::string>();
  } else {
    typeError = true;
  }
}

void JsonFields::integer(std::string_view key, int64_t& out) {
  const orderedJson* value = member(key);
  if (!value || value->is_null()) return;
  if (!readInteger(*value, out)) typeError = true;
}

void JsonFields::boolean(std::string_view key, bool& out) {
  const orderedJson* value = member(key);
  if (!value || value->is_null()) return;
  if (value->is_boolean()) {
    out = value->get<bool>();
  } else {
    typeError = true;
  }
}

void JsonFields::integers(std::string_view key, std::vector<int64_t>& out) {
  const orderedJson* value = member(key);
  if (!value || value->is_null()) return;
  if (!value->is_array()) {
    typeError = true;
    return;
  }
  // An element of the wrong type stays 0, the others are still read.
  std::vector<int64_t> list;
  // Positions are kept: [1,"x",3] gives 1, 0, 3 and sets typeError, while a null element gives 0
  // without an error.
  for (const auto& element : *value) {
    int64_t n = 0;
    if (!element.is_null() && !readInteger(element, n)) typeError = true;
    list.push_back(n);
  }
  out = std::move(list);
}

void JsonFields::texts(std::string_view key, std::optional<std::vector<std::string>>& out) {
  const orderedJson* value = member(key);
  if (!value || value->is_null()) return;
  if (!value->is_array()) {
    typeError = true;
    return;
  }
  std::vector<std::string> list;
  for (const auto& element : *value) {
    std::string s;
    if (element.is_string()) {
      s = element.get<std::string>();
    } else if (!element.is_null()) {
      typeError = true;
    }
    list.push_back(std::move(s));
  }
  // An empty array sets `out` to an empty list, whereas a missing or null member leaves it as it
  // was, so a caller that starts with it unset can tell the two apart.
  out = std::move(list);
}

}  // namespace tarnwick

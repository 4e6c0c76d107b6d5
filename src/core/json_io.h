// JSON as Tarnwick speaks it: the writer shared by every answer and the data file,
// and the lenient reader of request bodies.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Every JSON value: objects keep their members in the order they were set, so records
// come out in declaration order.
using orderedJson = nlohmann::ordered_json;
// An answer map: its keys come out in ascending byte order whatever order they were set in.
using AnswerMap = std::map<std::string, orderedJson>;

orderedJson mapJSON(const AnswerMap& map);

// Encodes a value. Compact when `indent` is 0, otherwise indented by that many spaces
// per level with "[]" and "{}" kept on one line. Inside strings <, > and & become
// \u003c, \u003e and \u0026 and U+2028/U+2029 are escaped, so the text is safe inside
// HTML; each byte that is not part of valid UTF-8 is written as \ufffd.
std::string encodeJSON(const orderedJson& value, int indent = 0);

// Appends one string in the escaping of `encodeJSON`; for writers that skip the value tree.
void appendJSONString(std::string& out, std::string_view text);

// Bodies are read up to this many bytes; a longer one is cut there and so decodes as nothing.
inline constexpr size_t maxBodyBytes = 1 << 20;

// The first JSON value in `body` (trailing bytes are ignored), or null when there is none.
// Read leniently, as `withValidUTF8` says.
orderedJson parseFirstJSONValue(std::string_view body);

// The value of a body (valid UTF-8) of the shape the page sends, read without nlohmann's
// reader, which takes a long string a character at a time (a paste of 700 kB: 6 ms): one object
// whose keys have no escapes and whose members are strings without \u escapes, integers
// without fraction or exponent that fit in 64 bits, true, false, null or lists of such integers,
// each key once; what follows the object is not read. Nothing for any other body, which
// `parseFirstJSONValue` then gives to nlohmann: what this reads, nlohmann reads alike (the
// request-body fuzz target compares the two).
std::optional<orderedJson> readPlainBody(std::string_view body);

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD, the same rule
// `encodeJSON` writes by. Applied before decoding, so that one stray byte in a string costs
// that character only, not the whole document.
std::string withValidUTF8(std::string_view text);
// Whether `withValidUTF8` would leave the text as it is.
bool isValidUTF8(std::string_view text);

// Fills record members from a JSON object. Keys match without regard to letter case
// (an exact match wins). A value of the wrong type leaves the member untouched and sets
// `typeError`; null leaves it untouched without error. Integers accept JSON integers only.
struct JsonFields {
  const orderedJson* object = nullptr;  // null when the value is not an object
  bool typeError = false;

  explicit JsonFields(const orderedJson& value);

  const orderedJson* member(std::string_view key) const;
  void text(std::string_view key, std::string& out);
  void integer(std::string_view key, int64_t& out);
  void boolean(std::string_view key, bool& out);
  void integers(std::string_view key, std::vector<int64_t>& out);
  void texts(std::string_view key, std::optional<std::vector<std::string>>& out);

  // One record, left unset when the member is missing or null; `decodeOne(JsonFields&, T&)`
  // fills it.
  template <class T, class Decode>
  void record(std::string_view key, std::optional<T>& out, Decode decodeOne) {
    const orderedJson* value = member(key);
    if (!value || value->is_null()) return;
    if (!value->is_object()) {
      typeError = true;
      return;
    }
    T decoded{};
    JsonFields fields(*value);
    decodeOne(fields, decoded);
    typeError = typeError || fields.typeError;
    out = std::move(decoded);
  }

  // A list of records; `decodeOne(JsonFields&, T&)` fills each element.
  template <class List, class Decode>
  void records(std::string_view key, std::optional<List>& out, Decode decodeOne) {
    const orderedJson* value = member(key);
    if (!value || value->is_null()) return;
    if (!value->is_array()) {
      typeError = true;
      return;
    }
    List list;
    list.reserve(value->size());
    for (const auto& element : *value) {
      typename List::value_type record{};
      if (!element.is_null()) {
        JsonFields fields(element);
        decodeOne(fields, record);
        typeError = typeError || fields.typeError;
      }
      list.push_back(std::move(record));
    }
    out = std::move(list);
  }
};

bool readInteger(const orderedJson& value, int64_t& out);

}  // namespace tarnwick

/*
 * Appends records to the caller's string field by field, each copied plain or quoted as one test
 * decides.
 */
#include "core/csv.h"

#include "core/text.h"

namespace tarnwick {

bool csvNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  size_t length = 0;
  // An empty field has returned above, so there is a first character to decode.
  return isUnicodeSpace(decodeRune(field, 0, length));
}

void appendCSVField(std::string& out, std::string_view field) {
  if (!csvNeedsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    // The field a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendCSVRecord(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    appendCSVField(out, fields[i]);
  }
  // Written even when there are no fields, giving an empty line.
  out += '\n';
}

}  // namespace tarnwick

// The CSV dialect of every export: comma-separated, each record ended by a line feed, UTF-8
// without a byte-order mark.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// True when a field must be enclosed in double quotes: it holds a comma, a double quote, a
// carriage return or a line feed, it starts with Unicode white space, or it is exactly `\.`
// (which some database loaders read as the end of the data).
bool csvNeedsQuotes(std::string_view field);

// Appends one field, quoted when it needs it, with inner double quotes doubled. Carriage
// returns and line feeds inside a quoted field are kept as they are.
void appendCSVField(std::string& out, std::string_view field);

// Appends the fields separated by commas and a closing line feed.
void appendCSVRecord(std::string& out, const std::vector<std::string>& fields);

}  // namespace tarnwick

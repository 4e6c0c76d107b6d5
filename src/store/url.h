// URLs as the link store sees them: how a pasted line becomes a URL, when two URLs are the
// same link, and the host part. The parser is our own small RFC 3986 reader, strict where
// the rules of a valid backlink need it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace tarnwick {

struct ParsedURL {
  std::string Scheme;  // lower case
  bool HasAuthority = false;
  std::string Host;      // decoded host with its port as written ("example.com:8080")
  std::string Hostname;  // the host without port or IPv6 brackets
  std::string Path;      // decoded
  std::string RawQuery;  // as written, without "?"
};

// Nothing when the text is not a URL: control characters anywhere, a malformed percent
// escape, a character not allowed in a host name, a port that is not all digits, a scheme
// that starts wrongly.
std::optional<ParsedURL> parseURL(std::string_view text);

// Trims Unicode white space; empty stays empty; text without "://" gets "https://" in front.
std::string normalizeInputURL(std::string_view raw);

// The identity of a URL for every duplicate and equality test: lower-case scheme and host
// (with port), decoded path, "?" and the query as written when there is one, then one final
// "/" dropped. User info and fragment play no part. Unparsable text: lower-cased whole.
std::string dedupeKey(std::string_view url);
// The same for a URL already parsed.
std::string dedupeKey(const ParsedURL& url);

// The host part as written, with its port; "" when the URL does not parse.
std::string hostOf(std::string_view url);

}  // namespace tarnwick

// URL references as RFC 3986 splits and resolves them: a redirect's Location against the URL
// it came from, a link's href against the page it stands in. Every part keeps its bytes as
// written; nothing is decoded or normalised beyond the scheme's letter case.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

struct URLParts {
  std::string scheme;  // lower case; empty when the text has none
  bool hasAuthority = false;
  std::string authority;  // raw: user information and port included
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;
};

// Splits any text; a text without a well-formed scheme before its first ":" is relative.
URLParts splitURL(std::string_view text);

std::string joinURL(const URLParts& parts, bool withFragment = true);

// RFC 3986, 5.2.2, with the browser habit of reading "http:x" against an http base as
// relative (5.2.2's non-strict form). The fragment is the reference's own.
URLParts resolveReference(const URLParts& base, URLParts ref);

// The host of an authority: without user information, port and IPv6 brackets.
std::string_view hostOfAuthority(std::string_view authority);

}  // namespace tarnwick

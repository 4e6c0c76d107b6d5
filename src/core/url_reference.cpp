/*
 * Splits URL text into parts, puts the parts together again and resolves a reference against a
 * base. The split peels pieces off in a fixed order, each step working on what the one before
 * left, and flags record a delimiter whose part is empty. Resolution works on parts alone, merging
 * paths first and then removing dot segments; `joinURL` turns the result back into text.
 */
#include "core/url_reference.h"

#include "core/text.h"

namespace tarnwick {

namespace {

bool isSchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme before the first ":", when that colon comes before any "/", "?" or "#" and
// what precedes it is a well-formed scheme; otherwise the text is a relative reference.
std::string schemeOf(std::string_view text) {
  // Whichever delimiter comes first decides: "a/b:c" has no scheme, but "localhost:80" has the
  // scheme "localhost".
  size_t colon = text.find_first_of(":/?#");
  if (colon == std::string_view::npos || colon == 0 || text[colon] != ':') return "";
  if (!isSchemeStart(text[0])) return "";
  for (size_t i = 1; i < colon; ++i) {
    if (!isSchemeChar(text[i])) return "";
  }
  return std::string(text.substr(0, colon));
}

// RFC 3986, 5.2.4: "." and ".." segments are applied and dropped.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.remove_prefix(3);
    } else if (input.rfind("./", 0) == 0) {
      input.remove_prefix(2);
    } else if (input.rfind("/./", 0) == 0) {
      // Removes "/." and leaves the second slash to begin the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0 || input == "/..") {
      // Drops the last segment written: for "/a/b/../c" the output "/a/b" is cut to "/a" and "/c"
      // follows, giving "/a/c". With nothing written yet, ".." has no effect.
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      size_t cut = output.rfind('/');
      output.erase(cut == std::string::npos ? 0 : cut);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 so that a leading slash moves along with its segment.
      size_t next = input.find('/', 1);
      if (next == std::string_view::npos) next = input.size();
      output += input.substr(0, next);
      input.remove_prefix(next);
    }
  }
  return output;
}

std::string mergedPath(const URLParts& base, const std::string& reference) {
  if (base.hasAuthority && base.path.empty()) return "/" + reference;
  size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return reference;
  // The base's last segment is replaced: "/a/b" with "c" gives "/a/c".
  return base.path.substr(0, slash + 1) + reference;
}

}  // namespace

URLParts splitURL(std::string_view text) {
  URLParts parts;
  std::string scheme = schemeOf(text);
  if (!scheme.empty()) {
    parts.scheme = toLowerASCII(scheme);
    text.remove_prefix(scheme.size() + 1);
  }
  // The fragment goes first because it may contain "?", and the query next because it may contain
  // "/"; another order would cut "#a?b" in the wrong place.
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.hasFragment = true;
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (size_t question = text.find('?'); question != std::string_view::npos) {
    parts.hasQuery = true;
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (text.rfind("//", 0) == 0) {
    size_t pathStart = text.find('/', 2);
    if (pathStart == std::string_view::npos) pathStart = text.size();
    parts.hasAuthority = true;
    parts.authority = text.substr(2, pathStart - 2);
    text.remove_prefix(pathStart);
  }
  parts.path = text;
  return parts;
}

std::string joinURL(const URLParts& parts, bool withFragment) {
  std::string url;
  if (!parts.scheme.empty()) url += parts.scheme + ":";
  if (parts.hasAuthority) url += "//" + parts.authority;
  url += parts.path;
  if (parts.hasQuery) url += "?" + parts.query;
  if (withFragment && parts.hasFragment) url += "#" + parts.fragment;
  return url;
}

URLParts resolveReference(const URLParts& base, URLParts ref) {
  // Clearing an equal scheme sends "http:x" down the relative branch below.
  if (ref.scheme == base.scheme && !ref.hasAuthority) ref.scheme.clear();
  URLParts target;
  if (!ref.scheme.empty() || ref.hasAuthority) {
    target = ref;
    target.scheme = ref.scheme.empty() ? base.scheme : ref.scheme;
    target.path = removeDotSegments(ref.path);
  } else {
    target.scheme = base.scheme;
    target.hasAuthority = base.hasAuthority;
    target.authority = base.authority;
    if (ref.path.empty()) {
      target.path = base.path;
      // An empty path keeps the base's path, and its query too unless the reference has one; a
      // bare "?" counts and replaces it with an empty query.
      target.hasQuery = ref.hasQuery || base.hasQuery;
      target.query = ref.hasQuery ? ref.query : base.query;
    } else {
      target.path =
          removeDotSegments(ref.path.front() == '/' ? ref.path : mergedPath(base, ref.path));
      target.hasQuery = ref.hasQuery;
      target.query = ref.query;
    }
  }
  target.hasFragment = ref.hasFragment;
  target.fragment = ref.fragment;
  return target;
}

// The result is a view into `authority` and is valid only as long as that text.
std::string_view hostOfAuthority(std::string_view authority) {
  // The last "@" ends the user information, so an earlier one stays part of it.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return close == std::string_view::npos ? authority.substr(1) : authority.substr(1, close - 1);
  }
  // Without a colon `rfind` gives npos and the whole text is kept; "host:80" gives "host".
  return authority.substr(0, authority.rfind(':'));
}

}  // namespace tarnwick

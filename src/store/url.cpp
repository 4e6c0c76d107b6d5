/*
 * Splits link text into the parts of a URL and builds from them the key by which links are
 * compared. parseURL cuts pieces off one shrinking view in a fixed order: fragment, scheme, query,
 * authority, then what remains is the path. parseHostPort handles the authority once user info is
 * gone. dedupeKey and hostOf both start from parseURL, while normalizeInputURL is a separate text
 * step that none of them runs.
 */
#include "store/url.h"

#include <algorithm>

#include "core/text.h"

namespace tarnwick {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a host name may hold besides letters, digits and bytes above 0x7F.
bool allowedInHost(char c) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:[]<>\"%";
  return isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80 ||
         allowed.find(c) != std::string_view::npos;
}

bool allowedInUserInfo(char c) {
  static constexpr std::string_view allowed = "-._:~!$&'()*+,;=%@";
  return isAlpha(c) || isDigit(c) || allowed.find(c) != std::string_view::npos;
}

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isDigit(c); });
}

// Splits "host[:port]" or "[v6]:port"; checks every character and the port.
bool parseHostPort(std::string_view hostport, ParsedURL& url) {
  for (char c : hostport) {
    if (!allowedInHost(c)) return false;
  }
  std::string_view name = hostport;
  // Colons inside brackets belong to the address, so the port is looked for only after "]":
  // "[::1]:8080" gives the name "::1".
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':' || !allDigits(after.substr(1))) return false;
    }
    name = hostport.substr(1, close - 1);
  } else if (size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
    // An empty port passes, since allDigits is true for an empty view.
    if (!allDigits(hostport.substr(colon + 1))) return false;
    name = hostport.substr(0, colon);
  }
  auto decodedHost = percentDecode(hostport);
  auto decodedName = percentDecode(name);
  if (!decodedHost || !decodedName) return false;
  url.Host = *decodedHost;
  url.Hostname = *decodedName;
  return true;
}

}  // namespace

std::optional<ParsedURL> parseURL(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the test below without
    // this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  ParsedURL url;
  std::string_view rest = text;
  // The fragment goes first, so that a "?" or "/" inside it is not taken for a query or path. Its
  // escapes must still be well formed although the text is dropped.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!percentDecode(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }

  // Scheme: a letter, then letters, digits, "+", "-", "."; then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      // "example.com:8080" ends up here with the scheme "example.com" and the path "8080".
      url.Scheme = toLowerASCII(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.RawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (rest.substr(0, 2) == "//" && (!url.Scheme.empty() || rest.substr(0, 3) != "///")) {
    url.HasAuthority = true;
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!std::all_of(userinfo.begin(), userinfo.end(), allowedInUserInfo)) return std::nullopt;
      if (!percentDecode(userinfo)) return std::nullopt;
      authority = authority.substr(at + 1);
    }
    if (!parseHostPort(authority, url)) return std::nullopt;
  } else if (url.Scheme.empty()) {
    // A relative reference may not have a colon in its first segment.
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return std::nullopt;
  }

  auto path = percentDecode(rest);
  if (!path) return std::nullopt;
  url.Path = *path;
  return url;
}

std::string normalizeInputURL(std::string_view raw) {
  std::string trimmed = trimSpace(raw);
  if (trimmed.empty()) return "";
  if (trimmed.find("://") == std::string::npos) return "https://" + trimmed;
  return trimmed;
}

std::string dedupeKey(std::string_view text) {
  auto url = parseURL(text);
  if (!url) return toLowerUnicode(text);
  return dedupeKey(*url);
}

std::string dedupeKey(const ParsedURL& url) {
  std::string key = url.Scheme + "://" + toLowerUnicode(url.Host) + url.Path;
  if (!url.RawQuery.empty()) key += "?" + url.RawQuery;
  // This runs after the query is added, so "/?u=b/" loses the slash after "b" but keeps the one
  // before "?".
  if (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::string hostOf(std::string_view text) {
  auto url = parseURL(text);
  return url ? url->Host : "";
}

}  // namespace tarnwick

#include "store/url.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace tarnwick {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves percent escapes; nothing when one is malformed.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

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
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':' || !allDigits(after.substr(1))) return false;
    }
    name = hostport.substr(1, close - 1);
  } else if (size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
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
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  ParsedURL url;
  std::string_view rest = text;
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
  std::string key = url->Scheme + "://" + toLowerUnicode(url->Host) + url->Path;
  if (!url->RawQuery.empty()) key += "?" + url->RawQuery;
  if (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::string hostOf(std::string_view text) {
  auto url = parseURL(text);
  return url ? url->Host : "";
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t decodeRune(std::string_view s, size_t i, size_t& length) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  length = 1;
  if (c < 0x80) return c;
  int extra;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return 0xFFFD;
  }
  if (i + extra >= s.size()) return 0xFFFD;
  for (int k = 1; k <= extra; ++k) {
    unsigned char next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (next & 0x3F);
  }
  static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  length = static_cast<size_t>(extra) + 1;
  return cp;
}

std::string trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length;
    char32_t c = decodeRune(text, begin, length);
    if (!isUnicodeSpace(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    size_t length;
    char32_t c = decodeRune(text, start, length);
    if (start + length != end) {
      length = 1;
      start = end - 1;
      c = 0xFFFD;
    }
    if (!isUnicodeSpace(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string toLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// The C library's case tables of the "C.UTF-8" locale hold Unicode's simple case mapping for
// every code point. A locale object of our own leaves the process locale alone. Without that
// locale, letters outside ASCII keep their case.
char32_t lowerCodePoint(char32_t c) {
  static const locale_t unicodeLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (!unicodeLocale) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicodeLocale));
}

}  // namespace

std::string toLowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : text[i];
      ++i;
      continue;
    }
    size_t length;
    char32_t c = decodeRune(text, i, length);
    if (c == 0xFFFD && length == 1) {
      out += text[i];  // not UTF-8: kept, so that distinct bytes stay distinct
    } else {
      appendUTF8(out, lowerCodePoint(c));
    }
    i += length;
  }
  return out;
}

}  // namespace tarnwick

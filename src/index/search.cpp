#include "index/search.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/http_client.h"
#include "core/text.h"
#include "store/url.h"

namespace tarnwick {

namespace {

struct NamedReference {
  std::string_view name;
  char32_t first;
  char32_t second;  // 0 for references that stand for one code point
};

// Must stay sorted by `name` in byte order: `findReference` searches it by halves and would miss
// entries out of place.
constexpr NamedReference namedReferences[] = {
#include "index/html_entities.inc"
};

// The longest legacy name that HTML accepts without ";" ("AElig" and friends are shorter).
constexpr size_t longestNameWithoutSemicolon = 6;

const NamedReference* findReference(std::string_view name) {
  auto it = std::lower_bound(
      std::begin(namedReferences), std::end(namedReferences), name,
      [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  if (it == std::end(namedReferences) || it->name != name) return nullptr;
  return it;
}

// ASCII only, whatever the locale: a byte of a multi-byte character ends a reference name and is
// escaped in a query.
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// HTML reads numeric references to 0x80-0x9F as the Windows-1252 characters at those bytes.
constexpr char32_t windows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes the reference at text[0] == '&'. Returns the bytes consumed (0: not a reference).
size_t decodeOneReference(std::string_view text, std::string& out, HTMLContext context) {
  if (text.size() > 1 && text[1] == '#') {
    size_t i = 2;
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    size_t digitsStart = i;
    // Cannot wrap: the last step that still multiplies gives at most 0x10FFFF * 16 + 15. Digits
    // after that are consumed but leave the value alone.
    char32_t value = 0;
    for (; i < text.size(); ++i) {
      int digit = hex ? hexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
      if (digit < 0) break;
      // Past the last code point the value only needs to stay out of range.
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    // "&#" or "&#x" without a digit is no reference; the caller then copies the "&" as it stands.
    if (i == digitsStart) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    // "&#150;" gives 0x96, so entry 22, the en dash U+2013.
    if (value >= 0x80 && value <= 0x9F) {
      value = windows1252[value - 0x80];
    } else if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      value = 0xFFFD;
    }
    appendUTF8(out, value);
    return i;
  }

  size_t end = 1;
  while (end < text.size() && isAlnum(text[end])) ++end;
  bool semicolon = end < text.size() && text[end] == ';';
  // The ";" belongs to the looked-up name: "&amp;" is searched as "amp;" and consumes 1 + 4 bytes.
  std::string_view name = text.substr(1, end - 1 + (semicolon ? 1 : 0));
  if (name.empty()) return 0;
  if (const NamedReference* ref = findReference(name)) {
    if (context == HTMLContext::Attribute && !semicolon && end < text.size() && text[end] == '=')
      return 0;
    appendUTF8(out, ref->first);
    if (ref->second) appendUTF8(out, ref->second);
    return 1 + name.size();
  }
  // A legacy name may run straight into the text that follows ("&copy2024"), though not
  // inside an attribute value, where a letter or digit always follows it here.
  if (context == HTMLContext::Attribute) return 0;
  // The whole name has already failed, so shorter beginnings are tried, longest first. For
  // "&copy2024" these are "copy20", "copy2" and "copy"; the last matches, 5 bytes are consumed and
  // "2024" stays as text.
  size_t longest = std::min(name.size() - 1, longestNameWithoutSemicolon);
  for (size_t length = longest; length > 1; --length) {
    if (const NamedReference* ref = findReference(name.substr(0, length))) {
      appendUTF8(out, ref->first);
      if (ref->second) appendUTF8(out, ref->second);
      return 1 + length;
    }
  }
  return 0;
}

}  // namespace

// The lazy `.*?` ends an item at the first "</li>", and `(?s)` lets it run over line breaks.
const Pattern bAlgoRe("(?s)<li class=\"b_algo\".*?</li>");
const Pattern hrefRe("(?i)<a[^>]+href=\"([^\"]+)\"");

// Bytes are taken as unsigned so that `c >> 4` stays within 0 to 15 for bytes from 0x80 up; 0xC3
// becomes "%C3".
std::string formEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string searchQueryURL(const std::string& searchPage, const std::string& raw) {
  return searchPage + "?count=10&q=" + formEscape("\"" + raw + "\"");
}

// Decodes once: output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
std::string decodeHTMLReferences(std::string_view text, HTMLContext context) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      if (size_t used = decodeOneReference(text.substr(i), out, context)) {
        i += used;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

SearchAnswer readResultsPage(std::string_view page, const std::string& raw) {
  // The items are views into `page`, which must outlive them.
  std::vector<std::string_view> items = allMatches(bAlgoRe, page, 0);
  if (items.empty()) {
    // Without result items only the engine's own no-hit texts make the page readable.
    bool noHits = page.find("There are no results") != std::string_view::npos ||
                  page.find("No results found") != std::string_view::npos;
    return noHits ? SearchAnswer::NotIndexed : SearchAnswer::Unavailable;
  }
  std::string target = dedupeKey(raw);
  for (std::string_view item : items) {
    for (std::string_view href : allMatches(hrefRe, item, 1)) {
      if (dedupeKey(decodeHTMLReferences(href)) == target) return SearchAnswer::Indexed;
    }
  }
  return SearchAnswer::NotIndexed;
}

SearchAnswer searchIndexed(const Settings& settings, const std::string& raw) {
  return searchIndexedPaced(settings, raw, {}).Answer;
}

PacedSearch searchIndexedPaced(const Settings& settings, const std::string& raw,
                               const Pacing& pacing) {
  HeaderList headers = {{"User-Agent", browserUserAgent},
                        {"Accept-Language", searchAcceptLanguage}};
  HttpResult reply = httpGet(httpClient(settings.timeLimits.search, settings.network, pacing),
                             searchQueryURL(settings.searchURL, raw), headers, searchPageCap);
  if (reply.Hold) return {SearchAnswer::Unavailable, std::move(reply.Hold)};
  if (!reply.Responded || reply.Status != 200) return {SearchAnswer::Unavailable, std::nullopt};
  return {readResultsPage(reply.Body, raw), std::nullopt};
}

}  // namespace tarnwick

#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace tarnwick {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // An escape needs two digits after the "%", so "%4" at the end is malformed, as is "%G1".
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter "A". The result is a raw byte and need not be valid
    // UTF-8.
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return out;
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
  // Set before any check, so each early return below moves the caller on by exactly one byte.
  length = 1;
  if (c < 0x80) return c;
  int extra;
  char32_t cp;
  // C0 and C1 could only begin overlong forms, and bytes above F4 only values past U+10FFFF, so
  // neither is accepted as a lead byte.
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
  // The smallest value that needs each number of extra bytes. E0 80 80 decodes to 0, below 0x800,
  // and is refused as overlong; surrogates are refused as well.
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
    // Passes over continuation bytes (10xxxxxx) but spans no more than four bytes, the longest
    // UTF-8 form.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    size_t length;
    char32_t c = decodeRune(text, start, length);
    // The decoded character does not reach the end, so the last byte is a stray one, as in "a"
    // followed by 0x80. It counts as a non-space and stops the trimming.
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

namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

namespace {

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The byte of `part` by which the places where it may stand are looked for: one without letter
// case when there is one, since it has one form to look for; otherwise the letter that is
// rarest in English text, so that the search stops at few places that then fail.
size_t anchorOf(std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i) {
    if (!isASCIILetter(part[i])) return i;
  }
  static constexpr std::string_view byFrequency = "etaoinshrdlcumwfgypbvkjxqz";
  size_t anchor = 0;
  for (size_t i = 1; i < part.size(); ++i) {
    if (byFrequency.find(lowerASCII(part[i])) > byFrequency.find(lowerASCII(part[anchor])))
      anchor = i;
  }
  return anchor;
}

}  // namespace

size_t findIgnoringASCIICase(std::string_view text, std::string_view part, size_t from) {
  constexpr size_t none = std::string_view::npos;
  if (from > text.size() || part.size() > text.size() - from) return none;
  if (part.empty()) return from;
  // The anchor byte's places, in either case, are found with memchr, which reads many bytes at
  // a time; only those places are compared in full.
  const size_t anchor = anchorOf(part);
  const size_t first = from + anchor;                      // the first place the anchor may be
  const size_t last = text.size() - part.size() + anchor;  // and the last
  auto next = [&](char c, size_t at) -> size_t {
    if (at > last) return none;
    const void* found = std::memchr(text.data() + at, c, last - at + 1);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : none;
  };
  const char lower = lowerASCII(part[anchor]);
  const char upper = isASCIILetter(lower) ? static_cast<char>(lower - 'a' + 'A') : lower;
  size_t atLower = next(lower, first);
  size_t atUpper = upper == lower ? none : next(upper, first);
  while (atLower != none || atUpper != none) {
    const size_t at = std::min(atLower, atUpper);
    if (equalsIgnoringASCIICase(text.substr(at - anchor, part.size()), part)) return at - anchor;
    if (at == atLower) {
      atLower = next(lower, at + 1);
    } else {
      atUpper = next(upper, at + 1);
    }
  }
  return none;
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

// Code points first, first + step, ... (count of them) become themselves plus delta.
struct LowerRun {
  char32_t first;
  uint16_t count;
  uint8_t step;
  int32_t delta;
};

// The runs must be sorted by `first`, since `lowerCodePoint` searches them by halves.
constexpr LowerRun lowerRuns[] = {
#include "core/unicode_lower.inc"
};

}  // namespace

char32_t lowerCodePoint(char32_t c) {
  // Finds the first run that starts beyond `c`; the run just before it is the only one that can
  // contain `c`.
  const LowerRun* after =
      std::upper_bound(std::begin(lowerRuns), std::end(lowerRuns), c,
                       [](char32_t code, const LowerRun& run) { return code < run.first; });
  if (after == std::begin(lowerRuns)) return c;
  const LowerRun& run = *(after - 1);
  char32_t offset = c - run.first;
  // With first 0x100, step 2 and count 3, 0x104 is mapped (4 / 2 = 2, below 3), while 0x105 falls
  // between steps and 0x106 past the end.
  if (offset % run.step != 0 || offset / run.step >= run.count) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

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
    // A real U+FFFD in the text has length 3, so the length tells it from a bad byte.
    if (c == 0xFFFD && length == 1) {
      out += text[i];  // not UTF-8: kept, so that distinct bytes stay distinct
    } else {
      appendUTF8(out, lowerCodePoint(c));
    }
    i += length;
  }
  return out;
}

std::string trimASCIISpace(std::string_view text) { return std::string(trimmedASCIISpace(text)); }

std::string_view trimmedASCIISpace(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string collapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < text.size();) {
    size_t length;
    char32_t c = decodeRune(text, i, length);
    if (isUnicodeSpace(c)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing runs vanish: " a \t b " becomes "a b".
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string firstCharacters(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t seen = 0; end < text.size() && seen < count; ++seen) {
    size_t length;
    decodeRune(text, end, length);
    // Advancing by whole characters means `end` cannot fall inside one: one character of "éa" is
    // two bytes.
    end += length;
  }
  return std::string(text.substr(0, end));
}

}  // namespace tarnwick

// Small text helpers that several layers need, one copy of each: hex and percent decoding,
// UTF-8 reading and writing, white space, and letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The value of one hex digit, or -1.
int hexValue(char c);

// Resolves percent escapes; nothing when one is malformed.
std::optional<std::string> percentDecode(std::string_view s);

// White space as Unicode defines it (the ASCII six, U+0085, U+00A0 and the Z category).
bool isUnicodeSpace(char32_t c);
// The code point at `text[i]` and its length in bytes (U+FFFD, 1 for a bad byte).
char32_t decodeRune(std::string_view text, size_t i, size_t& length);
// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void appendUTF8(std::string& out, char32_t c);

// Without Unicode white space at either end.
std::string trimSpace(std::string_view text);
// Without spaces, tabs, carriage returns and line feeds at either end (header values).
std::string trimASCIISpace(std::string_view text);
// The same part of `text`, not copied.
std::string_view trimmedASCIISpace(std::string_view text);
// Each run of Unicode white space as one space, and none at either end.
std::string collapseSpace(std::string_view text);
// At most the first `count` characters (code points; a byte that is not UTF-8 counts as one),
// so that a cut never splits a character.
std::string firstCharacters(std::string_view text, size_t count);

std::string toLowerASCII(std::string_view text);
// Whether the texts are equal when ASCII letters are compared without their case.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
// Where `part` first stands in `text` at or after `from`, ASCII letters compared without their
// case, or npos; the text is read where it is, not copied.
size_t findIgnoringASCIICase(std::string_view text, std::string_view part, size_t from = 0);
inline bool containsIgnoringASCIICase(std::string_view text, std::string_view part) {
  return findIgnoringASCIICase(text, part) != std::string_view::npos;
}
// A code point in lower case by Unicode's simple case mapping; itself when it has none. The
// same table on every system (scripts/unicode-lower-table writes it).
char32_t lowerCodePoint(char32_t c);
// Lower case by Unicode's simple case mapping, one code point for one ("BÜCHER" becomes
// "bücher", "İ" becomes "i"). Bytes that are not valid UTF-8 are kept as they are.
std::string toLowerUnicode(std::string_view text);

}  // namespace tarnwick

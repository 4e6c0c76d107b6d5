#include "core/csv.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Quotes are needed for a comma, a double quote, a CR or LF, white space at the start (Unicode
// kinds too), and a field that is exactly \. and nothing more. Inner or trailing spaces need none.
TEST(CSV, QuotesExactlyTheFieldsThatNeedIt) {
  struct Case {
    const char* name;
    std::string field;
    std::string written;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"plain URL", "https://a.example/p?x=1&y=2", "https://a.example/p?x=1&y=2"},
      {"comma", "https://a.example/a,b", "\"https://a.example/a,b\""},
      {"double quote doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"lone double quote", "\"", "\"\"\"\""},
      {"carriage return kept", "a\rb", "\"a\rb\""},
      {"line feed kept", "a\nb", "\"a\nb\""},
      {"leading space", " x", "\" x\""},
      {"leading tab", "\tx", "\"\tx\""},
      {"leading no-break space", "\u00A0x", "\"\u00A0x\""},
      {"leading next line", "\u0085x", "\"\u0085x\""},
      {"leading ideographic space", "\u3000x", "\"\u3000x\""},
      {"leading line separator", "\u2028x", "\"\u2028x\""},
      {"inner space", "a b", "a b"},
      {"trailing space", "a ", "a "},
      {"leading letter outside ASCII", "\u00E9t\u00E9", "\u00E9t\u00E9"},
      {"stray byte that is not UTF-8", "\x85x", "\x85x"},
      {"backslash full stop", "\\.", "\"\\.\""},
      {"backslash full stop and more", "\\.x", "\\.x"},
      {"full stop", ".", "."},
      {"backslash", "\\", "\\"},
      {"apostrophe", "it's", "it's"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendCSVField(out, c.field);
    EXPECT_EQ(out, c.written) << c.name;
  }
}

// Empty fields stay as bare commas, so the first record's empty last field leaves a comma right
// before the line feed.
TEST(CSV, RecordsAreCommaSeparatedAndEndWithOneLineFeed) {
  std::string out;
  appendCSVRecord(out, {"a", "", "b,c", ""});
  appendCSVRecord(out, {"only"});
  EXPECT_EQ(out, "a,,\"b,c\",\nonly\n");
}

}  // namespace
}  // namespace tarnwick

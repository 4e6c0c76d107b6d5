#include "store/url.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace tarnwick {
namespace {

TEST(NormalizeInputURL, TrimsAndAddsHttpsOnlyWithoutSchemeMarker) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"example.com/page", "https://example.com/page"},
      {"  http://example.com/a \t", "http://example.com/a"},
      {"\xC2\xA0\xE3\x80\x80"
       "ftp://x.org\xE2\x80\x89",
       "ftp://x.org"},  // NBSP, ideographic, thin
      {"   ", ""},
      {"", ""},
      {"example.com/?next=http://other", "example.com/?next=http://other"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeInputURL(c.raw), c.want) << c.raw;
}

TEST(ParseURL, ValidityRules) {
  struct Case {
    const char* url;
    bool valid;
    const char* host;  // as written, with port
  } cases[] = {
      {"https://example.com/a/b?q=1#frag", true, "example.com"},
      {"http://Example.COM:8080/", true, "Example.COM:8080"},
      {"https://user:pa%20ss@host.org/x", true, "host.org"},
      {"https://[::1]:8797/api", true, "[::1]:8797"},
      {"https://example.com:/", true, "example.com:"},
      {"https://a.com/path with space", true, "a.com"},
      {"https://a.com/?q=%zz", true, "a.com"},  // the query is kept as written, never decoded
      {"https://exa mple.com/", false, ""},
      {"https://example.com https://other.com/", false, ""},
      {"https://example.com:80x/", false, ""},
      {"https://a:b:c/", false, ""},
      {"https://example.com/a%2", false, ""},
      {"https://example.com/%zz", false, ""},
      {"https://ex%zzample.com/", false, ""},
      {"https://example.com/a#%g1", false, ""},
      {"https://exam\x01ple.com/", false, ""},
      {"https://example.com/\x7f", false, ""},
      {"https://example.com/\t", false, ""},
      {"://example.com", false, ""},
      {"https://ex/ample.com", true, "ex"},
      {"https://bad\\host/", false, ""},
      {"https://us er@host/", false, ""},
  };
  for (const Case& c : cases) {
    auto url = parseURL(c.url);
    EXPECT_EQ(url.has_value(), c.valid) << c.url;
    if (url && c.valid) EXPECT_EQ(url->Host, c.host) << c.url;
  }
}

TEST(ParseURL, WithoutAuthorityHasNoHost) {
  for (const char* text : {"https:///path", "mailto:someone@example.com",
                           "example.com/?r=https://x.org", "https:example.com"}) {
    auto url = parseURL(text);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_TRUE(url->Hostname.empty()) << text;
  }
}

TEST(DedupeKey, IdentityOfALink) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"HTTPS://EXAMPLE.com/Path", "https://example.com/Path", true},
      {"https://example.com/a/", "https://example.com/a", true},
      {"https://example.com/a#one", "https://example.com/a#two", true},
      {"https://u:p@example.com/a", "https://example.com/a", true},
      {"https://example.com/%41", "https://example.com/A", true},
      {"https://example.com/", "https://example.com", true},
      {"https://example.com/a?x=1", "https://example.com/a?x=1#f", true},
      {"https://example.com/path", "https://example.com/PATH", false},
      {"http://example.com/a", "https://example.com/a", false},
      {"https://www.example.com/a", "https://example.com/a", false},
      {"https://example.com/a/?q=1", "https://example.com/a?q=1", false},
      {"https://example.com/a?q=1", "https://example.com/a?Q=1", false},
      {"https://example.com//", "https://example.com", false},  // only one "/" is dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dedupeKey(c.a) == dedupeKey(c.b), c.same) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(dedupeKey("https://Example.com:8080/A/?q=B"), "https://example.com:8080/A/?q=B");
  EXPECT_EQ(dedupeKey("HTTPS://Exa mple/"), "https://exa mple/");  // unparsable: lower-cased whole
}

TEST(DedupeKey, HostsAreOneWhateverTheirLetterCaseInAnyScript) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://BÜCHER.example/a", "https://bücher.example/a", true},
      {"https://ΑΘΗΝΑ.gr/", "https://αθηνα.gr", true},
      {"https://МИР.example", "https://мир.example", true},
      {"https://%C3%9C.example/", "https://ü.example/", true},  // escaped in the host
      {"https://Ü.example:8080/", "https://ü.example:8080/", true},
      {"https://Ü.example/Ü", "https://ü.example/ü", false},  // the path keeps its case
      {"https://Ü.example/", "https://u.example/", false},
      {"https://\xC3.example/", "https://ü.example/", false},  // a stray byte stays itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dedupeKey(c.a) == dedupeKey(c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(ToLowerUnicode, SimpleCaseMappingOneCodePointEach) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"ABC-xyz.09", "abc-xyz.09"},
      {"ÜÖÄ", "üöä"},
      {"İ", "i"},                      // dotted capital I: one code point, not two
      {"ẞ", "ß"},                      // capital sharp s
      {"\u212A", "k"},                 // Kelvin sign
      {"𐐀", "𐐨"},                      // Deseret, beyond the first plane
      {"ß", "ß"},                      // no capital: unchanged
      {"日本", "日本"},                // no case at all
      {"A\xFF-B\xC3", "a\xFF-b\xC3"},  // bytes that are not UTF-8 are kept
  };
  for (const Case& c : cases) EXPECT_EQ(toLowerUnicode(c.text), c.want) << c.text;
}

TEST(FindIgnoringASCIICase, FindsThePartInAnyLetterCaseWhereItStands) {
  constexpr size_t none = std::string_view::npos;
  struct Case {
    std::string_view text;
    std::string_view part;
    size_t from;
    size_t want;
  } cases[] = {
      {"<input TYPE=\"PASSWORD\">", "type=\"password\"", 0, 7},
      {"<input type=\"password\">", "TYPE=\"Password\"", 0, 7},
      {"Sign In", "sign in", 0, 0},
      {"sign i", "sign in", 0, none},  // runs past the end
      {"xLOG INx", "log in", 0, 1},
      {"log-in", "log in", 0, none},
      {"a Sign sign in", "sign in", 0, 7},      // a first candidate that fails
      {"SIGN sign SIGN IN", "sign in", 0, 10},  // candidates of both cases, in order
      {"noindex NOINDEX", "noindex", 1, 8},     // `from` skips the first
      {"noindex", "noindex", 7, none},
      {"abc", "", 3, 3},  // the empty part stands anywhere
      {"abc", "", 4, none},
      {"", "a", 0, none},
      {"/Login?next=/x", "/login", 0, 0},      // a first byte without case
      {"\xC3\x9C\xC3\xBC", "\xC3\xBC", 0, 2},  // other bytes only as they are
      {std::string_view("a\0b\0B", 5), std::string_view("\0b", 2), 2, 3},
      // Places are found by a byte inside the part; the match still starts where the part does.
      {"xx=1 a=b", "a=b", 0, 5},
      {"a=b a=b", "a=b", 1, 4},
      {"=b", "a=b", 0, none},  // the inner byte too near the start
      {"a=", "a=b", 0, none},  // and too near the end
      {"NoIndeX", "noindex", 0, 0},
      {"index noindex", "noindex", 0, 6},
      {"xnoindex", "noindex", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findIgnoringASCIICase(c.text, c.part, c.from), c.want)
        << "\"" << c.text << "\" / \"" << c.part << "\" from " << c.from;
  }
  EXPECT_TRUE(equalsIgnoringASCIICase("X-Robots-Tag", "x-robots-tag"));
  EXPECT_FALSE(equalsIgnoringASCIICase("X-Robots-Tag", "x-robots-tags"));
  EXPECT_FALSE(equalsIgnoringASCIICase("\xC3\x9C", "\xC3\xBC"));  // Ü and ü: not ASCII
}

TEST(HostOf, HostWithPortOrEmpty) {
  EXPECT_EQ(hostOf("https://Example.com:8080/a"), "Example.com:8080");
  EXPECT_EQ(hostOf("https://example.com"), "example.com");
  EXPECT_EQ(hostOf("https://exa mple.com/"), "");
  EXPECT_EQ(hostOf(""), "");
}

TEST(TrimSpace, UnicodeWhiteSpaceOnlyAtTheEnds) {
  EXPECT_EQ(trimSpace("\xE2\x80\xA8 a b \xC2\x85"), "a b");
  EXPECT_EQ(trimSpace("\xE2\x80\x8B"
                      "a"),
            "\xE2\x80\x8B"
            "a");                          // zero-width space is not white space
  EXPECT_EQ(trimSpace("a\xC3"), "a\xC3");  // a cut sequence stays
}

}  // namespace
}  // namespace tarnwick

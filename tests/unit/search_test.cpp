/*
 * Checks how a search engine's results page tells whether a URL is indexed. The small steps come
 * first: building the query address, decoding character references and reading a page into
 * Indexed, NotIndexed or Unavailable. The later tests run all of them together through
 * searchIndexed, against a loopback page that records the request. NotIndexed needs evidence of a
 * real results page; anything else counts as Unavailable, so a consent form is not taken for a
 * missing link.
 */
#include "index/search.h"

#include <gtest/gtest.h>

#include "core/http_client.h"
#include "loopback_servers.h"
#include "running_binary.h"

namespace tarnwick::testing {
namespace {

// The URL is put in double quotes before escaping, hence %22 at both ends. A space becomes "+",
// while "~" stays.
TEST(SearchQuery, FormEscapesTheQuotedURL) {
  EXPECT_EQ(searchQueryURL("https://search.invalid/search", "https://example.com/a b?x=1&y=~z"),
            "https://search.invalid/search?count=10&q="
            "%22https%3A%2F%2Fexample.com%2Fa+b%3Fx%3D1%26y%3D~z%22");
  // Escaping works byte by byte, so the two bytes of "é" give %C3%A9. A literal "+" becomes %2B,
  // which keeps it apart from an escaped space.
  EXPECT_EQ(formEscape("AZaz09-_.~ +/%\xC3\xA9"), "AZaz09-_.~+%2B%2F%25%C3%A9");
}

TEST(SearchQuery, DecodesHtmlCharacterReferences) {
  // Numbers that are no valid character (0, a surrogate, above 10FFFF) become U+FFFD. A number may
  // lack its ";", as "&#47" does, but with no digits the text stays as it is. In "&notit;" the
  // longest known name is "not", so "it;" is left over.
  const std::pair<const char*, const char*> cases[] = {
      {"a?x=1&amp;y=2", "a?x=1&y=2"},
      {"&AMP;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&#39;&#x2F;&#X2f;&#47", "'///"},
      {"&#128;&#x9F;", "\xE2\x82\xAC\xC5\xB8"},  // read as Windows-1252
      {"&#0;&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&amp&ampx&notit;", "&&x\xC2\xACit;"},  // legacy names need no ";"
      {"&acE;", "\xE2\x88\xBE\xCC\xB3"},       // two code points
      {"&unknown; & &; &#; &#x; &#xg", "&unknown; & &; &#; &#x; &#xg"},
      {"caf\xC3\xA9 &eacute;", "caf\xC3\xA9 \xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decodeHTMLReferences(in), out) << in;
}

// In a link's query, "&copy=2" is a parameter named copy, and decoding it would damage the
// address. With the ";" it is decoded even before "=", and "&lt" at the very end is decoded
// because nothing follows it.
TEST(SearchQuery, AttributeValuesKeepLegacyNamesBeforeEqualsOrAlphanumerics) {
  const std::pair<const char*, const char*> cases[] = {
      {"?a=1&copy=2", "?a=1&copy=2"},           {"?a=1&copy;=2", "?a=1\xC2\xA9=2"},
      {"&copy 2024", "\xC2\xA9 2024"},          {"&copy2024 &notit;", "&copy2024 &notit;"},
      {"?x=1&amp;y=2&#38;z&lt", "?x=1&y=2&z<"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(decodeHTMLReferences(in, HTMLContext::Attribute), out) << in;
}

// Wraps the text in the list item that marks one result; `inner` goes in unescaped.
std::string item(const std::string& inner) { return "<li class=\"b_algo\">" + inner + "</li>"; }

TEST(SearchQuery, ReadsResultsPages) {
  const std::string url = "https://Example.com/Post?a=1&b=2";
  // One foreign result is enough to make a page count as results, which separates NotIndexed from
  // Unavailable.
  const std::string unrelated = item("<h2><a href=\"https://other.example/\">x</a></h2>");
  std::string tenUnrelated;
  for (int i = 0; i < 10; ++i) tenUnrelated += unrelated;
  struct Case {
    std::string page;
    SearchAnswer answer;
  };
  using enum SearchAnswer;
  // The item's own tag is matched exactly, so "<LI" gives no item and the page is Unavailable even
  // with the right link inside. Tags within an item may be in any case, but the address needs
  // double quotes. The no-hit texts are exact too: "No results found." counts, the lower-case form
  // without the full stop does not.
  const Case cases[] = {
      {item("<h2><a href=\"https://example.com/Post?a=1&amp;b=2\">t</a></h2>"), Indexed},
      {unrelated + item("<p>see <A class=x HREF=\"https://EXAMPLE.com/Post?a=1&#38;b=2\">"),
       Indexed},  // an inner anchor of a later item, tags in capitals
      {item("<a href=\"https://example.com/post?a=1&amp;b=2\">"), NotIndexed},  // path case
      {item("<a href=\"http://example.com/Post?a=1&amp;b=2\">"), NotIndexed},   // scheme
      {item("<a href=\"https://www.example.com/Post?a=1&amp;b=2\">"), NotIndexed},
      {item("<a href=\"/Post?a=1&amp;b=2\">"), NotIndexed},                   // relative
      {item("<a href='https://example.com/Post?a=1&amp;b=2'>"), NotIndexed},  // single quotes
      {tenUnrelated, NotIndexed},
      // The link must sit inside an item: text after the item's "</li>" is not part of it.
      {unrelated + "<a href=\"https://example.com/Post?a=1&amp;b=2\">", NotIndexed},
      {"<LI class=\"b_algo\"><a href=\"https://example.com/Post?a=1&amp;b=2\"></LI>", Unavailable},
      {"<h1>There are no results for this</h1>", NotIndexed},
      {"No results found.", NotIndexed},
      {"no results found", Unavailable},
      {"<form>consent</form>", Unavailable},
      {"", Unavailable},
      // The no-hit texts count only when there is no item at all.
      {"There are no results" + unrelated, NotIndexed},
      {"There are no results" + item("<a href=\"https://example.com/Post?a=1&amp;b=2\">"), Indexed},
      {"<li class=\"b_algo\">\n<a\nhref=\"https://example.com/Post?a=1&amp;b=2\">\n</li>", Indexed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readResultsPage(c.page, url), c.answer) << c.page;
  }
  // One trailing "/" and the letter case of the host make no difference; the fragment none.
  const std::pair<const char*, const char*> sameLink[] = {
      {"https://example.com/post", "https://EXAMPLE.COM/post/"},
      {"https://example.com/post/", "https://example.com/post#comments"},
      {"https://example.com", "https://example.com/"},
      {"https://bücher.example/x", "https://BÜCHER.EXAMPLE/x"},
  };
  // The first name is the stored URL and the second the address on the page. The last pair shows
  // that host letters outside ASCII are compared without case as well.
  for (const auto& [stored, result] : sameLink) {
    std::string page = item(std::string("<a href=\"") + result + "\">");
    EXPECT_EQ(readResultsPage(page, stored), SearchAnswer::Indexed) << stored << " vs " << result;
  }
}

// A results page on loopback that records the query and headers it was asked with.
struct FakeSearch {
  int status = 200;
  std::string page;
  // A copy of the whole request, read by the tests only after searchIndexed has returned.
  httplib::Request last;
  // Last member, so the handler never sees `status`, `page` or `last` before they are made or
  // after they are gone.
  LoopbackServer server{[this](httplib::Server& s) {
    s.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
      last = req;
      res.status = status;
      res.set_content(page, "text/html");
    });
  }};
};

Settings searchAt(const std::string& url) {
  Settings settings;
  settings.searchURL = url;
  return settings;
}

TEST(SearchIndexed, AsksTheSearchPageWithTheBrowserIdentity) {
  FakeSearch search;
  // The page writes "&amp;" where the URL asked about has "&", so a match also proves that the
  // address was decoded.
  search.page = item("<a href=\"https://example.com/a?x=1&amp;y=2\">");
  EXPECT_EQ(searchIndexed(searchAt(search.server.url("/search")), "https://example.com/a?x=1&y=2"),
            SearchAnswer::Indexed);
  // The raw request target, before the server decodes it, shows the escaping exactly as sent.
  EXPECT_EQ(search.last.target,
            "/search?count=10&q=%22https%3A%2F%2Fexample.com%2Fa%3Fx%3D1%26y%3D2%22");
  EXPECT_EQ(search.last.get_header_value("User-Agent"), browserUserAgent);
  EXPECT_EQ(search.last.get_header_value("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_FALSE(search.last.has_header("Accept"));
}

// The page holds the matching link and would read as Indexed with 200, so the status alone
// decides. Even 204, a success code, is refused.
TEST(SearchIndexed, NoUsableAnswerWithoutStatus200) {
  FakeSearch search;
  search.page = item("<a href=\"https://example.com/\">");
  for (int status : {429, 500, 503, 404, 204}) {
    search.status = status;
    EXPECT_EQ(searchIndexed(searchAt(search.server.url("/search")), "https://example.com/"),
              SearchAnswer::Unavailable)
        << status;
  }
  // A refused connection gives the same answer as a bad status.
  EXPECT_EQ(
      searchIndexed(searchAt("http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/search"),
                    "https://a.b/"),
      SearchAnswer::Unavailable);
}

TEST(SearchIndexed, ReadsOnlyTheFirstMebibyte) {
  FakeSearch search;
  std::string link = item("<a href=\"https://example.com/late\">");
  // The 1,048,576 blanks push the link past the limit. The first item still lies within it, so the
  // answer is NotIndexed rather than Unavailable.
  search.page = item("<a href=\"https://other.example/\">") + std::string(1 << 20, ' ') + link;
  EXPECT_EQ(searchIndexed(searchAt(search.server.url("/search")), "https://example.com/late"),
            SearchAnswer::NotIndexed);

  // The two items take 57 and 59 bytes, 116 in all, so with 200 blanks fewer the page ends 84
  // bytes short of the limit.
  search.page =
      item("<a href=\"https://other.example/\">") + std::string((1 << 20) - 200, ' ') + link;
  EXPECT_EQ(searchIndexed(searchAt(search.server.url("/search")), "https://example.com/late"),
            SearchAnswer::Indexed);
}

}  // namespace
}  // namespace tarnwick::testing

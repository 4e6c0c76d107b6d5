/*
 * Checks how a link to a target site is found in a page's HTML, by running tables of small pages
 * through findTargetLink and single hrefs through pointsAtTarget. A search has three outcomes: no
 * value when the target names no host, a record with Found false when no link matches, and a
 * filled record otherwise. The printing and comparison functions stand in TargetLink's own
 * namespace, where the test library finds them by argument-dependent lookup; inside the unnamed
 * namespace they would not be found that way.
 */
#include "checking/target_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace tarnwick {

// Failures print the whole record.
void PrintTo(const TargetLink& t, std::ostream* os) {
  *os << "{found " << t.Found << ", href \"" << t.Href << "\", anchor \"" << t.AnchorText
      << "\", rel [";
  for (const auto& token : t.Rel) *os << token << ' ';
  *os << "], count " << t.Count << "}";
}

// A field added to TargetLink has to be added here and in PrintTo, or the tests will not notice
// when it is wrong.
bool operator==(const TargetLink& a, const TargetLink& b) {
  return a.Found == b.Found && a.Href == b.Href && a.AnchorText == b.AnchorText && a.Rel == b.Rel &&
         a.Count == b.Count;
}

namespace testing {
namespace {

const std::string page = "https://blog.example.org/posts/2024/hello";
const std::string site = "https://mysite.example/";

// The defaults describe the common case, a single matching link with no rel tokens.
TargetLink found(std::string href, std::string anchor, std::vector<std::string> rel = {},
                 int64_t count = 1) {
  return {true, std::move(href), std::move(anchor), std::move(rel), count};
}

// Stands for a search that ran and found nothing, which is not the same as an empty optional.
const TargetLink missing{};

// Count covers every matching link, but only one is described: the first followed one, or the
// first of all when each is marked. With /a nofollow, /b noopener and /c plain, the result is /b
// with count 3, because noopener does not mark a link as unfollowed.
TEST(TargetLink, FindsTheLinkToTheTargetAndHowItIsMarked) {
  struct Case {
    const char* name;
    std::string html;
    std::string target;
    // Href is expected as it stands in the page with character references decoded, not as the
    // resolved address: "../about" stays relative, and the blanks and line break that matching
    // ignores are still there.
    TargetLink expected;
  };
  std::string accented;
  // 250 letters make 500 bytes. The limit counts characters, so 200 letters, or 400 bytes, are
  // expected; a limit in bytes would leave only 100 letters.
  for (int i = 0; i < 250; ++i) accented += "\xC3\xA9";  // é, two bytes each
  // Tags within comments, scripts and textareas are plain content and must not count as links.
  // Anchor text comes from the text first, then from the alt of the first image only, so an image
  // without alt gives empty text even if a second one has it. In an href "&copy=3" stays as
  // written because "=" follows the name, whereas "&amp;" becomes "&".
  const Case cases[] = {
      {"followed", R"(<p>See <a href="https://mysite.example/">My site</a>.</p>)", site,
       found("https://mysite.example/", "My site")},
      {"nofollow", R"(<a rel="nofollow" href="https://mysite.example/">x</a>)", site,
       found("https://mysite.example/", "x", {"nofollow"})},
      {"rel tokens lower case, in order, once",
       "<a href=https://mysite.example/ rel=\"UGC\tsponsored  ugc\">x</a>", site,
       found("https://mysite.example/", "x", {"ugc", "sponsored"})},
      {"www host of a target without www", R"(<a href="https://WWW.MySite.example/pricing">x</a>)",
       site, found("https://WWW.MySite.example/pricing", "x")},
      {"target with www, link without", R"(<a href="http://mysite.example">x</a>)",
       "https://www.mysite.example", found("http://mysite.example", "x")},
      {"relative href on the target's own site", R"(<a href="../about">About</a>)",
       "blog.example.org", found("../about", "About")},
      {"protocol-relative href", R"(<a href="//mysite.example/a">x</a>)", site,
       found("//mysite.example/a", "x")},
      {"inside a comment is no link",
       R"(<!-- <a href="https://mysite.example/">old</a> --><a href="/x">y</a>)", site, missing},
      {"inside a script is no link",
       R"(<script>var s = '<a href="https://mysite.example/">x</a>';</script>)", site, missing},
      {"inside a textarea is no link",
       R"(<TEXTAREA><a href="https://mysite.example/">x</a></textarea >)", site, missing},
      {"a script's end tag in capitals ends it",
       R"(<script>x</SCRIPT><a href="https://mysite.example/">after</a>)", site,
       found("https://mysite.example/", "after")},
      {"image with alt text",
       R"(<a href="https://mysite.example/"><img src="l.png" alt=" My  Logo "></a>)", site,
       found("https://mysite.example/", "My Logo")},
      {"only the first image's alt",
       R"(<a href="https://mysite.example/"><img src=a><img alt=b></a>)", site,
       found("https://mysite.example/", "")},
      {"text wins over alt", R"(<a href="https://mysite.example/"><img alt="logo"> Shop</a>)", site,
       found("https://mysite.example/", "Shop")},
      {"target path matched, trailing slash, query and fragment ignored",
       R"(<a href="https://mysite.example/shop?ref=1#top">x</a>)", "mysite.example/shop/",
       found("https://mysite.example/shop?ref=1#top", "x")},
      {"target path matched through escapes",
       R"(<a href="https://mysite.example/caf%C3%A9/">x</a>)", "https://mysite.example/caf\xC3\xA9",
       found("https://mysite.example/caf%C3%A9/", "x")},
      {"target path not matched", R"(<a href="https://mysite.example/shopping">x</a>)",
       "https://mysite.example/shop", missing},
      {"page without the link", R"(<a href="https://other.example/">x</a><p>mysite.example</p>)",
       site, missing},
      {"a subdomain is another host", R"(<a href="https://blog.mysite.example/">x</a>)", site,
       missing},
      {"scripts and mail are not web links",
       R"h(<a href="javascript:go('https://mysite.example/')">x</a><a href="mailto:me@mysite.example">y</a>)h",
       site, missing},
      {"anchor without href is no link", R"(<a name="https://mysite.example/">x</a>)", site,
       missing},
      {"followed link wins over an earlier nofollow one",
       R"(<a href="https://mysite.example/a" rel="nofollow">one</a>)"
       R"(<a href="https://mysite.example/b" rel="noopener">two</a>)"
       R"(<a href="https://mysite.example/c">three</a>)",
       site, found("https://mysite.example/b", "two", {"noopener"}, 3)},
      {"first of several marked links",
       R"(<a href="/a" rel=ugc>one</a><a href="/b" rel=sponsored>two</a>)",
       "https://blog.example.org", found("/a", "one", {"ugc"}, 2)},
      {"references decoded in href and text, legacy names kept before =",
       R"(<a href="https://mysite.example/?a=1&amp;b=2&copy=3">Tom &amp; Jerry&nbsp;&#8212;&#x20;fun</a>)",
       site, found("https://mysite.example/?a=1&b=2&copy=3", "Tom & Jerry \xE2\x80\x94 fun")},
      {"tags removed, white space collapsed",
       "<A HREF='https://mysite.example/'>\n  Best <b>SEO</b>\n\t<span>tools</span>  </a>", site,
       found("https://mysite.example/", "Best SEO tools")},
      {"href white space and line breaks as a browser drops them",
       "<a href=\" https://mysite.\nexample/ \">x</a>", site,
       found(" https://mysite.\nexample/ ", "x")},
      {"a new anchor ends an unclosed one",
       R"(<a href="https://mysite.example/">mine<a href="/other">theirs</a>)", site,
       found("https://mysite.example/", "mine")},
      {"an unclosed anchor runs to the end", R"(<a href="https://mysite.example/">to the end)",
       site, found("https://mysite.example/", "to the end")},
      {"a stray < is text", R"(<a href="https://mysite.example/">1 < 2</a>)", site,
       found("https://mysite.example/", "1 < 2")},
      {"anchor text cut at 200 characters",
       "<a href=\"https://mysite.example/\">" + accented + "</a>", site,
       found("https://mysite.example/", accented.substr(0, 400))},
      {"a tag cut off at the end is dropped", R"(<a href="https://mysite.example/)", site, missing},
  };
  for (const Case& c : cases) {
    std::optional<TargetLink> result = findTargetLink(c.html, page, c.target);
    // Every target in the table has a host, so an empty result is a failure here, and the
    // assertion keeps the next line from dereferencing it.
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

TEST(TargetLink, NoTargetHostMeansTheLinkIsNotLookedFor) {
  for (const char* target : {"", "   ", "https://", "https:///path"}) {
    EXPECT_FALSE(findTargetLink(R"(<a href="/">x</a>)", page, target).has_value()) << target;
  }
}

// The target is fixed, so for relative hrefs the page address decides: "/x" on other.example stays
// on that host and fails, while an empty href on mysite.example points at the page itself and
// matches.
TEST(TargetLink, HrefsResolveAgainstThePageTheyStandIn) {
  struct Case {
    const char* href;
    const char* pageURL;
    bool matches;
  };
  // "https:/x" has one slash, so it names no host and resolves to /x on the page's host. User name
  // and port are left out of the host comparison, letter case is ignored, and ftp is rejected even
  // on the right host.
  const Case cases[] = {
      {"", "https://mysite.example/blog", true},  // the page itself
      {"?q=1", "https://mysite.example/", true},
      {"#top", "https://other.example/", false},
      {"/x", "http://other.example/", false},
      {"https:/x", "https://mysite.example/a/b", true},  // same scheme without "//": relative
      {"ftp://mysite.example/", "https://other.example/", false},
      {"HTTPS://MYSITE.EXAMPLE", "https://other.example/", true},
      {"https://user@mysite.example:8443/", "https://other.example/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pointsAtTarget(c.href, c.pageURL, "https://mysite.example/"), c.matches)
        << c.href << " on " << c.pageURL;
  }
}

}  // namespace
}  // namespace testing
}  // namespace tarnwick

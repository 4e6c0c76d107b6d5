/*
 * Feeds small HTML texts to findTargetLink and compares the whole record it returns, then tries
 * single hrefs with pointsAtTarget. Most tests are tables: a row holds markup and the record or
 * anchor text expected, and a loop runs the rows against one page address. An optional without a
 * value is the answer for a target that names no host; a page that was read but holds no matching
 * link gives a record with nothing found. The loops therefore check for a value before they
 * compare. The printer and the equality operator stand in the namespace of TargetLink, where
 * GoogleTest finds them by argument-dependent lookup.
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
  // A space follows each token, so two tokens print as [ugc sponsored ] and an empty list as [].
  for (const auto& token : t.Rel) *os << token << ' ';
  *os << "], count " << t.Count << "}";
}

// Compares the same five fields that PrintTo shows, so a mismatch can be seen in the failure text.
// Rel is compared in order: {"ugc", "sponsored"} and {"sponsored", "ugc"} differ, which lets a row
// fix the order of the tokens. A field added to TargetLink must be added here too, or the tables
// will not notice when it is wrong.
bool operator==(const TargetLink& a, const TargetLink& b) {
  return a.Found == b.Found && a.Href == b.Href && a.AnchorText == b.AnchorText && a.Rel == b.Rel &&
         a.Count == b.Count;
}

namespace testing {
namespace {

const std::string page = "https://blog.example.org/posts/2024/hello";
// Has no path beyond the slash, so links to /pricing or /tents on this host match it as well. Rows
// that test path matching bring a target of their own.
const std::string site = "https://mysite.example/";

// Builds the record of a link that was found. The href is expected as the page writes it, with
// character references decoded but not resolved or trimmed: "//mysite.example/a" stays as it is,
// and so do the spaces and the line break that matching ignores. The count is the number of links
// on the page that point at the target, not just the one reported.
TargetLink found(std::string href, std::string anchor, std::vector<std::string> rel = {},
                 int64_t count = 1) {
  // The values go in by position: found, href, anchor text, rel, count. Href and anchor text are
  // both strings, so swapping them would still compile.
  return {true, std::move(href), std::move(anchor), std::move(rel), count};
}

// Expected when the page was read and no link points at the target. It is a record with nothing
// filled in, which is not the same as the empty optional returned for a target without a host.
const TargetLink missing{};

TEST(TargetLink, FindsTheLinkToTheTargetAndHowItIsMarked) {
  struct Case {
    const char* name;
    std::string html;
    std::string target;
    TargetLink expected;
  };
  // Makes 250 characters in 500 bytes. The row that uses it expects the first 400 bytes, which are
  // 200 characters; a limit counted in bytes would keep 100 characters and fail.
  std::string accented;
  for (int i = 0; i < 250; ++i) accented += "\xC3\xA9";  // é, two bytes each
  // When several links match, the first without nofollow, ugc or sponsored is reported, and if all
  // are marked, the first of them. With nofollow, noopener and no rel in that order, the second
  // link is the answer and the count is 3, because noopener is no such mark. Paths are not
  // compared as bare string prefixes: /shop?ref=1#top matches the target /shop/, but /shopping
  // does not match /shop.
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
  // ASSERT leaves the test at the first row without a value, because reading an empty optional is
  // undefined. EXPECT lets the remaining rows run, so one run lists all the mismatches. The tables
  // further down are checked the same way.
  for (const Case& c : cases) {
    std::optional<TargetLink> result = findTargetLink(c.html, page, c.target);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

// The start tag alone. Each row adds the text and decides what ends the anchor, if anything does.
const std::string mine = R"(<a href="https://mysite.example/">)";

// Comments, scripts and <plaintext> end where the HTML tokeniser ends them; html5lib's
// tokeniser tests hold the same inputs.
TEST(TargetLink, MarkupThatIsNoTagEndsWhereTheTokeniserEndsIt) {
  struct Case {
    const char* name;
    std::string html;
    TargetLink expected;
  };
  // The anchor that follows the odd markup. If the reader let the comment or script run on too
  // far, it would swallow this link and the record would come back with nothing found.
  const TargetLink mineFound = found("https://mysite.example/", "x");
  // Inside a script, <!-- followed by <script> begins a part in which the next </script> closes
  // just that inner tag; a second </script>, or a --> before the first, is needed to get out. So
  // in the row with two anchors the one with the text "fake" is still script, and the count stays
  // 1. The row in capitals has a single end tag, so its script runs to the end of the page and
  // hides the link.
  const Case cases[] = {
      {"--!> ends a comment", "<!-- old link --!>" + mine + "x</a><!-- -->", mineFound},
      {"--!> ends a comment inside an anchor", mine + "one<!-- note --!>two</a>",
       found("https://mysite.example/", "onetwo")},
      {"<!--> is a whole comment", mine + "one<!-->two</a>",
       found("https://mysite.example/", "onetwo")},
      {"<!---> is a whole comment", mine + "one<!--->two</a>",
       found("https://mysite.example/", "onetwo")},
      {"-- > and --!- > end no comment", mine + "one<!-- a -- > b --!- > c -->two</a>",
       found("https://mysite.example/", "onetwo")},
      {"after <plaintext> the rest is text, as written",
       mine + R"(one<plaintext><a href="/other">two</a> &amp;)",
       found("https://mysite.example/", R"(one<a href="/other">two</a> &amp;)")},
      {"after <plaintext> no anchor starts", "<plaintext>" + mine + "x</a>", missing},
      {"<plaintext> closes the paragraph, and the anchor in it", "<p>" + mine + "one<plaintext>two",
       found("https://mysite.example/", "one")},
      {"<!--<script> in a script: its first </script> does not end the script",
       "<script><!--<script>document.write('</script>');" + mine + "fake</a>--></script>" + mine +
           "x</a>",
       mineFound},
      {"the next </script> does, even before -->",
       "<script><!--<script></script>still script</script>" + mine + "x</a>--></script>",
       mineFound},
      {"--> ends the doubly escaped part", "<script><!--<script>a-->b</script>" + mine + "x</a>",
       mineFound},
      {"in a <!-- part alone, </script> ends the script", "<script><!--</script>" + mine + "x</a>",
       mineFound},
      {"<scripts> is no script tag", "<script><!--<scripts></script>" + mine + "x</a>", mineFound},
      {"script tags in capitals", "<SCRIPT><!--<SCRIPT></SCRIPT>" + mine + "x</a>", missing},
  };
  for (const Case& c : cases) {
    std::optional<TargetLink> result = findTargetLink(c.html, page, site);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

// An anchor whose </a> is missing ends where a browser's tree closes the <a> element; the
// expected texts are html5lib's.
TEST(TargetLink, AnUnclosedAnchorEndsWhereTheTreeClosesIt) {
  struct Case {
    const char* name;
    std::string html;
    // The one value that differs between rows. Each row has a single link to the target, with the
    // same href and no rel, so the loop fills in the rest through found().
    const char* anchorText;
  };
  // The text expected is that of the first <a> element. Where the tree closes it and later opens a
  // copy, the copy adds neither text nor count: bold closed around the anchor gives "x", not "xy".
  // A table cell shields what is outside it, so an anchor in a cell does not end the one around
  // the table, and their texts join as "outer inner after". The two paragraph rows with a table
  // differ by the doctype: without one the page is in quirks mode, where a table leaves the
  // paragraph open and the cell's text is added, giving "xcell".
  const Case cases[] = {
      {"</td>", "<table><tr><td>" + mine + "My site</td><td>price list</td></tr></table>",
       "My site"},
      {"</th>", "<table><tr><th>" + mine + "Name</th><th>Price</th></tr></table>", "Name"},
      {"a new cell", "<table><tr><td>" + mine + "My site<td>price list</table>", "My site"},
      {"a new row", "<table><tr><td>" + mine + "My site<tr><td>next row</table>", "My site"},
      {"</tr>", "<table><tr><td>" + mine + "My site</tr><tr><td>next</table>", "My site"},
      {"</table>", "<table><tr><td>" + mine + "My site</table>after the table", "My site"},
      {"cell tags outside a table mean nothing", "<td>" + mine + "My site</td><td>price list</td>",
       "My siteprice list"},
      {"an anchor in a cell of a table inside the anchor",
       mine + R"(outer <table><tr><td><a href="/other">inner</a></td></tr></table> after</a> out)",
       "outer inner after"},
      {"</a> inside a table inside the anchor", mine + "x<table><tr><td>y</td></tr></a></table>z",
       "xyz"},
      {"an anchor in the table, outside its cells",
       mine + R"(x<table><a href="/other">y</a><tr><td>z</table>after)", "xyz"},
      {"</li>", "<ul><li>" + mine + "one</li><li>two</li></ul>", "one"},
      {"a new list item", "<ul><li>" + mine + "one<li>two</ul>", "one"},
      {"a list inside the anchor", "<li>" + mine + "one <ul><li>two</ul> three", "one two three"},
      {"a new definition item", "<dl><dt>" + mine + "term<dd>definition</dl>", "term"},
      {"</div> of the block around it", "<div>" + mine + "my site</div>after", "my site"},
      {"</p>", "<p>See " + mine + "my site</p><p>next</p>", "my site"},
      {"a block start closes the paragraph", "<p>" + mine + "my site<div>box</div>", "my site"},
      {"a table closes the paragraph", "<!DOCTYPE html><p>" + mine + "x<table><tr><td>cell</table>",
       "x"},
      {"but not without a doctype", "<p>" + mine + "x<table><tr><td>cell</table>", "xcell"},
      {"</h2>", "<h2>" + mine + "title</h2>text", "title"},
      {"a block opened and closed inside", mine + "<div>Title</div> more</a>", "Title more"},
      {"end tags of elements never opened", mine + "x</span> y</div> z</a>", "x y z"},
      {"an end tag does not reach out of a table cell",
       "<div><table><tr><td>" + mine + "x</div>y</td></tr></table></div>", "xy"},
      {"</form> leaves what is open inside the form", "<form>" + mine + "x</form>y</a>", "xy"},
      {"a new anchor, also one without href", mine + R"(mine<a name="top">x)", "mine"},
      {"bold inside the anchor", mine + "x <b>bold y</a>z", "x bold y"},
      {"bold around the anchor", "<b>" + mine + "x</b>y</a>", "x"},
      {"a block still open at </a> leaves the anchor", mine + "one<div>two</a>three", "one"},
      {"bold around a block around the anchor", "<b><div>" + mine + "one</b>two", "one"},
      {"a font reopened after a paragraph",
       "<p><font size=2>Links:</p><p>" + mine + "My site</font> is great</a>", "My site"},
      {"an object left open keeps later anchors apart",
       mine + R"(x<table><object></table><a href="/other">y</a>)", "xy"},
      {"a line break right after <pre> is no text", mine + "x<pre>\ny</pre></a>", "xy"},
  };
  for (const Case& c : cases) {
    std::optional<TargetLink> result = findTargetLink(c.html, page, site);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, found("https://mysite.example/", c.anchorText)) << c.name;
  }
}

TEST(TargetLink, PagesAsTheyAreWrittenKeepEachAnchorsOwnText) {
  // The first two anchors in the table have no end tag, so </td> has to end them. Otherwise "My
  // site" would run on into "free tools" in the next cell.
  const std::string partnerTable = R"(<!DOCTYPE html>
<html><head><title>Partner sites</title></head><body>
<h1>Partners</h1>
<table class="partners">
  <tr><th>Site</th><th>Offer</th></tr>
  <tr><td><a href="https://shop.example/">Shop Example</td><td>price list</td></tr>
  <tr><td><a href="https://mysite.example/?ref=partners" rel="sponsored">My site</td><td>free tools</td></tr>
  <tr><td><a href="https://blog.example/">A blog</a></td><td>articles</td></tr>
</table>
<p>Last updated in May.</p>
</body></html>)";
  // The first anchor is ended by the next <li>, and the line break before that is trimmed from its
  // text. Two links lead to the same host: asked for the host, the reader reports the first with a
  // count of 2; asked for /blog, it reports the second with a count of 1.
  const std::string blogroll = R"(<div id="sidebar"><h3>Blogroll</h3>
<ul>
  <li><a href="https://friend.example/">A friend's blog
  <li><a href="https://mysite.example/">My site</a> - <em>tools for tents</em>
  <li><a href="https://mysite.example/blog">My blog</li>
  <li>Elsewhere: <a href="https://other.example/">other</a>
</ul></div>
<footer>(c) 2024</footer>)";
  // The second <p> closes the first paragraph and with it the open anchor, so the text is "this
  // shop" and not the sentences that follow.
  const std::string review = R"(<article>
<p>I bought my tent from <a href="https://mysite.example/tents">this shop
<p>It kept me dry for three nights in the rain, and the <b>zips</b> still work.</p>
<p>Read more on <a href="https://other.example/">another site</a>.</p>
</article>)";
  // The </script> in the written string closes the script tag opened in that string, so the promo
  // link remains script text. Were it read as a link, it would have no rel and would win over the
  // real, marked one, and the count would be 2.
  const std::string oldScript = R"(<script type="text/javascript"><!--
  document.write('<script src="https://ads.example/x.js"></script>');
  var promo = '<a href="https://mysite.example/">fake</a>';
//--></script>
<p>Recommended: <a href="https://mysite.example/" rel="nofollow ugc">My site</a></p>)";
  struct Case {
    const char* name;
    // Refers to the strings above, which outlive the table, so several rows can ask about one page
    // without copying it.
    const std::string& html;
    std::string target;
    TargetLink expected;
  };
  const Case cases[] = {
      {"table of links", partnerTable, site,
       found("https://mysite.example/?ref=partners", "My site", {"sponsored"})},
      {"table of links, the row above", partnerTable, "shop.example",
       found("https://shop.example/", "Shop Example")},
      {"list of links", blogroll, "friend.example",
       found("https://friend.example/", "A friend's blog")},
      {"list of links, two to the site", blogroll, site,
       found("https://mysite.example/", "My site", {}, 2)},
      {"list of links, an item ended by </li>", blogroll, "mysite.example/blog",
       found("https://mysite.example/blog", "My blog")},
      {"paragraph with an unclosed anchor", review, site,
       found("https://mysite.example/tents", "this shop")},
      {"script writing a script tag, with a link in a string", oldScript, site,
       found("https://mysite.example/", "My site", {"nofollow", "ugc"})},
  };
  for (const Case& c : cases) {
    std::optional<TargetLink> result = findTargetLink(c.html, page, c.target);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

// Pages built to make a reader rescan what it has read: each is read to its end, with the
// anchor at the end found and its text whole.
TEST(TargetLink, PagesOfThousandsOfOpenElementsAreReadToTheEnd) {
  auto repeated = [](const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
  };
  // The ids differ on purpose. HTML keeps at most three identical formatting tags for reopening,
  // so plain <b> tags would shrink to three; with an id each, all 200 stay open and are due again
  // in every new paragraph. Over 5000 paragraphs that makes a million reopenings for a reader that
  // does them one by one.
  std::string manyBold;
  for (int i = 0; i < 200; ++i) manyBold += "<b id=" + std::to_string(i) + ">";
  struct Case {
    const char* name;
    std::string html;
    std::string anchorText;
  };
  // The sizes are chosen so that repeated walks add up: looking through 600 open spans for each of
  // 20000 tags takes 12 million steps. The test sets no time limit itself, so a slower reader
  // shows as a longer run, not as a failed row. The last row holds 10000 letters, of which the
  // limit on anchor text keeps 200.
  const Case cases[] = {
      {"nested blocks", repeated("<div>", 20000) + mine + "x</a>", "x"},
      {"bold tags closed and opened again",
       "<p>" + manyBold + repeated("<p>y", 5000) + mine + "x</a>", "x"},
      {"cells under many spans",
       "<table>" + repeated("<span>", 600) + repeated("<td>", 20000) + mine + "x", "x"},
      {"end tags under many spans",
       "<i><div>" + repeated("<span>", 600) + repeated("</i>", 20000) + mine + "x</a>", "x"},
      {"an anchor holding thousands of tags", mine + repeated("<b><i>x", 10000),
       std::string(200, 'x')},
  };
  for (const Case& c : cases) {
    std::optional<TargetLink> result = findTargetLink(c.html, page, site);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, found("https://mysite.example/", c.anchorText)) << c.name;
  }
}

// The page does contain a link, so the empty result comes from the target alone. The targets are
// blank, a scheme with nothing after it, and a scheme with a path but an empty host.
TEST(TargetLink, NoTargetHostMeansTheLinkIsNotLookedFor) {
  for (const char* target : {"", "   ", "https://", "https:///path"}) {
    EXPECT_FALSE(findTargetLink(R"(<a href="/">x</a>)", page, target).has_value()) << target;
  }
}

TEST(TargetLink, HrefsResolveAgainstThePageTheyStandIn) {
  struct Case {
    const char* href;
    const char* pageURL;
    bool matches;
  };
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
  // These rows have no names, so a failure is told by the href and the page together.
  for (const Case& c : cases) {
    EXPECT_EQ(pointsAtTarget(c.href, c.pageURL, "https://mysite.example/"), c.matches)
        << c.href << " on " << c.pageURL;
  }
}

}  // namespace
}  // namespace testing
}  // namespace tarnwick

// The program's three patterns, run through whichever engine this build has (RE2 on Linux,
// Boost.Regex on Windows): both builds run this same table and must agree with it.
#include "core/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checking/page_check.h"
#include "index/search.h"

namespace tarnwick::testing {
namespace {

using Matches = std::vector<std::string>;

Matches matchesOf(const Pattern& pattern, const std::string& text, int group) {
  Matches out;
  for (std::string_view m : allMatches(pattern, text, group)) out.emplace_back(m);
  return out;
}

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

struct Case {
  const Pattern* pattern;
  int group;
  std::string text;
  Matches expected;
};

TEST(Patterns, MatchAsPerlStyleByteRegexes) {
  const Case cases[] = {
      // A meta tag: any letter case, across lines, up to the first ">".
      {&metaTagRe, 0, "<meta name=robots content=noindex>", {"<meta name=robots content=noindex>"}},
      {&metaTagRe, 0, "<META\nName=\"x\">", {"<META\nName=\"x\">"}},
      {&metaTagRe, 0, "<meta a><p><Meta b>", {"<meta a>", "<Meta b>"}},
      {&metaTagRe, 0, "<metadata x=1>", {"<metadata x=1>"}},
      {&metaTagRe, 0, "<meta \xFF\xFE\xC3>", {"<meta \xFF\xFE\xC3>"}},  // not UTF-8
      {&metaTagRe, 0, "<me ta> <meta never closed", {}},
      // An organic result item: case-sensitive, shortest span, across lines.
      {&bAlgoRe, 0, "<li class=\"b_algo\">a\nb</li></li>", {"<li class=\"b_algo\">a\nb</li>"}},
      {&bAlgoRe,
       0,
       "<li class=\"b_algo\">1</li><li class=\"b_algo\">2</li>",
       {"<li class=\"b_algo\">1</li>", "<li class=\"b_algo\">2</li>"}},
      {&bAlgoRe, 0, "<LI class=\"b_algo\">x</LI><li class=\"b_algo2\">y</li>", {}},
      {&bAlgoRe, 0, "<li class=\"b_algo\">unclosed", {}},
      // A double-quoted href of an anchor, group 1; the greedy run takes the last on the tag.
      {&hrefRe, 1, "<a href=\"https://e.example/\">", {"https://e.example/"}},
      {&hrefRe, 1, "<A class=x\nHREF=\"/p?a=1&amp;b\">", {"/p?a=1&amp;b"}},
      {&hrefRe, 1, "<a href=\"1\" data-href=\"2\">", {"2"}},
      {&hrefRe, 1, "<abbr title=t href=\"w\"> <a href=\"v\">", {"w", "v"}},
      {&hrefRe, 1, "<a href=\"\"> <a href='s'> <a>href=\"q\" <ahref=\"r\">", {}},
      {&hrefRe, 0, "<a href=\"\xE9t\xE9\">", {"<a href=\"\xE9t\xE9\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesOf(*c.pattern, c.text, c.group), c.expected) << c.text;
  }
}

// Pages built to make a backtracking engine scan to the end from each of thousands of places.
// Whatever the engine, the answer is the one a linear-time engine gives, and the call returns.
TEST(Patterns, HostilePagesGiveTheLinearEnginesAnswer) {
  const std::string item = "<li class=\"b_algo\"><a href=\"https://e.example/\"></li>";
  const Case cases[] = {
      {&metaTagRe, 0, repeated("<meta ", 50000), {}},
      {&bAlgoRe, 0, repeated("<li class=\"b_algo\"> ", 40000), {}},
      {&bAlgoRe, 0, item + repeated("<li class=\"b_algo\"> ", 40000), {item}},
      {&hrefRe, 1, repeated("<a x ", 50000) + ">", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesOf(*c.pattern, c.text, c.group), c.expected) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace tarnwick::testing

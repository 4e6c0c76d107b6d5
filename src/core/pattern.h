// The program's text patterns: Perl-style syntax with inline flags ("(?is)"), matched over
// bytes, so a page that is not valid UTF-8 is matched as it is. One file holds the engine:
// RE2 on Linux (pattern_re2.cpp), Boost.Regex on Windows (pattern_boost.cpp), with the same
// results on every pattern the program uses.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace tarnwick {

// A compiled pattern; immutable, so one may be shared by every thread. The program's patterns
// are fixed texts: an invalid one is a programming error and never matches.
struct Pattern {
  explicit Pattern(const char* source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  struct Compiled;
  std::unique_ptr<Compiled> compiled;
};

// Every non-overlapping match in `text`, left to right: the text of capture group `group`
// (0 for the whole match) of each.
//
// The work one call may cost is bounded in proportion to the text. RE2 needs no bound (it
// runs in linear time); a backtracking engine can be led into quadratic work by a hostile page
// (tens of thousands of unclosed tags), and stops there with the matches found up to that
// point.
std::vector<std::string_view> allMatches(const Pattern& pattern, std::string_view text,
                                         int group = 0);

}  // namespace tarnwick

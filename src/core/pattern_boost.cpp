// Built for Windows only (pattern_re2.cpp is the Linux twin).
// The patterns on Boost.Regex, a backtracking engine. Its results equal RE2's on the program's
// patterns, but a hostile page can make it work quadratically (an unclosed tag at each of tens
// of thousands of places is scanned to the end of the page from each). Two guards keep a page
// cheap: every character the engine reads is counted against a budget proportional to the
// text, and the engine's own complexity and stack exceptions end the matching likewise.
#include <boost/regex.hpp>
#include <cstddef>
#include <iterator>

#include "core/pattern.h"

namespace tarnwick {

struct Pattern::Compiled {
  boost::regex re;
  bool ok = false;
};

namespace {

// Reads per byte of text that ordinary pages never come near: the program's patterns read
// each byte a few times at most unless the page is built to defeat them.
constexpr std::ptrdiff_t readsPerByte = 64;
constexpr std::ptrdiff_t readsAtLeast = 1 << 20;

struct WorkLimitReached {};

// A random-access iterator over the text that counts every character read.
class CountingIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, std::ptrdiff_t* budget) : at_(at), budget_(budget) {}

  reference operator*() const {
    if (--*budget_ < 0) throw WorkLimitReached{};
    return *at_;
  }
  reference operator[](difference_type n) const { return *(*this + n); }
  CountingIterator& operator++() {
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator was = *this;
    ++at_;
    return was;
  }
  CountingIterator& operator--() {
    --at_;
    return *this;
  }
  CountingIterator operator--(int) {
    CountingIterator was = *this;
    --at_;
    return was;
  }
  CountingIterator& operator+=(difference_type n) {
    at_ += n;
    return *this;
  }
  CountingIterator& operator-=(difference_type n) {
    at_ -= n;
    return *this;
  }
  friend CountingIterator operator+(CountingIterator i, difference_type n) { return i += n; }
  friend CountingIterator operator+(difference_type n, CountingIterator i) { return i += n; }
  friend CountingIterator operator-(CountingIterator i, difference_type n) { return i -= n; }
  friend difference_type operator-(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ - b.at_;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ == b.at_;
  }
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ != b.at_;
  }
  friend bool operator<(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ < b.at_;
  }
  friend bool operator>(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ > b.at_;
  }
  friend bool operator<=(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ <= b.at_;
  }
  friend bool operator>=(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ >= b.at_;
  }

  const char* base() const { return at_; }

 private:
  const char* at_ = nullptr;
  std::ptrdiff_t* budget_ = nullptr;
};

}  // namespace

Pattern::Pattern(const char* source) : compiled(std::make_unique<Compiled>()) {
  try {
    compiled->re.assign(source, boost::regex::perl);
    compiled->ok = true;
  } catch (const boost::regex_error&) {
    compiled->ok = false;
  }
}

Pattern::~Pattern() = default;

std::vector<std::string_view> allMatches(const Pattern& pattern, std::string_view text, int group) {
  std::vector<std::string_view> found;
  const Pattern::Compiled& compiled = *pattern.compiled;
  if (!compiled.ok || group < 0 || static_cast<size_t>(group) > compiled.re.mark_count()) {
    return found;
  }
  std::ptrdiff_t budget = readsAtLeast + readsPerByte * static_cast<std::ptrdiff_t>(text.size());
  CountingIterator begin(text.data(), &budget);
  CountingIterator end(text.data() + text.size(), &budget);
  try {
    // Non-overlapping, left to right; an empty match moves the next search one byte on, as
    // RE2's caller does.
    using Iterator = boost::regex_iterator<CountingIterator>;
    for (Iterator it(begin, end, compiled.re), last; it != last; ++it) {
      const auto& part = (*it)[group];
      if (!part.matched) {
        found.emplace_back();
        continue;
      }
      found.emplace_back(part.first.base(), static_cast<size_t>(part.second - part.first));
    }
  } catch (const WorkLimitReached&) {
  } catch (const std::runtime_error&) {
    // boost::regex_error: the engine's complexity or stack limit; what was found stands.
  }
  return found;
}

}  // namespace tarnwick

// Built on Linux only: the patterns on RE2, whose matching time is linear in the text.
#include <re2/re2.h>

#include "core/pattern.h"

namespace tarnwick {

struct Pattern::Compiled {
  re2::RE2 re;
  explicit Compiled(const char* source, const re2::RE2::Options& options) : re(source, options) {}
};

namespace {

// Bytes, not UTF-8: every byte is one character.
re2::RE2::Options byteOptions() {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

}  // namespace

Pattern::Pattern(const char* source)
    : compiled(std::make_unique<Compiled>(source, byteOptions())) {}

Pattern::~Pattern() = default;

std::vector<std::string_view> allMatches(const Pattern& pattern, std::string_view text, int group) {
  std::vector<std::string_view> found;
  const re2::RE2& re = pattern.compiled->re;
  if (!re.ok() || group < 0 || group > re.NumberOfCapturingGroups()) return found;
  re2::StringPiece whole(text.data(), text.size());
  std::vector<re2::StringPiece> groups(static_cast<size_t>(group) + 1);
  size_t position = 0;
  while (position <= text.size() &&
         re.Match(whole, position, text.size(), re2::RE2::UNANCHORED, groups.data(), group + 1)) {
    found.emplace_back(groups[group].data(), groups[group].size());
    size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
    position = groups[0].empty() ? end + 1 : end;
  }
  return found;
}

}  // namespace tarnwick

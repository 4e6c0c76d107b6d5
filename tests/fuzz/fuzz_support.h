// What the fuzz targets share: a check that stops the run, so that libFuzzer keeps the input
// that broke an invariant, and a way to cut one input into several texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tarnwick::fuzzing {

inline void require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each `separator`, into at most `parts` pieces (the last keeps the rest);
// missing pieces are empty.
inline std::vector<std::string_view> splitInput(std::string_view input, char separator,
                                                size_t parts) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < parts) {
    size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    pieces.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  pieces.push_back(input);
  pieces.resize(parts);
  return pieces;
}

}  // namespace tarnwick::fuzzing

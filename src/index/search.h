// Asking the web search whether a URL is in its index.
#pragma once

#include <string>

namespace tarnwick {

struct searchAnswer {
  bool found = false;
  bool conclusive = false;  // (true, false) never occurs
};

// `searchPage` is the results page address (the App's `searchURL`); `raw` the stored URL.
// Never fails towards the caller: no usable answer is (false, false). Keeps no state.
searchAnswer searchIndexed(const std::string& searchPage, const std::string& raw);

}  // namespace tarnwick

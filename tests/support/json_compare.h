// JSON values compared as nlohmann holds them: the same kinds (an unsigned integer is not a
// signed one, though nlohmann's == calls them equal), members in the same order, the same values.
#pragma once

#include <sstream>
#include <string>

#include "core/json_io.h"

namespace tarnwick::testing {

inline bool sameKindsAndValues(const orderedJson& a, const orderedJson& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !sameKindsAndValues(x.value(), y.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!sameKindsAndValues(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The first value of `text` as nlohmann's own reader reads it; null when there is none.
inline orderedJson firstValueByNlohmann(const std::string& text) {
  try {
    std::istringstream stream{text};
    orderedJson value;
    stream >> value;
    return value;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace tarnwick::testing

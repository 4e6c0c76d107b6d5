// Small states for tests that seed the real binary with a data file and read it back.
#pragma once

#include <cstdint>
#include <string>

#include "store/state_codec.h"

namespace tarnwick::testing {

// A link as adding leaves it ("unchecked", "queued", "unknown"), created at 2025-03-07 14:00,
// its host taken from the URL.
Link freshLink(int64_t id, const std::string& url, int64_t batchID, const std::string& batchName);

// The data file's text for `state`, as the program itself would write it.
std::string dataFileFor(const State& state);

// The state in a data file's text; fails the calling test when it does not decode.
State stateFromDataFile(const std::string& text);

}  // namespace tarnwick::testing

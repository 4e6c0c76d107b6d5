// The JSON forms of the state's records: the value trees of the answers, the data file's
// text and its decoder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_io.h"
#include "core/records.h"

namespace tarnwick {

// JSON forms, members in declaration order.
orderedJson linkJSON(const Link& link);
orderedJson batchJSON(const Batch& batch);
orderedJson historyGroupJSON(const HistoryGroup& group);
orderedJson linksJSON(const std::vector<Link>& links);
orderedJson stateJSON(const State& state);

// The same texts as `encodeJSON(stateJSON(state), 2)` and as the answer map of the three lists,
// written without building a value tree.
std::string encodeStateFile(const State& state);
std::string encodeStateAnswer(const State& state);

// Decodes a data file's text. Nothing when it is not JSON or any value anywhere has the
// wrong type; otherwise the state with missing lists empty and zero counters set to 1.
std::optional<State> decodeStateFile(const std::string& text);

}  // namespace tarnwick

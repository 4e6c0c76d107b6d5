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

// The same texts as `encodeJSON(stateJSON(state), 2)` and as the answer map of the three lists
// (with "problem" when it is not empty), written without building a value tree.
std::string encodeStateFile(const State& state);
std::string encodeStateAnswer(const State& state, const std::string& problem = "");

// Decodes a data file's text, bytes that are not UTF-8 read as U+FFFD. Nothing when it is not
// JSON or any value anywhere has the wrong type; otherwise the state with missing lists empty
// and each counter raised to at least 1 and above the highest id of its kind in use.
std::optional<State> decodeStateFile(const std::string& text);

}  // namespace tarnwick

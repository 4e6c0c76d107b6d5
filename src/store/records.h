// The link store's records: the whole application state as it lives in memory and in
// the data file, and their JSON forms.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/json_io.h"

namespace tarnwick {

inline constexpr const char* verdictUnchecked = "unchecked";
inline constexpr const char* verdictIndexable = "indexable";
inline constexpr const char* verdictNotIndexable = "not_indexable";
inline constexpr const char* verdictAlreadyIndexed = "already_indexed";
inline constexpr const char* statusQueued = "queued";
inline constexpr const char* statusPinged = "pinged";
inline constexpr const char* indexUnknown = "unknown";
inline constexpr const char* indexIndexed = "indexed";
inline constexpr const char* indexNotIndexed = "not_indexed";

struct Link {
  int64_t ID = 0;
  std::string URL;
  std::string Host;
  int64_t BatchID = 0;
  std::string BatchName;
  std::string TargetURL;
  std::string Verdict;
  std::optional<std::vector<std::string>> Reasons;  // null until the first check
  int64_t HTTPStatus = 0;
  std::string FinalURL;
  std::string Status;
  int64_t PingAttempts = 0;
  std::string PingedAt;
  std::string PingDetail;
  std::string IndexStatus;
  std::string IndexDetail;
  std::string CreatedAt;
};

struct Batch {
  int64_t ID = 0;
  std::string Name;
};

struct HistoryGroup {
  int64_t ID = 0;
  std::string Name;
  std::string ArchivedAt;
  std::optional<std::vector<Link>> Links;  // null only in a file written elsewhere
};

struct State {
  int64_t NextID = 1;
  int64_t NextBatchID = 1;
  int64_t NextGroupID = 1;
  std::vector<Link> Links;
  std::vector<Batch> Batches;
  std::vector<HistoryGroup> History;
  bool ShortcutCreated = false;
};

// Ids are taken from the counters above, which only ever grow. They never wrap: a counter
// that has reached INT64_MAX is exhausted, and whatever needs a new id of that kind is refused.
inline bool idsLeft(int64_t counter, int64_t needed = 1) {
  return needed >= 0 && counter <= INT64_MAX - needed;
}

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

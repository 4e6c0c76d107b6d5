// The records of the one state: the whole application state as it lives in memory and in
// the data file. Every layer speaks of links, lists and history groups in these terms;
// the link store owns loading, saving and encoding them.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/heap_optional.h"
#include "core/record_list.h"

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

// What a checked page holds of links to the user's own site. Present on a link only when its
// page answered 2xx and the link names a target website.
struct TargetLink {
  bool Found = false;
  std::string Href;              // the chosen anchor's href as written, references decoded
  std::string AnchorText;        // its text, or the alt text of its first image
  std::vector<std::string> Rel;  // its rel tokens in lower case, in order, without repeats
  int64_t Count = 0;             // how many anchors point at the target
};

// Where a watched link stood at its last look (src/watch keeps it; see its header for the
// rules). Present only once a look was made while its list or group was watched.
struct LinkWatch {
  std::string State;      // "ok", "missing", "lost", "gone" or "unverified"
  std::string Since;      // the minute the link entered its state
  std::string CheckedAt;  // the minute of the last look
  int64_t Misses = 0;     // misses in a row
  std::string Cause;      // the first reason of an unverified look, else ""
};

// One entry of a watched link's change log.
struct LinkChange {
  std::string At;
  std::string Kind;  // "lost", "gone", "restored", "rel", "anchor" or "verdict"
  std::string From;
  std::string To;
};

// A list's or a history group's schedule of re-checks, present only while it is on.
struct WatchSetting {
  int64_t Days = 0;    // 1, 3 or 7
  std::string NextAt;  // the minute the next run is due
};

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
  // Members a check adds beyond the record's fixed shape. Absent from the JSON when not set,
  // so that links without them keep their bytes.
  HeapOptional<TargetLink> Target;
  std::optional<std::vector<std::string>> Evidence;  // one per reason, for "not_indexable"
  HeapOptional<LinkWatch> Watch;
  HeapOptional<std::vector<LinkChange>> Changes;  // the last 20, oldest first
};

struct Batch {
  int64_t ID = 0;
  std::string Name;
  std::optional<WatchSetting> Watch;
};

struct HistoryGroup {
  int64_t ID = 0;
  std::string Name;
  std::string ArchivedAt;
  std::optional<RecordList<Link>> Links;  // null only in a file written elsewhere
  std::optional<WatchSetting> Watch;
};

struct State {
  int64_t NextID = 1;
  int64_t NextBatchID = 1;
  int64_t NextGroupID = 1;
  RecordList<Link> Links;
  RecordList<Batch> Batches;
  std::vector<HistoryGroup> History;
  bool ShortcutCreated = false;
};

// Ids are taken from the counters above, which only ever grow. They never wrap: a counter
// that has reached INT64_MAX is exhausted, and whatever needs a new id of that kind is refused.
inline bool idsLeft(int64_t counter, int64_t needed = 1) {
  return needed >= 0 && counter <= INT64_MAX - needed;
}

}  // namespace tarnwick

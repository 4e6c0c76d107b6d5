/*
 * Merges a change answer into a held state answer, lists by id and the rest whole. Removals come
 * before the sent records, and known records are replaced in place, so the order of members and
 * elements stays comparable with a fresh answer. Changes are read through const references, where
 * a key must exist; the optional ones are tested with contains first.
 */
#include "state_changes.h"

#include <algorithm>
#include <set>

namespace tarnwick::testing {

namespace {

void dropIDs(orderedJson& records, const orderedJson& ids) {
  std::set<int64_t> gone;
  for (const orderedJson& id : ids) gone.insert(id.get<int64_t>());
  orderedJson kept = orderedJson::array();
  for (orderedJson& record : records) {
    if (!gone.contains(record["id"].get<int64_t>())) kept.push_back(std::move(record));
  }
  records = std::move(kept);
}

// The pointer leads into the array and holds only until the array grows.
orderedJson* withID(orderedJson& records, const orderedJson& id) {
  auto found = std::find_if(records.begin(), records.end(),
                            [&](const orderedJson& record) { return record["id"] == id; });
  return found == records.end() ? nullptr : &*found;
}

// Null and an empty list stay distinct. Held ids 1, 2, 3 with 2 removed and 3, 4 sent become 1, 3,
// 4, with 3 in its old place.
void mergeLinks(orderedJson& held, const orderedJson& removed, const orderedJson& sent) {
  if (sent.is_null()) {
    held = nullptr;
    return;
  }
  if (held.is_null()) held = orderedJson::array();
  dropIDs(held, removed);
  for (const orderedJson& link : sent) {
    if (orderedJson* known = withID(held, link["id"])) {
      *known = link;
    } else {
      held.push_back(link);
    }
  }
}

// A group as the state answer writes it: its links before its watch.
void mergeGroup(orderedJson& history, const orderedJson& sent) {
  orderedJson* group = withID(history, sent["id"]);
  if (!group) {
    orderedJson fresh = {{"id", sent["id"]},
                         {"name", sent["name"]},
                         {"archivedAt", sent["archivedAt"]},
                         {"links", orderedJson::array()}};
    history.push_back(std::move(fresh));
    group = &history.back();
  }
  (*group)["name"] = sent["name"];
  (*group)["archivedAt"] = sent["archivedAt"];
  mergeLinks((*group)["links"], sent["removedLinks"], sent["links"]);
  if (sent.contains("watch")) {
    (*group)["watch"] = sent["watch"];
  } else {
    group->erase("watch");
  }
}

}  // namespace

orderedJson applyStateChanges(orderedJson held, const orderedJson& changes) {
  mergeLinks(held["links"], changes["removedLinks"], changes["links"]);
  held["batches"] = changes["batches"];
  // Taken after batches is set, since adding a key to an ordered object can move its members.
  orderedJson& history = held["history"];
  dropIDs(history, changes["removedGroups"]);
  for (const orderedJson& group : changes["history"]) mergeGroup(history, group);
  held.erase("problem");
  if (changes.contains("problem")) held["problem"] = changes["problem"];
  return held;
}

}  // namespace tarnwick::testing

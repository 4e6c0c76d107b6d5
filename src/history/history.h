// History: moving finished queue links into archived groups, putting single links back into
// the queue, and deleting groups or queue links for good.
//
// Every function here is called with `mu` held and saves the state whenever it changed
// something, so the caller releases `mu` with the change on disk.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app.h"

namespace tarnwick {

// Moves the queue links chosen by `scope` into new history groups, one per list id in
// ascending id order, and drops the lists no queue link refers to any more; a group takes the
// watch of its list. Scopes: "all", "batch" (links of list `batchID`), "pinged" (links whose
// status is "pinged"); any other scope selects nothing. Returns how many links moved; when
// none did, nothing changes and nothing is saved. Caller holds `mu`.
int64_t archiveLocked(App& app, std::string_view scope, int64_t batchID);

enum class RestoreResult {
  Restored,   // back in the queue, or dropped from its group as a duplicate of a queue link
  NotFound,   // no such group, or no such link in it
  NoIdsLeft,  // the link or its list would need an id and none is left; nothing changed
};

// Moves link `linkID` of history group `groupID` back into the queue with a new id, into the
// last list of its list name (a new list when there is none). A link whose URL is already in
// the queue is only dropped from the group. A group that loses its last link goes too.
// Caller holds `mu`.
RestoreResult restoreLocked(App& app, int64_t groupID, int64_t linkID);

// Deletes history group `groupID`; false when there is none. Caller holds `mu`.
bool deleteHistoryGroupLocked(App& app, int64_t groupID);

// Deletes the queue links chosen by `scope` ("all", or "batch" with list `batchID`; any other
// scope selects nothing), drops lists no queue link refers to any more, and saves, every time.
// Caller holds `mu`.
void deleteQueueLocked(App& app, std::string_view scope, int64_t batchID);

}  // namespace tarnwick

// History: moving finished queue links into archived groups, putting single links back into
// the queue, and deleting groups or queue links for good.
//
// Every handler here takes `mu` for its whole run (the answer is written before it is
// released) and saves the state before releasing it whenever something changed.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// Moves the queue links chosen by `scope` into new history groups, one per list id in
// ascending id order, and drops the lists no queue link refers to any more. Scopes: "all",
// "batch" (links of list `batchID`), "pinged" (links whose status is "pinged"); any other
// scope selects nothing. Returns how many links moved; when none did, nothing changes and
// nothing is saved. Caller holds `mu`.
int64_t archiveLocked(App& app, std::string_view scope, int64_t batchID);

// {"scope", "batchId"} -> {"archived": N, "ok": true}.
void handleArchive(App& app, const Request& req, Response& res);
// {"groupId", "linkId"} -> {"ok": true}, or {"error": "not found", "ok": false}.
void handleRestore(App& app, const Request& req, Response& res);
// {"groupId"} -> {"ok": true} when the group existed, else {"ok": false}.
void handleDeleteHistory(App& app, const Request& req, Response& res);
// {"scope", "batchId"} with scope "all" or "batch" -> always {"ok": true}; saves every time.
void handleDeleteQueue(App& app, const Request& req, Response& res);

}  // namespace tarnwick

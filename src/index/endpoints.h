// The index status endpoints. Each answers once every search it started has ended.
#pragma once

#include <cstdint>
#include <vector>

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// The request body {"groupId", "ids"} of the history index check.
struct historyCheckReq {
  int64_t GroupID = 0;
  std::vector<int64_t> IDs;  // empty: every submitted link of the group
};
void decodeRecord(JsonFields& f, historyCheckReq& body);

// {"ids": [...]} -> {"links": the whole queue, "ok": true}.
void handleCheckIndex(App& app, const Request& request, Response& res);
// {"groupId", "ids"} -> {"history": every group, "ok": true}.
void handleCheckIndexHistory(App& app, const Request& request, Response& res);

}  // namespace tarnwick

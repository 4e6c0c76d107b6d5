// The index status endpoints. Each answers once every search it started has ended.
#pragma once

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// {"ids": [...]} -> {"links": the whole queue, "ok": true}.
void handleCheckIndex(App& app, const Request& request, Response& res);
// {"groupId", "ids"} -> {"history": every group, "ok": true}.
void handleCheckIndexHistory(App& app, const Request& request, Response& res);

}  // namespace tarnwick

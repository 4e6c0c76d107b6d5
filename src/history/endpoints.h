// The history endpoints. Each holds `mu` from its change to its answer.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// The request bodies: {"scope", "batchId"} and {"groupId", "linkId"}.
struct archiveReq {
  std::string Scope;
  int64_t BatchID = 0;
};
struct groupLinkReq {
  int64_t GroupID = 0;
  int64_t LinkID = 0;
};
void decodeRecord(JsonFields& f, archiveReq& body);
void decodeRecord(JsonFields& f, groupLinkReq& body);

// {"scope", "batchId"} -> {"archived": N, "ok": true}.
void handleArchive(App& app, const Request& request, Response& res);
// {"groupId", "linkId"} -> {"ok": true}, or {"error": "not found", "ok": false}.
void handleRestore(App& app, const Request& request, Response& res);
// {"groupId"} -> {"ok": true} when the group existed, else {"ok": false}.
void handleDeleteHistory(App& app, const Request& request, Response& res);
// {"scope", "batchId"} with scope "all" or "batch" -> always {"ok": true}; saves every time.
void handleDeleteQueue(App& app, const Request& request, Response& res);

}  // namespace tarnwick

// The watch's HTTP face: setting a watch, running watch runs, and the change log.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// The request bodies: {"scope", "id", "days"} and {"scope", "id"}.
struct watchReq {
  std::string Scope;
  int64_t ID = 0;
  int64_t Days = -1;  // missing or not a whole number: no valid choice
};
struct watchRunReq {
  std::string Scope;
  int64_t ID = 0;
};
void decodeRecord(JsonFields& f, watchReq& body);
void decodeRecord(JsonFields& f, watchRunReq& body);

// {"scope", "id", "days"} -> {"ok": true, "watched": N}, or {"error", "ok": false}.
void handleWatch(App& app, const Request& request, Response& res);
// {"scope", "id"}, or an empty body for every due one -> {"checked", "gone", "lost", "ok": true,
// "restored", "runs", "unverified"} once the runs have ended; with the query "lines=1", also
// "lines": each run's app.log line.
void handleWatchRun(App& app, const Request& request, Response& res);
// {"changes": [{"id", "url", "list", "at", "kind", "from", "to"}, ...]}, newest first.
void handleChanges(App& app, const Request& request, Response& res);
// "changes.csv": "Date,URL,List,Change,From,To", then the changes of "/api/changes" in its order.
void handleExportChanges(App& app, const Request& request, Response& res);

}  // namespace tarnwick

/*
 * Turns one parsed request into a filled response, on the handler thread that `HttpServer` started
 * for it. `dispatch` lets `guardRequest` refuse first, so no handler runs for a refused request,
 * then searches the table in order. The table is shared by concurrent requests and is only read
 * once built; whatever else the handlers share lives in `App`.
 */
#include "app/routes.h"

#include <cstdlib>

#include "app/page.h"
#include "checking/endpoints.h"
#include "exports/endpoints.h"
#include "history/endpoints.h"
#include "index/endpoints.h"
#include "store/endpoints.h"
#include "store/url.h"
#include "submission/endpoints.h"
#include "watch/endpoints.h"

namespace tarnwick {

const std::vector<Route>& routeTable() {
  // Built on the first call, which `main` makes before the server starts; later calls return the
  // same vector.
  static const std::vector<Route> routes = {
      {"/", servePage},
      {"/api/state", handleState},
      {"/api/add", handleAdd},
      {"/api/check", handleCheck},
      {"/api/ping-one", handlePingOne},
      {"/api/checkindex", handleCheckIndex},
      {"/api/checkindex-history", handleCheckIndexHistory},
      {"/api/archive", handleArchive},
      {"/api/restore", handleRestore},
      {"/api/delete-history", handleDeleteHistory},
      {"/api/delete-queue", handleDeleteQueue},
      {"/api/export-indexed", handleExportIndexed},
      {"/api/export-report", handleExportReport},
      {"/api/export-group", handleExportGroup},
      {"/api/export-links", handleExportLinks},
      {"/api/rss", handleRSS},
      {"/api/hub", handleHub},
      {"/api/show-window", handleShowWindow},
      {"/api/watch", handleWatch},
      {"/api/watch-run", handleWatchRun},
      {"/api/changes", handleChanges},
      {"/api/export-changes", handleExportChanges},
  };
  return routes;
}

void servePage(App&, const Request& request, Response& res) {
  // Needed because `dispatch` also sends unmatched paths here: "/favicon.ico" gets the 404, not
  // the page.
  if (request.path != "/") {
    writeNotFound(res);
    return;
  }
  res.status = 200;
  res.contentType = "text/html; charset=utf-8";
  res.body = std::string(embeddedPage());
}

void handleShowWindow(App& app, const Request&, Response& res) {
  // An unset `raiseWindow` counts as no window; on false, the second copy that asked opens a
  // browser instead.
  bool hasWindow = app.raiseWindow && app.raiseWindow();
  writeJSON(res, AnswerMap{{"window", hasWindow}});
}

bool guardRequest(const Request& request, int port, Response& res) {
  std::string portText = std::to_string(port);
  // The lookup uses lower-case names because `toRequest` stores them so. It joins repeated headers
  // with ", ", so two Host lines match neither accepted form.
  auto header = [&](const char* name) -> const std::string* {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? nullptr : &it->second;
  };
  // Each test applies only to a header that is present: the start-up probe in `waitUntilServing`
  // sends Host but no Origin and passes.
  bool allowed = true;
  if (const std::string* host = header("host")) {
    std::string h = toLowerASCII(*host);
    allowed = h == "127.0.0.1:" + portText || h == "localhost:" + portText;
  }
  if (const std::string* origin = header("origin")) {
    std::string o = toLowerASCII(*origin);
    allowed =
        allowed && (o == "http://127.0.0.1:" + portText || o == "http://localhost:" + portText);
  }
  if (const std::string* site = header("sec-fetch-site")) {
    allowed = allowed && toLowerASCII(*site) != "cross-site";
  }
  if (allowed) return true;
  res.status = 403;
  res.contentType = "text/plain; charset=utf-8";
  res.body = "403 forbidden: Tarnwick answers only its own page\n";
  return false;
}

void dispatch(App& app, const Request& request, int port, Response& res) {
  if (!guardRequest(request, port, res)) return;
  for (const Route& route : routeTable()) {
    // `path` is already percent-decoded and has no query: "/api/watch-run?lines=1" matches
    // "/api/watch-run", while "/api/watch-run/" does not.
    if (route.path == request.path) {
      route.handler(app, request, res);
      return;
    }
  }
  servePage(app, request, res);
}

}  // namespace tarnwick

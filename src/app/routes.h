// The one route table of the local API, the page route and the request guard. The connections
// are served by `HttpServer` (app/server.h), which hands every request to `dispatch`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

struct Route {
  std::string_view path;
  Handler handler;
};

// Every route, matched by exact path for every method.
const std::vector<Route>& routeTable();

// The embedded page for "/", 404 for every other path.
void servePage(App& app, const Request& request, Response& res);

// Answers 403 (and returns false) for a request that does not come from our own page: a
// Host other than 127.0.0.1:<port> or localhost:<port> (DNS rebinding), a foreign Origin,
// or Sec-Fetch-Site "cross-site".
bool guardRequest(const Request& request, int port, Response& res);

// Asks the window host to bring the program's window to the front and answers
// {"window": true}, or {"window": false} when this copy has no window (it serves a browser).
// A second start on the same data folder calls it instead of starting itself.
void handleShowWindow(App& app, const Request& request, Response& res);

// Routes one request: guard, then the handler of its exact path, else `servePage`.
void dispatch(App& app, const Request& request, int port, Response& res);

}  // namespace tarnwick

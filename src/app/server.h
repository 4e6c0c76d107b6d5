// The local HTTP face of the program: the route table, the request guard and the port search
// on 127.0.0.1. The connections themselves are served by `HttpServer` (shell/http_server.h),
// which hands every request to `dispatch`.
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
void servePage(App& app, const Request& req, Response& res);

// Answers 403 (and returns false) for a request that does not come from our own page: a
// Host other than 127.0.0.1:<port> or localhost:<port> (DNS rebinding), a foreign Origin,
// or Sec-Fetch-Site "cross-site".
bool guardRequest(const Request& req, int port, Response& res);

// Asks the window host to bring the program's window to the front and answers
// {"window": true}, or {"window": false} when this copy has no window (it serves a browser).
// A second start on the same data folder calls it instead of starting itself.
void handleShowWindow(App& app, const Request& req, Response& res);

// Routes one request: guard, then the handler of its exact path, else `servePage`.
void dispatch(App& app, const Request& req, int port, Response& res);


// A listening socket on 127.0.0.1:port, or -1 when the port cannot be listened on (ports
// outside 1..65535 never can).
int listenLoopback(int port);

struct Listener {
  int fd = -1;
  int port = 0;
};
// The first port of `first`..`first`+19 that can be listened on, with the port as the socket
// reports it; fd -1 when none can.
Listener findFreePort(int first);

}  // namespace tarnwick

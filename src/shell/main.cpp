// Start-up: load the state, find a port on 127.0.0.1, serve on threads of the server, then
// give the main thread to the window until the user closes it.
#include <cstdio>
#include <cstdlib>

#include "shell/app.h"
#include "shell/http_server.h"
#include "shell/server.h"
#include "shell/window.h"
#include "store/store.h"

int main() {
  using namespace tarnwick;
  App& app = *new App;  // lives as long as the process, like the detached handler threads
  loadState(app);
  (void)routeTable();

  Listener listener = findFreePort(startPortFromEnv());
  if (listener.fd < 0) {
    fatalStartup(app,
                 "Tarnwick could not find a free local port. Please close other copies of the "
                 "tool and try again.");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  std::string pageAddress = "http://127.0.0.1:" + std::to_string(listener.port) + "/";
  // A check may run for minutes, so no limit applies to handlers; these bound only what a
  // client can hold open: the page itself needs a handful of connections at most.
  const ServerLimits limits{.readTimeout = std::chrono::seconds(30),
                            .idleTimeout = std::chrono::seconds(60),
                            .maxConnections = 256};
  HttpServer server(app, listener.fd, limits,
                    [&app, port = listener.port](const Request& req, Response& res) {
                      dispatch(app, req, port, res);
                    });
  runApp(app, pageAddress);
  // The window is closed: end now, cutting off requests in progress. Every change is already
  // in the data file, and exiting this way never runs destructors under a live request.
  std::fflush(nullptr);
  std::_Exit(0);
}

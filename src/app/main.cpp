// Start-up: load the state, find a port on 127.0.0.1, serve on a background thread, then
// give the main thread to the window until the user closes it.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/app.h"
#include "app/server.h"
#include "app/window.h"
#include "store/store.h"

int main() {
  using namespace tarnwick;
  App& app = *new App;  // lives as long as the process, like the detached connection threads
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
  std::thread(serveForever, std::ref(app), listener).detach();
  runApp(app, pageAddress);
  // The window is closed: end now, cutting off requests in progress. Every change is already
  // in the data file, and exiting this way never runs destructors under a live request.
  std::fflush(nullptr);
  std::_Exit(0);
}

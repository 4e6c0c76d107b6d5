// Start-up: take the data folder's lock, load the state, find a port on 127.0.0.1, serve on
// the server's threads, then load the window module and give it the main thread until the user
// closes the window. A start on a data folder that another copy already serves shows that copy
// instead.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/routes.h"
#include "app/run_due.h"
#include "app/server.h"
#include "app/window_host.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/http_client.h"
#include "core/json_io.h"
#include "core/os.h"
#include "store/store.h"
#include "watch/watch.h"

namespace tarnwick {
namespace {

std::string pageAddressFor(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// Asks the copy on `port` to show its window. Empty when no copy of ours answered there;
// otherwise whether it has a window.
std::optional<bool> askToShowWindow(int port) {
  HttpResult answer = httpGet(httpClient(std::chrono::seconds(20), {}),
                              pageAddressFor(port) + "api/show-window", {}, 4096);
  if (!answer.Responded || answer.Status != 200) return std::nullopt;
  orderedJson value = parseFirstJSONValue(answer.Body);
  if (!value.is_object() || !value.contains("window") || !value["window"].is_boolean()) {
    return std::nullopt;
  }
  return value["window"].get<bool>();
}

// The copy that holds the lock writes its port only once it listens, and a copy that has just
// taken the lock may not have written it yet: keep asking for a while.
void showRunningCopy(App& app, const DataFolderLock& lock) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (int port = readLockPort(lock)) {
      if (std::optional<bool> hasWindow = askToShowWindow(port)) {
        if (!*hasWindow) openBrowser(app.settings, pageAddressFor(port));
        return;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fatalStartup(app,
               "Tarnwick is already running with this data folder, but it does not answer. "
               "Please close the other copy and try again.");
}

// Loading the window module holds the program loader's lock for a while, and every new thread
// needs that lock: so the server answers once before the module is loaded, and a client that
// connected first is not kept waiting for the window. Asked for compressed, as the page asks:
// the state's compressed pieces are then ready for the page, and none is read back out for this.
void waitUntilServing(int port) {
  std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n";
  (void)loopbackAnswers(port, request, std::chrono::seconds(2));
}

void noteMissingLock(const App& app, const DataFolderLock& lock) {
  std::string line = "Could not lock the data folder (" + lock.error +
                     ") - a second copy started on it would not be noticed.";
  logApp(app, line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

[[noreturn]] void endProcess() {
  // Every acknowledged change is already in the data file, and exiting this way never runs
  // destructors under a live request.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
  returnLargeBuffersAtOnce();
  App& app = *new App;  // lives as long as the process, like the detached handler threads
  app.settings = readSettings([](const char* name) { return std::getenv(name); });
  app.dataFile = dataPath(app.settings);
  app.lookAtRecheckLocked = lookAtRecheckLocked;
  DataFolderLock lock = lockDataFolder(dataFolder(app));
  if (argc > 1 && std::string(argv[1]) == "--run-due") {
    attachParentConsole();
    int code = runDueFromCommandLine(app, lock);
    stopSavers(app);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (lock.outcome == FolderLockOutcome::HeldElsewhere) {
    showRunningCopy(app, lock);
    endProcess();
  }
  if (lock.outcome == FolderLockOutcome::Unavailable) noteMissingLock(app, lock);

  loadState(app);
  releaseFreedMemory();
  (void)routeTable();
  app.raiseWindow = bringWindowToFront;

  Listener listener = findFreePort(app.settings.startPort);
  if (listener.fd < 0) {
    fatalStartup(app,
                 "Tarnwick could not find a free local port. Please close other copies of the "
                 "tool and try again.");
    endProcess();
  }
  if (lock.outcome == FolderLockOutcome::Taken && !writeLockPort(lock, listener.port)) {
    logApp(app, std::string("Could not record the port in ") + lockFileName +
                    " - a second copy started on this data folder cannot find this one.");
  }
  std::string pageAddress = pageAddressFor(listener.port);
  // A check may run for minutes, so no limit applies to handlers; these bound only what a
  // client can hold open: the page itself needs a handful of connections at most.
  const ServerLimits limits{.readTimeout = std::chrono::seconds(30),
                            .idleTimeout = std::chrono::seconds(60),
                            .maxConnections = 256};
  HttpServer server(app, listener.fd, limits,
                    [&app, port = listener.port](const Request& request, Response& res) {
                      dispatch(app, request, port, res);
                    });
  waitUntilServing(listener.port);
  try {
    std::thread(prepareFirstChange, std::ref(app)).detach();
  } catch (const std::system_error&) {
    // Nothing lost: the first change works it out itself.
  }
  startWatchScheduler(app);
  runApp(app, pageAddress);
  stopSavers(app);
  endProcess();  // the window is closed: requests in progress are cut off
}

// The one application context: the state with its lock, the caches with theirs, and the
// addresses of the outside services. `main` makes one and hands it to every handler;
// tests make their own over a temporary folder with loopback addresses.
//
// Locks: `mu` guards `state` (every change is saved before it is released), `robotsMu`
// guards `robotsCache`, `sitePingMu` guards `sitePingLast`. Each is held only for a lookup
// or an update, never across network work, and no two of them are ever held together.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/settings.h"

namespace tarnwick {

struct App {
  Settings settings;
  State state;
  std::mutex mu;
  std::string dataFile;
  // Set when the data file exists but does not decode: the first save sets it aside
  // instead of writing over it.
  bool setAsideUnreadableFile = false;
  // What the state answer tells the user as "problem"; both guarded by `mu`. `saveProblem` is
  // the failure of the latest save ("" once a save succeeds); `setAsideNotice` says where an
  // unreadable data file was kept, for the life of the process.
  std::string saveProblem;
  std::string setAsideNotice;

  // Disallow rules of the all-crawlers group, by host as written in the page URL.
  std::map<std::string, std::vector<std::string>> robotsCache;
  std::mutex robotsMu;

  // When the last site ping for a target (its dedupe key) was started.
  std::map<std::string, std::chrono::steady_clock::time_point> sitePingLast;
  std::mutex sitePingMu;
  // The monotonic clock of the site-ping throttle; tests put their own in its place.
  std::function<std::chrono::steady_clock::time_point()> monotonicNow = [] {
    return std::chrono::steady_clock::now();
  };

  // Brings the program's window to the front; callable from any thread. False when there is
  // no window to show (the page is in the browser). Set by `main` before the server starts.
  std::function<bool()> raiseWindow;
};

// The folder of the data file, where app.log and the web view data live ("" for none).
std::string dataFolder(const App& app);

}  // namespace tarnwick

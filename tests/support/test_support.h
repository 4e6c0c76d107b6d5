// Helpers shared by the unit tests: temporary folders, an App over one, and the real binary.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "core/app.h"

namespace tarnwick::testing {

// A fresh folder below the system's temporary folder, removed by the destructor.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// Whether the data file at `path` holds the state whose next id is `n`.
bool holdsNextID(const std::string& path, int64_t n);
// A gzip member's text, read by zlib alone; throws when the bytes are not exactly one member.
std::string gunzipText(const std::string& member);

// An App whose data file lies in `dir` (nothing loaded).
void pointAppAt(App& app, const TempDir& dir);

// Asks `condition` every 10 ms until it holds or `limit` has passed; false when it never held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// `app.mu`, taken within a second or not at all: for checks that a slow step runs without it.
// The saver may hold it for a moment at any time; code that kept it through the step holds it
// for the whole second.
std::unique_lock<std::mutex> lockSoon(App& app);

}  // namespace tarnwick::testing

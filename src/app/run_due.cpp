#include "app/run_due.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http_client.h"
#include "core/json_io.h"
#include "store/store.h"
#include "watch/watch.h"

namespace tarnwick {

namespace {

int failWith(const std::string& reason) {
  std::fprintf(stderr, "Tarnwick: %s\n", reason.c_str());
  return 1;
}

void printLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A run may take as long as its links need at a polite pace: the copy is waited for that long.
constexpr auto runningCopyLimit = std::chrono::hours(24);

int askRunningCopy(const DataFolderLock& lock) {
  // A copy that has just taken the lock may not have written its port yet.
  int port = 0;
  for (int tries = 0; tries < 100 && !(port = readLockPort(lock)); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!port) return failWith("another copy runs on this data folder, but it does not answer");
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/watch-run?lines=1";
  HttpResult answer =
      httpPost(httpClient(runningCopyLimit, {}), url, "application/json", "", 1 << 20);
  orderedJson value = parseFirstJSONValue(answer.Body);
  if (!answer.Responded || answer.Status != 200 || !value.is_object() ||
      value.value("ok", false) != true) {
    return failWith("the running copy did not run the watch (" +
                    (answer.Responded ? "HTTP " + std::to_string(answer.Status) : answer.Error) +
                    ")");
  }
  std::vector<std::string> lines;
  for (const auto& line : value.value("lines", orderedJson::array()))
    if (line.is_string()) lines.push_back(line.get<std::string>());
  printLines(lines);
  return 0;
}

// A data file that exists but cannot be opened reads as an empty state: that is no state to run.
bool readableOrMissing(const std::string& path) {
  std::filesystem::path file = std::filesystem::u8path(path);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return !error;
  return std::ifstream(file, std::ios::binary).is_open();
}

}  // namespace

int runDueFromCommandLine(App& app, DataFolderLock& lock) {
  if (lock.outcome == FolderLockOutcome::HeldElsewhere) return askRunningCopy(lock);

  loadState(app);
  // Without a window nobody would see a data file set aside: this run changes nothing then.
  if (app.setAsideUnreadableFile || !readableOrMissing(app.dataFile))
    return failWith("the data file cannot be read: " + app.dataFile);
  std::vector<std::string> lines;
  (void)runDueWatches(app, &lines);
  printLines(lines);
  waitForNotifications(app);
  std::string problem;
  {
    std::lock_guard guard(app.mu);
    problem = app.saveProblem;
  }
  if (!problem.empty()) return failWith(problem);
  return 0;
}

}  // namespace tarnwick

// Threads: `runChecks` starts up to six workers of its own and joins them before it returns.
// The work list is copied under `mu` first; each worker then runs `checkOne` holding no lock,
// and takes `mu` only to store its outcome and hand it to the saver; no worker waits for the
// disk. The call returns once the save holding the last outcome is done. Nothing outlives it.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "checking/checking.h"
#include "index/index_status.h"
#include "store/store.h"

namespace tarnwick {

namespace {

struct workItem {
  int64_t ID = 0;
  std::string URL;
  std::string TargetURL;
};

}  // namespace

void applyCheckOutcomeLocked(Link& link, const checkOutcome& outcome) {
  link.Verdict = outcome.Verdict;
  link.Reasons = outcome.Reasons;
  link.HTTPStatus = outcome.HTTPStatus;
  link.FinalURL = outcome.FinalURL;
  link.Target = outcome.Target;
  link.Evidence =
      outcome.Verdict == verdictNotIndexable ? std::optional(outcome.Evidence) : std::nullopt;
  if (outcome.Verdict == verdictAlreadyIndexed) {
    link.IndexStatus = indexIndexed;
    link.IndexDetail = indexFoundDetail;
  }
}

void runChecks(App& app, const std::vector<int64_t>& ids) {
  std::vector<workItem> work;
  {
    std::lock_guard lock(app.mu);
    for (int64_t id : ids) {
      int64_t index = findLinkIdx(app, id);
      if (index < 0) continue;
      const Link& link = app.state.Links[static_cast<size_t>(index)];
      work.push_back({id, link.URL, link.TargetURL});
    }
  }
  if (work.empty()) return;

  // A pool of workers taking the next entry: never more than six checks in progress, and
  // each outcome is stored as soon as its own check ends.
  std::atomic<size_t> next{0};
  uint64_t lastChange = 0;  // guarded by `mu`
  auto worker = [&] {
    for (size_t i = next++; i < work.size(); i = next++) {
      checkOutcome outcome = checkOne(app, work[i].URL, work[i].TargetURL);
      std::lock_guard lock(app.mu);
      int64_t index = findLinkIdx(app, work[i].ID);
      if (index < 0) continue;  // deleted or archived meanwhile: the outcome is dropped
      applyCheckOutcomeLocked(app.state.Links.edit(static_cast<size_t>(index)), outcome);
      lastChange = saveLocked(app);
    }
  };
  size_t count = std::min(work.size(), static_cast<size_t>(checkWorkers));
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (size_t i = 0; i < count; ++i) workers.emplace_back(worker);
  for (auto& thread : workers) thread.join();
  waitSaved(app, lastChange);
}

}  // namespace tarnwick

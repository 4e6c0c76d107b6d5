// Threads: `runChecks` starts up to six workers of its own and joins them before it returns.
// The work list is copied under `mu` first; each worker then runs `checkOne` holding no lock,
// and takes `mu` only to store its outcome and hand it to the saver; no worker waits for the
// disk. The call returns once the save holding the last outcome is done. Nothing outlives it.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "checking/checking.h"
#include "core/app_log.h"
#include "index/index_status.h"
#include "store/store.h"

namespace tarnwick {

void applyCheckOutcomeLocked(Link& link, const checkOutcome& outcome) {
  applyPageOutcomeLocked(link, outcome);
  // The check asked the search already: its answer counts as an index check's.
  if (outcome.Verdict == verdictAlreadyIndexed) applyIndexResult(link, SearchAnswer::Indexed);
}

void applyPageOutcomeLocked(Link& link, const checkOutcome& outcome) {
  link.Verdict = outcome.Verdict;
  link.Reasons = outcome.Reasons;
  link.HTTPStatus = outcome.HTTPStatus;
  link.FinalURL = outcome.FinalURL;
  link.Target = outcome.Target;
  link.Evidence =
      outcome.Verdict == verdictNotIndexable ? std::optional(outcome.Evidence) : std::nullopt;
}

void runChecks(App& app, const std::vector<int64_t>& ids) {
  std::vector<LinkAddress> work;
  {
    std::lock_guard lock(app.mu);
    for (int64_t id : ids) {
      if (const Link* link = findQueueLinkLocked(app, id))
        work.push_back({id, link->URL, link->TargetURL});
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
      Link* link = editQueueLinkLocked(app, work[i].ID);
      if (!link) continue;  // deleted or archived meanwhile: the outcome is dropped
      applyCheckOutcomeLocked(*link, outcome);
      lastChange = saveLocked(app);
    }
  };
  size_t wanted = std::min(work.size(), static_cast<size_t>(checkWorkers));
  std::vector<std::thread> workers;
  workers.reserve(wanted);
  try {
    while (workers.size() < wanted) workers.emplace_back(worker);
  } catch (const std::system_error& e) {
    // The checks go on with the workers there are; with none, on this thread.
    logApp(app, "Check: " + std::to_string(workers.size()) + " of " + std::to_string(wanted) +
                    " workers could be started (" + e.what() + ") - the checks go on with " +
                    (workers.empty() ? std::string("this request's own thread")
                                     : std::to_string(workers.size())));
    if (workers.empty()) worker();
  }
  for (auto& thread : workers) thread.join();
  waitSaved(app, lastChange);
}

}  // namespace tarnwick

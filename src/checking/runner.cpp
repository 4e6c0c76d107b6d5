// Threads: a run (the queue's `runChecks` or a paced `runPacedChecks`) starts up to six workers
// of its own and joins them before it returns; nothing outlives it. Its items are copied before
// the workers start (the queue's under `mu`). Each worker runs `checkOne` holding no lock and
// takes `mu` only to store an outcome and hand it to the saver; no worker waits for the disk. A
// paced run's work list has a lock of its own (`PacedWorkList::mu_`), which its workers wait on
// for a host to come free and which is never held together with `mu` or across a check. The
// call returns once the save holding the last outcome is done.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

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

namespace {

// --- The pool both kinds of run share

// Runs the items `work` hands out on up to six workers, never more than `itemCount`: each
// outcome is stored as soon as its own check ends. `Work` gives the next item (`take`, null once
// all are done; the item stays where it is until the run ends), takes back an outcome that is
// not a look (`putBack`, true when it did), stores a look under `mu` (`storeLocked`, true when
// that must be saved) and hears that an item is done (`done`).
template <class Work>
void runPool(App& app, Work& work, size_t itemCount, const Pacing& pacing) {
  uint64_t lastChange = 0;  // guarded by `mu`
  auto worker = [&] {
    while (const LinkAddress* item = work.take()) {
      checkOutcome outcome = checkOne(app, item->URL, item->TargetURL, pacing);
      if (work.putBack(*item, outcome)) continue;
      {
        std::lock_guard lock(app.mu);
        if (work.storeLocked(*item, outcome)) lastChange = saveSoonLocked(app);
      }
      work.done(*item);
    }
  };
  size_t wanted = std::min(itemCount, static_cast<size_t>(checkWorkers));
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

// --- The queue's run: the items in their order, as fast as six workers go

struct QueueWork {
  App& app;
  std::vector<LinkAddress> items;
  std::atomic<size_t> next{0};

  const LinkAddress* take() {
    size_t i = next++;
    return i < items.size() ? &items[i] : nullptr;
  }
  bool putBack(const LinkAddress&, const checkOutcome&) { return false; }
  bool storeLocked(const LinkAddress& item, const checkOutcome& outcome) {
    Link* link = editQueueLinkLocked(app, item.ID);
    if (!link) return false;  // deleted or archived meanwhile: the outcome is dropped
    if (!app.lookAtRecheckLocked) {
      applyCheckOutcomeLocked(*link, outcome);
      return true;
    }
    Link before = *link;
    applyCheckOutcomeLocked(*link, outcome);
    app.lookAtRecheckLocked(app, before, *link);
    return true;
  }
  void done(const LinkAddress&) {}
};

// --- A paced run: round the hosts, one item of a host at a time

// A fourth hold of one item in a run leaves it: a host that asks for a short pause again and
// again would otherwise keep the run going without end.
constexpr int holdsPerItem = 3;

class PacedWorkList {
 public:
  using Clock = std::chrono::steady_clock;

  PacedWorkList(std::vector<LinkAddress> items, std::chrono::milliseconds longestWait,
                const StoreOutcomeLocked& store)
      : items_(std::move(items)),
        longestWait_(longestWait),
        store_(store),
        pending_(items_.size()) {
    for (size_t i = 0; i < items_.size(); ++i) {
      std::string key = gateHostKey(items_[i].URL);
      auto [at, added] = hostIndex_.try_emplace(key, hosts_.size());
      if (added) hosts_.emplace_back().key = key;
      pending_[i].host = at->second;
      hosts_[at->second].waiting.push_back(i);
    }
    waitingCount_ = items_.size();
  }

  // The next item of the next host in the round that has none in progress and no hold (or
  // null once every item is checked or left), waiting while there is none such.
  const LinkAddress* take() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (waitingCount_ == 0 && inProgress_ == 0) return nullptr;
      Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> soonest;
      auto later = [&](Clock::time_point t) { soonest = soonest ? std::min(*soonest, t) : t; };
      for (size_t turn = 0; turn < hosts_.size(); ++turn) {
        size_t h = (next_ + turn) % hosts_.size();
        Host& host = hosts_[h];
        if (host.waiting.empty() || host.busy) continue;
        if (host.heldUntil > now) {
          later(host.heldUntil);
          continue;
        }
        for (auto it = host.waiting.begin(); it != host.waiting.end(); ++it) {
          size_t i = *it;
          if (pending_[i].notBefore > now) {
            later(pending_[i].notBefore);
            continue;
          }
          host.waiting.erase(it);
          // Items without a host send nothing and may run side by side.
          host.busy = !host.key.empty();
          --waitingCount_;
          ++inProgress_;
          next_ = h + 1;
          return &items_[i];
        }
      }
      if (soonest) {
        changed_.wait_until(lock, *soonest);
      } else {
        changed_.wait(lock);  // every host with items has one in progress
      }
    }
  }

  // A check that met a hold is no look: its item waits for the hold to pass, or is left.
  bool putBack(const LinkAddress& item, const checkOutcome& outcome) {
    if (!outcome.RetryAfter) return false;
    const HostHold& hold = *outcome.RetryAfter;
    std::lock_guard lock(mu_);
    size_t i = indexOf(item);
    finish(i);
    bool tooLong = hold.Until - Clock::now() > longestWait_;
    if (tooLong || ++pending_[i].holds > holdsPerItem) {
      left_.push_back(item);
      if (tooLong) leaveHost(hold.Host);
    } else {
      pending_[i].notBefore = hold.Until;
      if (auto held = hostIndex_.find(hold.Host); held != hostIndex_.end())
        hosts_[held->second].heldUntil = std::max(hosts_[held->second].heldUntil, hold.Until);
      hosts_[pending_[i].host].waiting.push_front(i);
      ++waitingCount_;
    }
    changed_.notify_all();
    return true;
  }

  bool storeLocked(const LinkAddress& item, const checkOutcome& outcome) {
    checked_.push_back(item.ID);
    return store_(item, outcome);
  }

  void done(const LinkAddress& item) {
    std::lock_guard lock(mu_);
    finish(indexOf(item));
    changed_.notify_all();
  }

  // Once the workers have ended.
  PacedRunSummary summary() { return {std::move(checked_), std::move(left_)}; }

 private:
  struct Host {
    std::string key;             // at the gate
    std::deque<size_t> waiting;  // items, the next first
    bool busy = false;           // an item of the host is in progress
    Clock::time_point heldUntil{};
  };
  struct Pending {
    size_t host = 0;
    Clock::time_point notBefore{};  // the end of the last hold it met
    int holds = 0;
  };

  size_t indexOf(const LinkAddress& item) const { return &item - items_.data(); }

  void finish(size_t i) {
    hosts_[pending_[i].host].busy = false;
    --inProgress_;
  }

  // The items of a host held beyond the longest wait are left; those in progress meet the same
  // hold at the gate and come back here.
  void leaveHost(const std::string& key) {
    auto it = hostIndex_.find(key);
    if (it == hostIndex_.end()) return;
    Host& host = hosts_[it->second];
    for (size_t i : host.waiting) left_.push_back(items_[i]);
    waitingCount_ -= host.waiting.size();
    host.waiting.clear();
  }

  const std::vector<LinkAddress> items_;
  const std::chrono::milliseconds longestWait_;
  const StoreOutcomeLocked& store_;
  std::vector<int64_t> checked_;  // under `mu`

  std::mutex mu_;  // guards everything below
  std::condition_variable changed_;
  std::vector<Pending> pending_;
  std::vector<Host> hosts_;  // in the order their first items came
  std::unordered_map<std::string, size_t> hostIndex_;
  size_t next_ = 0;  // the host whose turn comes next
  size_t waitingCount_ = 0;
  size_t inProgress_ = 0;
  std::vector<LinkAddress> left_;
};

}  // namespace

void runChecks(App& app, const std::vector<int64_t>& ids) {
  QueueWork work{app, {}};
  {
    std::lock_guard lock(app.mu);
    for (int64_t id : ids) {
      if (const Link* link = findQueueLinkLocked(app, id))
        work.items.push_back({id, link->URL, link->TargetURL});
    }
  }
  if (work.items.empty()) return;
  runPool(app, work, work.items.size(), Pacing{});
}

PacedRunSummary runPacedChecks(App& app, std::vector<LinkAddress> items, const Pacing& pacing,
                               const StoreOutcomeLocked& store) {
  size_t itemCount = items.size();
  PacedWorkList work(std::move(items), pacing.LongestWait, store);
  if (itemCount > 0) runPool(app, work, itemCount, pacing);
  return work.summary();
}

}  // namespace tarnwick

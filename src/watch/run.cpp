// Watch runs and the scheduler. A run copies what it needs of its links under `mu`, checks them
// with `mu` released, and stores each outcome under `mu` the moment its check ends, on the link
// wherever it is by then (a list archived meanwhile has taken its links into history). Runs of
// one list or group never overlap: `App::watching.running` holds the one going on, and a second
// call for it waits for that one's answer.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "checking/checking.h"
#include "core/app_log.h"
#include "core/host_gate.h"
#include "core/notify.h"
#include "store/store.h"
#include "watch/look.h"
#include "watch/watch.h"

namespace tarnwick {

struct WatchRunSlot {
  bool done = false;
  WatchRunResult result = WatchRunResult::Ran;
  WatchRunCounts counts;
  std::string line;  // the run's app.log line, "" when it did not run
};

WatchRunCounts& WatchRunCounts::operator+=(const WatchRunCounts& other) {
  Runs += other.Runs;
  Checked += other.Checked;
  Lost += other.Lost;
  Gone += other.Gone;
  Restored += other.Restored;
  Unverified += other.Unverified;
  return *this;
}

namespace {

std::string keyOf(WatchTarget target) {
  return (target.Scope == WatchScope::Batch ? "batch:" : "group:") + std::to_string(target.ID);
}

// Where a link of a run was when the run began, to find it again without a search.
struct RunLink {
  LinkAddress address;
  int64_t groupID = 0;  // 0: the queue
  size_t position = 0;
};

struct RunPlan {
  WatchRunResult result = WatchRunResult::Ran;
  bool due = true;  // false: another caller ran it since it was found due
  std::string name;
  std::string startedAt;
  std::vector<RunLink> links;
};

std::optional<WatchSetting>* watchOfLocked(App& app, WatchTarget target) {
  State& state = app.state;
  if (target.Scope == WatchScope::Batch) {
    for (size_t i = 0; i < state.Batches.size(); ++i) {
      if (state.Batches[i].ID == target.ID) return &state.Batches.edit(i).Watch;
    }
    return nullptr;
  }
  for (HistoryGroup& group : state.History) {
    if (group.ID == target.ID) return &group.Watch;
  }
  return nullptr;
}

RunPlan planLocked(App& app, WatchTarget target, bool onlyIfDue) {
  RunPlan plan;
  plan.startedAt = nowStr();
  const State& state = app.state;
  if (target.Scope == WatchScope::Batch) {
    auto batch = std::find_if(state.Batches.begin(), state.Batches.end(),
                              [&](const Batch& b) { return b.ID == target.ID; });
    if (batch == state.Batches.end()) {
      plan.result = WatchRunResult::ListNotFound;
      return plan;
    }
    plan.due = !onlyIfDue || (batch->Watch && batch->Watch->NextAt <= plan.startedAt);
    if (!plan.due) return plan;
    plan.name = batch->Name;
    for (size_t i = 0; i < state.Links.size(); ++i) {
      const Link& link = state.Links[i];
      if (link.BatchID == target.ID)
        plan.links.push_back({{link.ID, link.URL, link.TargetURL}, 0, i});
    }
    return plan;
  }
  auto group = std::find_if(state.History.begin(), state.History.end(),
                            [&](const HistoryGroup& g) { return g.ID == target.ID; });
  if (group == state.History.end()) {
    plan.result = WatchRunResult::GroupNotFound;
    return plan;
  }
  plan.due = !onlyIfDue || (group->Watch && group->Watch->NextAt <= plan.startedAt);
  if (!plan.due) return plan;
  plan.name = group->Name;
  if (group->Links) {
    for (size_t i = 0; i < group->Links->size(); ++i) {
      const Link& link = (*group->Links)[i];
      plan.links.push_back({{link.ID, link.URL, link.TargetURL}, group->ID, i});
    }
  }
  return plan;
}

// The link of a run where it is now, and whether its list or group is watched.
Link* findRunLinkLocked(App& app, const RunLink& wanted, bool& watched) {
  State& state = app.state;
  auto inQueue = [&](size_t i) {
    Link& link = state.Links.edit(i);
    auto batch = std::find_if(state.Batches.begin(), state.Batches.end(),
                              [&](const Batch& b) { return b.ID == link.BatchID; });
    watched = batch != state.Batches.end() && batch->Watch.has_value();
    return &link;
  };
  auto inGroup = [&](HistoryGroup& group, size_t i) {
    watched = group.Watch.has_value();
    return &group.Links->edit(i);
  };
  // Where it was when the run began, unless something moved it since.
  if (wanted.groupID == 0) {
    if (wanted.position < state.Links.size() &&
        state.Links[wanted.position].ID == wanted.address.ID)
      return inQueue(wanted.position);
  } else {
    for (HistoryGroup& group : state.History) {
      if (group.ID != wanted.groupID || !group.Links) continue;
      if (wanted.position < group.Links->size() &&
          (*group.Links)[wanted.position].ID == wanted.address.ID)
        return inGroup(group, wanted.position);
    }
  }
  for (size_t i = 0; i < state.Links.size(); ++i) {
    if (state.Links[i].ID == wanted.address.ID) return inQueue(i);
  }
  for (HistoryGroup& group : state.History) {
    if (!group.Links) continue;
    for (size_t i = 0; i < group.Links->size(); ++i) {
      if ((*group.Links)[i].ID == wanted.address.ID) return inGroup(group, i);
    }
  }
  return nullptr;
}

// Stores one outcome and judges the look; false when the link is gone. Caller holds `mu`.
bool storeOutcomeLocked(App& app, const RunLink& wanted, const checkOutcome& outcome,
                        const std::string& now, WatchRunCounts& counts) {
  bool watched = false;
  Link* link = findRunLinkLocked(app, wanted, watched);
  if (!link) return false;  // deleted meanwhile: the outcome is dropped
  Link before = *link;
  applyPageOutcomeLocked(*link, outcome);
  ++counts.Checked;
  Look look = judgeLook(before, *link, now);
  if (look.kind == LookKind::Unverified) ++counts.Unverified;
  if (!watched) return true;
  switch (look.entered) {
    case Entered::Lost:
      ++counts.Lost;
      break;
    case Entered::Gone:
      ++counts.Gone;
      break;
    case Entered::Restored:
      ++counts.Restored;
      break;
    case Entered::Nothing:
      break;
  }
  keepLook(*link, std::move(look));
  return true;
}

// The gate every watch run shares, so that runs of several lists at once are polite together.
HostGate& watchGate(App& app) {
  std::lock_guard lock(app.watching.mu);
  if (!app.watching.gate) app.watching.gate = std::make_unique<HostGate>(app.settings.watchHostGap);
  return *app.watching.gate;
}

// Checks the links politely and stores each outcome; links whose host asked for a pause longer
// than a run waits are left for the next run, counted nowhere.
void checkRunLinks(App& app, const std::vector<RunLink>& links, WatchRunCounts& counts) {
  std::unordered_map<int64_t, const RunLink*> byID;
  std::vector<LinkAddress> items;
  items.reserve(links.size());
  for (const RunLink& link : links) {
    byID.emplace(link.address.ID, &link);
    items.push_back(link.address);
  }
  Pacing pacing{&watchGate(app), longestPoliteWait};
  (void)runPacedChecks(
      app, std::move(items), pacing, [&](const LinkAddress& item, const checkOutcome& outcome) {
        return storeOutcomeLocked(app, *byID.at(item.ID), outcome, nowStr(), counts);
      });
}

// The desktop is told on a thread of its own: a notification may take a while (a slow session
// bus, a balloon kept on screen) and the run's answer does not wait for it. One that cannot be
// shown changes nothing.
void notifyInBackground(App& app, std::string text) {
  {
    std::lock_guard lock(app.watching.mu);
    ++app.watching.notifying;
  }
  auto show = [&app, text = std::move(text)] {
    (void)notifyDesktop(app.settings, "Tarnwick", text);
    {
      std::lock_guard lock(app.watching.mu);
      --app.watching.notifying;
    }
    app.watching.changed.notify_all();
  };
  try {
    std::thread(show).detach();
  } catch (const std::system_error&) {
    show();
  }
}

std::string runLine(const std::string& name, const WatchRunCounts& c) {
  return "Watch run: \"" + name + "\" - " + std::to_string(c.Checked) + " checked, " +
         std::to_string(c.Lost) + " lost, " + std::to_string(c.Gone) + " gone, " +
         std::to_string(c.Restored) + " restored, " + std::to_string(c.Unverified) + " unverified";
}

// Runs `target` in the slot the caller claimed for it.
void runInSlot(App& app, WatchTarget target, bool onlyIfDue, WatchRunSlot& slot) {
  RunPlan plan;
  {
    std::lock_guard lock(app.mu);
    plan = planLocked(app, target, onlyIfDue);
  }
  slot.result = plan.result;
  if (plan.result != WatchRunResult::Ran || !plan.due) return;

  WatchRunCounts& counts = slot.counts;
  counts.Runs = 1;
  checkRunLinks(app, plan.links, counts);

  changeThenWaitSaved(app, [&] {
    std::optional<WatchSetting>* watch = watchOfLocked(app, target);
    if (watch && *watch) (*watch)->NextAt = addDaysToMinute(plan.startedAt, (*watch)->Days);
    saveLocked(app);
  });
  slot.line = runLine(plan.name, counts);
  logApp(app, slot.line);
  if (counts.Lost || counts.Gone || counts.Restored) {
    notifyInBackground(app, std::to_string(counts.Lost) + " lost, " + std::to_string(counts.Gone) +
                                " gone, " + std::to_string(counts.Restored) + " restored in \"" +
                                plan.name + "\"");
  }
}

WatchRunResult runOrWait(App& app, WatchTarget target, bool onlyIfDue, WatchRunCounts& counts,
                         std::vector<std::string>* lines) {
  WatchProgress& watching = app.watching;
  std::string key = keyOf(target);
  std::shared_ptr<WatchRunSlot> slot;
  bool mine = false;
  {
    std::unique_lock lock(watching.mu);
    auto it = watching.running.find(key);
    if (it != watching.running.end()) {
      slot = it->second;
    } else {
      slot = std::make_shared<WatchRunSlot>();
      watching.running.emplace(key, slot);
      mine = true;
    }
  }
  if (mine) {
    runInSlot(app, target, onlyIfDue, *slot);
    {
      std::lock_guard lock(watching.mu);
      slot->done = true;
      watching.running.erase(key);
    }
    watching.changed.notify_all();
  } else {
    std::unique_lock lock(watching.mu);
    watching.changed.wait(lock, [&] { return slot->done; });
  }
  counts += slot->counts;
  if (lines && !slot->line.empty()) lines->push_back(slot->line);
  return slot->result;
}

}  // namespace

WatchRunResult runWatch(App& app, WatchTarget target, WatchRunCounts& counts,
                        std::vector<std::string>* lines) {
  return runOrWait(app, target, false, counts, lines);
}

WatchRunCounts runDueWatches(App& app, std::vector<std::string>* lines) {
  std::vector<WatchTarget> due;
  {
    std::lock_guard lock(app.mu);
    due = dueWatchesLocked(app, nowStr());
  }
  WatchRunCounts counts;
  // Each is looked at again as its run starts: another caller may have run it meanwhile.
  for (WatchTarget target : due) (void)runOrWait(app, target, true, counts, lines);
  return counts;
}

void waitForNotifications(App& app) {
  std::unique_lock lock(app.watching.mu);
  app.watching.changed.wait(lock, [&] { return app.watching.notifying == 0; });
}

void wakeWatchScheduler(App& app) {
  {
    std::lock_guard lock(app.watching.mu);
    app.watching.wake = true;
  }
  app.watching.changed.notify_all();
}

void startWatchScheduler(App& app) {
  auto schedule = [&app] {
    WatchProgress& watching = app.watching;
    for (;;) {
      (void)runDueWatches(app);
      std::unique_lock lock(watching.mu);
      watching.changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return watching.stopping || watching.wake; });
      if (watching.stopping) return;
      watching.wake = false;
    }
  };
  try {
    app.watching.scheduler = std::thread(schedule);
  } catch (const std::system_error& e) {
    logApp(app, std::string("Watch: the scheduler could not be started (") + e.what() +
                    ") - watched lists are checked only when asked");
  }
}

void lookAtRecheckLocked(App& app, const Link& before, Link& link) {
  auto batch = std::find_if(app.state.Batches.begin(), app.state.Batches.end(),
                            [&](const Batch& b) { return b.ID == link.BatchID; });
  if (batch == app.state.Batches.end() || !batch->Watch) return;
  keepLook(link, judgeLook(before, link, nowStr()));
}

}  // namespace tarnwick

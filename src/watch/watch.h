// Watch: lists of the queue and history groups re-checked on a schedule. A run checks every
// link of one list or group once with the page check, politely (per host one request at a
// time, starts a gap apart, Retry-After honoured), stores each outcome on its link wherever it
// is, and judges each look (watch/look.h): a loss is told only once confirmed, and each link
// keeps a short log of what changed. One app.log line per run, and a desktop notification when
// a run found links lost, gone or restored.
//
// Threads: a run's checks run on the check runner's workers; the scheduler is one thread of its
// own (`startWatchScheduler`). `App::watching.mu` guards which runs are going on and is never
// held together with `mu`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"

namespace tarnwick {

enum class WatchScope { Batch, Group };

struct WatchTarget {
  WatchScope Scope = WatchScope::Batch;
  int64_t ID = 0;
};

// --- Settings

enum class WatchSetResult { Set, BadDays, BadScope, ListNotFound, GroupNotFound };

struct WatchSetAnswer {
  WatchSetResult Result = WatchSetResult::Set;
  int64_t Watched = 0;  // links in that list or group
};

// Turns the watch of a list ("batch") or history group ("group") on for `days` (1, 3 or 7) or
// off (0). Turning it on makes the next run due at once; changing the days of a running watch
// keeps its next run. Nothing changes on an error. Saves when something changed. Caller holds
// `mu`, and wakes the scheduler once it has released it.
WatchSetAnswer setWatchLocked(App& app, const std::string& scope, int64_t id, int64_t days);

// The scope of a request, "batch" or "group"; false for anything else.
bool parseWatchScope(const std::string& text, WatchScope& scope);

// "YYYY-MM-DD HH:MM" moved on by whole calendar days, the time of day kept. A text that does
// not read as such a minute is given back as it is.
std::string addDaysToMinute(const std::string& minute, int64_t days);

// The watched lists and groups whose next run is due at the minute `now`, lists first, each in
// the order of the state. Caller holds `mu`.
std::vector<WatchTarget> dueWatchesLocked(const App& app, const std::string& now);

// --- Runs

struct WatchRunCounts {
  int64_t Runs = 0;
  int64_t Checked = 0;     // links looked at
  int64_t Lost = 0;        // links that became lost
  int64_t Gone = 0;        // links that became gone
  int64_t Restored = 0;    // links that were lost or gone and are linked again
  int64_t Unverified = 0;  // looks that could not see the page
  WatchRunCounts& operator+=(const WatchRunCounts& other);
};

enum class WatchRunResult { Ran, ListNotFound, GroupNotFound };

// Runs the list or group now, watched or not, and returns when the run has ended. A run of it
// already going on is not started again: the call waits for that one and answers its counts.
// Writes the run's app.log line (and `lines` gets it too, when given) and notifies the desktop
// of losses and restorations. The caller must not hold `mu`.
WatchRunResult runWatch(App& app, WatchTarget target, WatchRunCounts& counts,
                        std::vector<std::string>* lines = nullptr);

// Runs every list and group that is due, one after another, and adds up their counts.
WatchRunCounts runDueWatches(App& app, std::vector<std::string>* lines = nullptr);

// Starts the thread that runs what is due now and then whenever something falls due (looked at
// least once a minute, and at once when a watch is turned on). `App`'s destructor stops it.
void startWatchScheduler(App& app);

// Returns once every desktop notification of a run has been shown (or could not be): a process
// that ends sooner takes them away.
void waitForNotifications(App& app);

// Wakes the scheduler to look at what is due. The caller does not hold `mu`.
void wakeWatchScheduler(App& app);

// Counts a check of a queue link whose list is watched as a look (App::lookAtRecheckLocked).
void lookAtRecheckLocked(App& app, const Link& before, Link& link);

// --- Changes

struct ChangeEntry {
  int64_t LinkID = 0;
  std::string URL;
  std::string List;  // the list or group name
  const LinkChange* Change = nullptr;
};

inline constexpr size_t changesAnswered = 500;

// Every change of every link in the queue and the history, newest first (ties in queue order,
// then history order, a link's own newest first), at most `changesAnswered`. The pointers are
// valid while `mu` is held. Caller holds `mu`.
std::vector<ChangeEntry> recentChangesLocked(const App& app);

}  // namespace tarnwick

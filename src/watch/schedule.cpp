// Which lists and groups are watched, and when each is due.
#include <algorithm>
#include <cstdio>

#include "store/store.h"
#include "watch/watch.h"

namespace tarnwick {

namespace {

bool validDays(int64_t days) { return days == 0 || days == 1 || days == 3 || days == 7; }

// Sets or clears `watch`; true when that changed it.
bool applyWatch(std::optional<WatchSetting>& watch, int64_t days, const std::string& now) {
  if (days == 0) {
    if (!watch) return false;
    watch.reset();
    return true;
  }
  if (watch) {
    if (watch->Days == days) return false;
    watch->Days = days;  // the next run stays where it was
    return true;
  }
  // A new watch is due from this very minute, since isDue also accepts an equal `NextAt`.
  watch = WatchSetting{days, now};
  return true;
}

bool isDue(const std::optional<WatchSetting>& watch, const std::string& now) {
  // Both are "YYYY-MM-DD HH:MM": their order as texts is their order in time.
  return watch && watch->NextAt <= now;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day last: 2024-03-01 becomes day 0 of year
  // 24 of era 5 and yields 5 * 146097 + 8766 - 719468 = 19783.
  y -= m <= 2;
  // Rounds down for negative years too, so `yearOfEra` stays within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yearOfEra = y - era * 400;
  int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, that is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  d = dayOfYear - (153 * mp + 2) / 5 + 1;
  // `mp` counts from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  m = mp + (mp < 10 ? 3 : -9);
  y = yearOfEra + era * 400 + (m <= 2);
}

}  // namespace

bool parseWatchScope(const std::string& text, WatchScope& scope) {
  if (text == "batch") {
    scope = WatchScope::Batch;
    return true;
  }
  if (text == "group") {
    scope = WatchScope::Group;
    return true;
  }
  return false;
}

// Moves the date by whole days and keeps the time of day: "2024-02-28 09:30" plus 3 gives
// "2024-03-02 09:30". Text that fails the checks comes back unchanged.
std::string addDaysToMinute(const std::string& minute, int64_t days) {
  int y = 0, m = 0, d = 0, hour = 0, min = 0, read = 0;
  // %n is not among the 5 counted fields; `read` shows that the pattern used up all 16 characters.
  // Day 31 passes in every month and the day count carries the excess over, so 2024-02-31 counts
  // as 2024-03-02.
  if (minute.size() != 16 ||
      std::sscanf(minute.c_str(), "%4d-%2d-%2d %2d:%2d%n", &y, &m, &d, &hour, &min, &read) != 5 ||
      read != 16 || m < 1 || m > 12 || d < 1 || d > 31 || hour > 23 || min > 59) {
    return minute;
  }
  int64_t year = 0, month = 0, day = 0;
  civilFromDays(daysFromCivil(y, m, d) + days, year, month, day);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02d:%02d", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), hour, min);
  return text;
}

WatchSetAnswer setWatchLocked(App& app, const std::string& scopeText, int64_t id, int64_t days) {
  WatchSetAnswer answer;
  WatchScope scope;
  if (!validDays(days)) return {WatchSetResult::BadDays, 0};
  if (!parseWatchScope(scopeText, scope)) return {WatchSetResult::BadScope, 0};
  State& state = app.state;
  std::string now = nowStr();
  bool changed = false;
  if (scope == WatchScope::Batch) {
    auto batch = std::find_if(state.Batches.begin(), state.Batches.end(),
                              [&](const Batch& b) { return b.ID == id; });
    if (batch == state.Batches.end()) return {WatchSetResult::ListNotFound, 0};
    // Tried on a copy, so that `edit` is called only for a real change.
    std::optional<WatchSetting> watch = batch->Watch;
    if (applyWatch(watch, days, now)) {
      state.Batches.edit(batch).Watch = std::move(watch);
      changed = true;
    }
    // Counted after a clear or an unchanged choice as well: the list's links now in the queue.
    answer.Watched = std::count_if(state.Links.begin(), state.Links.end(),
                                   [&](const Link& link) { return link.BatchID == id; });
  } else {
    auto group = std::find_if(state.History.begin(), state.History.end(),
                              [&](const HistoryGroup& g) { return g.ID == id; });
    if (group == state.History.end()) return {WatchSetResult::GroupNotFound, 0};
    changed = applyWatch(group->Watch, days, now);
    answer.Watched = group->Links ? static_cast<int64_t>(group->Links->size()) : 0;
  }
  if (changed) saveLocked(app);
  return answer;
}

// Lists come before groups, each in stored order, and runDueWatches runs them in that order.
std::vector<WatchTarget> dueWatchesLocked(const App& app, const std::string& now) {
  std::vector<WatchTarget> due;
  for (const Batch& batch : app.state.Batches) {
    if (isDue(batch.Watch, now)) due.push_back({WatchScope::Batch, batch.ID});
  }
  for (const HistoryGroup& group : app.state.History) {
    if (isDue(group.Watch, now)) due.push_back({WatchScope::Group, group.ID});
  }
  return due;
}

}  // namespace tarnwick

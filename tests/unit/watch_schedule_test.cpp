// When a watch falls due: whole calendar days on from the minute a run started.
#include <gtest/gtest.h>

#include "watch/watch.h"

namespace tarnwick::testing {
namespace {

TEST(WatchSchedule, NextRunIsWholeCalendarDaysOnWithTheTimeOfDayKept) {
  struct Case {
    const char* minute;
    int64_t days;
    const char* next;
  };
  // Day overflow carries into the month and year: 29 May plus 3 is day 32, which is 1 June, and 30
  // December plus 7 is 6 January. Text that is not exactly a valid minute comes back unchanged, be
  // it month 13 or a single trailing space.
  const Case cases[] = {
      {"2026-05-01 10:07", 1, "2026-05-02 10:07"},
      {"2026-05-29 23:59", 3, "2026-06-01 23:59"},
      {"2026-12-30 00:00", 7, "2027-01-06 00:00"},
      {"2028-02-28 08:00", 1, "2028-02-29 08:00"},  // a leap year
      {"2027-02-28 08:00", 1, "2027-03-01 08:00"},
      {"2100-02-28 08:00", 1, "2100-03-01 08:00"},  // no leap day in 2100
      {"not a minute", 1, "not a minute"},
      {"2026-13-01 10:00", 1, "2026-13-01 10:00"},
      {"2026-05-01 10:07 ", 1, "2026-05-01 10:07 "},
  };
  for (const Case& c : cases) EXPECT_EQ(addDaysToMinute(c.minute, c.days), c.next) << c.minute;
}

TEST(WatchSchedule, DueAreTheWatchedWhoseNextRunHasCome) {
  App app;
  app.state.Batches.push_back({1, "Unwatched", std::nullopt});
  app.state.Batches.push_back({2, "Due", WatchSetting{7, "2026-05-01 10:00"}});
  app.state.Batches.push_back({3, "Later", WatchSetting{1, "2026-05-01 10:01"}});
  HistoryGroup group;
  group.ID = 9;
  group.Watch = WatchSetting{3, "2026-04-01 00:00"};
  app.state.History.push_back(group);
  // A next run equal to the given minute counts as due, while one a minute later does not. The
  // unwatched list is passed over, and due lists come before history groups.
  std::vector<WatchTarget> due = dueWatchesLocked(app, "2026-05-01 10:00");
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].Scope, WatchScope::Batch);
  EXPECT_EQ(due[0].ID, 2);
  EXPECT_EQ(due[1].Scope, WatchScope::Group);
  EXPECT_EQ(due[1].ID, 9);
}

}  // namespace
}  // namespace tarnwick::testing

// Watch runs in one process: a run of one list is never started twice at once (a second caller
// waits for the first and answers its counts), and a list archived while its run goes on gets
// its outcomes in history.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "history/history.h"
#include "loopback_servers.h"
#include "store/store.h"
#include "watch/watch.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Pages that link to the target and answer only once the test lets them.
struct HeldSite {
  std::mutex mu;
  std::condition_variable opened;
  // Guarded by `mu` and never set back to false, so once the pages are let through, later requests
  // pass without waiting.
  bool open = false;
  // Counted before the handler waits, and atomic because tests poll it without `mu` while the
  // pages are still held.
  std::atomic<int> pageRequests{0};
  // Declared last, so the mutex, condition and flag its handlers use are built before it and
  // destroyed after it.
  LoopbackServer server{[this](httplib::Server& s) {
    s.Get(R"(/page/\d+)", [this](const httplib::Request&, httplib::Response& res) {
      ++pageRequests;
      std::unique_lock lock(mu);
      opened.wait(lock, [&] { return open; });
      res.set_content("<a href=\"https://mine.test/\">mine</a>", "text/html");
    });
    s.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/search", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("No results found", "text/html");
    });
  }};
  // The body runs before any member is destroyed, so handlers still waiting on `opened` are woken
  // before the server goes away.
  ~HeldSite() { letThrough(); }
  void letThrough() {
    std::lock_guard lock(mu);
    open = true;
    opened.notify_all();
  }
};

struct WatchFixture {
  TempDir dir;
  // Stands before `app`, so the app is destroyed first, while the site it points at still exists.
  HeldSite site;
  App app;
  WatchFixture(int links) {
    pointAppAt(app, dir);
    app.settings.searchURL = site.server.url("/search");
    app.settings.watchHostGap = 0ms;
    // This minute lies in the past, which makes the list due for runDueWatches; a NextAt later
    // than it shows that a run has moved the watch on.
    app.state.Batches.push_back({1, "Guest posts", WatchSetting{7, "2026-01-01 10:00"}});
    for (int i = 1; i <= links; ++i) {
      Link link;
      link.ID = i;
      // Each link has a page of its own, so with one request per check, pageRequests equals the
      // number of links checked.
      link.URL = site.server.url("/page/" + std::to_string(i));
      link.BatchID = 1;
      link.BatchName = "Guest posts";
      link.TargetURL = "https://mine.test/";
      link.Verdict = verdictUnchecked;
      link.Status = statusQueued;
      link.IndexStatus = indexUnknown;
      app.state.Links.push_back(link);
    }
    // IDs 1 to `links` are taken above; with 3 links the next free one is 4.
    app.state.NextID = links + 1;
    app.state.NextBatchID = 2;
  }
};

TEST(WatchRun, ASecondCallForARunningListWaitsForItAndAnswersItsCounts) {
  WatchFixture f(3);
  WatchRunCounts first, second;
  std::vector<std::string> firstLines, secondLines;
  std::thread one([&] { runWatch(f.app, {WatchScope::Batch, 1}, first, &firstLines); });
  // The first run is now held inside a page request, so the second call is bound to meet a run in
  // progress.
  ASSERT_TRUE(waitUntil([&] { return f.site.pageRequests >= 1; }, 5s));
  std::thread two([&] { runWatch(f.app, {WatchScope::Batch, 1}, second, &secondLines); });
  // Nothing signals that the second caller has begun to wait, so it gets time to enter runWatch
  // while the pages are held. Entering after the first run had ended, it could start a run of its
  // own and push the requests from 3 to 6.
  std::this_thread::sleep_for(200ms);
  f.site.letThrough();
  one.join();
  two.join();
  EXPECT_EQ(f.site.pageRequests, 3) << "each link is checked once";
  for (const WatchRunCounts* counts : {&first, &second}) {
    EXPECT_EQ(counts->Runs, 1);
    EXPECT_EQ(counts->Checked, 3);
  }
  EXPECT_EQ(firstLines, secondLines);
  ASSERT_EQ(firstLines.size(), 1u);
  EXPECT_EQ(firstLines[0],
            "Watch run: \"Guest posts\" - 3 checked, 0 lost, 0 gone, 0 restored, 0 unverified");
  std::lock_guard lock(f.app.mu);
  // Minutes are written year first with fixed widths, so comparing them as text orders them by
  // time.
  EXPECT_GT(f.app.state.Batches[0].Watch->NextAt, "2026-01-01 10:00");
}

TEST(WatchRun, DueRunsAskedForTwiceAtOnceRunOnce) {
  WatchFixture f(2);
  WatchRunCounts first, second;
  std::thread one([&] { first = runDueWatches(f.app); });
  std::thread two([&] { second = runDueWatches(f.app); });
  ASSERT_TRUE(waitUntil([&] { return f.site.pageRequests >= 1; }, 5s));
  f.site.letThrough();
  one.join();
  two.join();
  EXPECT_EQ(f.site.pageRequests, 2) << "one run";
  // Each caller answers the one run, or nothing when it found it run already.
  for (const WatchRunCounts* counts : {&first, &second}) {
    // A run checks the fixture's 2 links, so a caller reports either 1 run with 2 checked or 0
    // runs with 0 checked.
    EXPECT_EQ(counts->Checked, counts->Runs * 2);
    EXPECT_LE(counts->Runs, 1);
  }
  // The sum is 2 when the second caller waited and answered the same run, and 1 when it came late
  // and found nothing due; the request count above proves there was one run in both cases.
  EXPECT_GE(first.Runs + second.Runs, 1);
  // Nothing is due any more.
  EXPECT_EQ(runDueWatches(f.app).Runs, 0);
}

TEST(WatchRun, AListArchivedDuringItsRunGetsItsOutcomesInHistory) {
  WatchFixture f(2);
  WatchRunCounts counts;
  std::thread run([&] { runWatch(f.app, {WatchScope::Batch, 1}, counts); });
  ASSERT_TRUE(waitUntil([&] { return f.site.pageRequests >= 1; }, 5s));
  {
    // The lock ends with this block, before the pages are let through, so it is not held while the
    // test joins a run that still has outcomes to record.
    std::lock_guard lock(f.app.mu);
    ASSERT_EQ(archiveLocked(f.app, "batch", 1), 2);
  }
  f.site.letThrough();
  run.join();
  EXPECT_EQ(counts.Checked, 2);
  std::lock_guard lock(f.app.mu);
  ASSERT_EQ(f.app.state.History.size(), 1u);
  const HistoryGroup& group = f.app.state.History[0];
  ASSERT_TRUE(group.Watch) << "the group took the list's watch";
  // Both links were archived before any page was answered, so the state and the status 200 found
  // here can only have been written after the move to history.
  for (const Link& link : *group.Links) {
    ASSERT_TRUE(link.Watch) << link.ID;
    EXPECT_EQ(link.Watch->State, "ok");
    EXPECT_EQ(link.HTTPStatus, 200);
  }
}

}  // namespace
}  // namespace tarnwick::testing

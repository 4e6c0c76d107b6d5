// Threads that cannot be started, as when the system has no more threads or memory for their
// stacks. Every thread this test program starts goes through the `pthread_create` below, which
// refuses each start once the number a test allows has been used up.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "checking/checking.h"
#include "core/app_log.h"
#include "core/http_client.h"
#include "core/parallel.h"
#include "loopback_servers.h"
#include "store/state_codec.h"
#include "store/store.h"

namespace {

std::atomic<int> startsAllowed{-1};  // -1: no limit
std::atomic<int> startsRefused{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Create systemCreate = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  for (int allowed = startsAllowed.load(); allowed >= 0;) {
    if (allowed == 0) {
      ++startsRefused;
      return EAGAIN;
    }
    if (startsAllowed.compare_exchange_weak(allowed, allowed - 1)) break;
  }
  return systemCreate(thread, attributes, start, argument);
}

namespace tarnwick::testing {
namespace {

// Allows `count` more thread starts while it lives.
struct ThreadStartsLimited {
  explicit ThreadStartsLimited(int count) {
    startsRefused = 0;
    startsAllowed = count;
  }
  ~ThreadStartsLimited() { startsAllowed = -1; }
};

TEST(ThreadStart, WorkSplitOverCoresIsDoneWhenNoThreadStarts) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no thread is started";
  std::vector<std::atomic<int>> runs(1000);
  {
    ThreadStartsLimited none(0);
    runInParallel(runs.size(), 1, [&](size_t i) { ++runs[i]; });
    EXPECT_GE(startsRefused.load(), 1);
  }
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

// Pages that pass every test, on one loopback server.
struct PassingSite {
  LoopbackServer server{[](httplib::Server& s) {
    s.Get(R"(/page/(\d+))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>a page</body></html>", "text/html");
    });
    s.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/search", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("No results found", "text/html");
    });
  }};
};

TEST(ThreadStart, ChecksGoOnWithTheWorkersThereAreAndSayWhy) {
  struct Case {
    int startsAllowed;
    std::string logged;  // the start of the line in app.log
  };
  for (const Case& c : {
           Case{0,
                "Check: 0 of 6 workers could be started (Resource temporarily unavailable) - "
                "the checks go on with this request's own thread"},
           Case{2,
                "Check: 2 of 6 workers could be started (Resource temporarily unavailable) - "
                "the checks go on with 2"},
       }) {
    SCOPED_TRACE(c.startsAllowed);
    TempDir dir;
    PassingSite site;
    // The server starts its own threads with its first connection: before any start is refused.
    ASSERT_EQ(
        httpGet(httpClient(std::chrono::seconds(5), {}), site.server.url("/robots.txt"), {}, 100)
            .Status,
        404);
    App app;
    pointAppAt(app, dir);
    app.settings.searchURL = site.server.url("/search");
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= 6; ++id) {
      Link link;
      link.ID = id;
      link.URL = site.server.url("/page/" + std::to_string(id));
      link.Verdict = verdictUnchecked;
      app.state.Links.push_back(link);
      ids.push_back(id);
    }
    {
      ThreadStartsLimited limited(c.startsAllowed);
      runChecks(app, ids);
    }
    std::lock_guard lock(app.mu);
    for (const Link& link : app.state.Links) EXPECT_EQ(link.Verdict, verdictIndexable) << link.ID;
    std::string log = readFile(appLogPath(app));
    EXPECT_NE(log.find("  " + c.logged + "\n"), std::string::npos) << log;
  }
}

TEST(ThreadStart, APacedRunGoesOnWithTheWorkersThereAre) {
  for (int allowed : {0, 2}) {
    SCOPED_TRACE(allowed);
    TempDir dir;
    PassingSite site;
    ASSERT_EQ(
        httpGet(httpClient(std::chrono::seconds(5), {}), site.server.url("/robots.txt"), {}, 100)
            .Status,
        404);
    App app;
    pointAppAt(app, dir);
    app.settings.searchURL = site.server.url("/search");
    std::vector<LinkAddress> items;
    for (int64_t id = 1; id <= 6; ++id) {
      // Two hosts by name, each with work for a worker of its own.
      std::string host = id % 2 ? "127.0.0.1" : "localhost";
      items.push_back({id,
                       "http://" + host + ":" + std::to_string(site.server.port) + "/page/" +
                           std::to_string(id),
                       ""});
    }
    HostGate gate(std::chrono::milliseconds(0));
    std::vector<int64_t> stored;
    PacedRunSummary summary;
    {
      ThreadStartsLimited limited(allowed);
      summary = runPacedChecks(app, items, {&gate, longestPoliteWait},
                               [&](const LinkAddress& item, const checkOutcome& outcome) {
                                 EXPECT_EQ(outcome.Verdict, verdictIndexable) << item.URL;
                                 stored.push_back(item.ID);
                                 return false;
                               });
      EXPECT_GE(startsRefused.load(), 1);
    }
    EXPECT_EQ(summary.Checked.size(), 6u);
    EXPECT_EQ(stored.size(), 6u);
    std::string log = readFile(appLogPath(app));
    EXPECT_NE(log.find("Check: " + std::to_string(allowed) + " of 6 workers could be started"),
              std::string::npos)
        << log;
  }
}

TEST(ThreadStart, ASaverThatCannotStartKeepsTheChangeAndTriesAgainWithTheNext) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  uint64_t change = 0;
  {
    ThreadStartsLimited none(0);
    std::lock_guard lock(app.mu);
    app.state.Links.push_back(Link{.ID = 1, .URL = "https://a.test/"});
    change = saveLocked(app);
  }
  waitSaved(app, change);  // answered, not left waiting
  {
    std::lock_guard lock(app.mu);
    EXPECT_EQ(problemLocked(app),
              "Save failed: the saver could not be started (Resource temporarily unavailable) - "
              "changes are kept in memory and saved again with the next change");
    EXPECT_FALSE(fileExists(app.dataFile));
    change = saveLocked(app);
  }
  waitSaved(app, change);
  std::lock_guard lock(app.mu);
  EXPECT_EQ(problemLocked(app), "");
  std::optional<State> saved = decodeStateFile(readFile(app.dataFile));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->Links.size(), 1u);
  EXPECT_EQ(saved->Links[0].URL, "https://a.test/");
}

}  // namespace
}  // namespace tarnwick::testing

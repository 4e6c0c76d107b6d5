/*
 * Runs link checks against a loopback web server whose slow pages stay unanswered until a test
 * opens them, so a test can count the checks in progress and change the queue in the middle of
 * one. Each test fills a fixture's queue, starts the checks, on a second thread when it has to act
 * meanwhile, then opens the pages and compares the stored links. The site's mutex guards its gate
 * and counters, the app's mutex guards the links. A run must be joined or have returned before the
 * links are read without a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "checking/checking.h"
#include "checking/endpoints.h"
#include "loopback_servers.h"
#include "store/state_codec.h"
#include "store/store.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string allPassed =
    "All checks passed - page is live (HTTP 200), public, no noindex, not blocked by robots.txt, "
    "and not yet indexed";

// Pages /slow/N that each hold their answer until the test opens them, counting how many are
// held at once; a robots.txt without rules and a search page without hits.
struct GatedSite {
  std::mutex mu;
  std::condition_variable opened;
  std::set<int> open;
  bool allOpen = false;
  int inFlight = 0;
  int maxInFlight = 0;
  // Page numbers in the order their requests came in. Nothing is removed, so the size counts
  // requests so far, finished ones included.
  std::vector<int> arrivals;
  std::atomic<int> searches{0};
  // Read by the server's handlers without the lock, so a test sets it before the checks start.
  std::string searchPage = "No results found";

  // Declared after the members its handlers use: they exist before the first request can come in
  // and are destroyed after the server.
  LoopbackServer server{[this](httplib::Server& s) {
    s.Get(R"(/slow/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      std::unique_lock lock(mu);
      arrivals.push_back(n);
      maxInFlight = std::max(maxInFlight, ++inFlight);
      // Waiting gives up the mutex, so further requests can register while this one is held. The
      // condition also covers a page opened before its request arrived.
      opened.wait(lock, [&] { return allOpen || open.count(n); });
      --inFlight;
      res.set_content("<html>page " + std::to_string(n) + "</html>", "text/html");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/html");
    });
    s.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/search", [this](const httplib::Request&, httplib::Response& res) {
      ++searches;
      res.set_content(searchPage, "text/html");
    });
  }};

  // Runs before the members are destroyed, so handlers still waiting are let go before the server
  // is taken down.
  ~GatedSite() { openAll(); }

  void openPage(int n) {
    std::lock_guard lock(mu);
    open.insert(n);
    // Each waiter looks for its own page number, so all are woken; waking just one could pick a
    // handler whose page is still closed.
    opened.notify_all();
  }
  void openAll() {
    std::lock_guard lock(mu);
    allOpen = true;
    opened.notify_all();
  }
  size_t arrived() {
    std::lock_guard lock(mu);
    return arrivals.size();
  }
};

Link queuedLink(int64_t id, const std::string& url) {
  Link link;
  link.ID = id;
  link.URL = url;
  link.Verdict = verdictUnchecked;
  link.Status = statusQueued;
  link.IndexStatus = indexUnknown;
  return link;
}

struct RunnerFixture {
  TempDir dir;
  GatedSite site;
  App app;
  RunnerFixture() {
    pointAppAt(app, dir);
    app.settings.searchURL = site.server.url("/search");
  }
  // Link i points at page /slow/i, so an arrival number can be used as a link ID. Takes no lock:
  // call it before a run starts.
  void addLinks(int count) {
    for (int i = 1; i <= count; ++i)
      app.state.Links.push_back(queuedLink(i, site.server.url("/slow/" + std::to_string(i))));
    app.state.NextID = count + 1;
  }
  // Locks because a run may be storing an outcome at the same time. A link that has left the queue
  // gives an empty string.
  std::string verdictOf(int64_t id) {
    std::lock_guard lock(app.mu);
    const Link* link = findQueueLinkLocked(app, id);
    return link ? link->Verdict : "";
  }
  std::optional<State> savedState() {
    if (!fileExists(app.dataFile)) return std::nullopt;
    return decodeStateFile(readFile(app.dataFile));
  }
};

TEST(CheckRunner, SevenSlowPagesNeverMoreThanSixAtOnceEachStoredAsItEnds) {
  RunnerFixture f;
  f.addLinks(7);
  // The call does not return while pages are held, so it gets its own thread and the test stays
  // free to open them.
  std::thread run([&] { runChecks(f.app, {1, 2, 3, 4, 5, 6, 7}); });

  ASSERT_TRUE(waitUntil([&] { return f.site.arrived() == 6; }, 5s));
  // That something does not happen cannot be waited for; the pause gives a seventh request time to
  // show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.site.arrived(), 6u) << "a seventh check started while six were in progress";

  // The first page to end is stored at once and saved while the others still run.
  int first;
  {
    std::lock_guard lock(f.site.mu);
    // Checks run side by side, so arrival order need not be ID order. Taking the third arrival
    // picks a page that is surely being held, whichever link it belongs to.
    first = f.site.arrivals[2];
  }
  f.site.openPage(first);
  ASSERT_TRUE(waitUntil([&] { return f.verdictOf(first) == verdictIndexable; }, 5s));
  std::optional<State> saved;
  // The verdict can be seen in memory before the file is written, so the file is polled
  // separately.
  ASSERT_TRUE(waitUntil(
      [&] {
        saved = f.savedState();
        return saved && std::any_of(saved->Links.begin(), saved->Links.end(), [&](const Link& l) {
                 return l.ID == first && l.Verdict == verdictIndexable;
               });
      },
      5s));
  for (const Link& link : saved->Links) {
    EXPECT_EQ(link.Verdict, link.ID == first ? verdictIndexable : verdictUnchecked) << link.ID;
    if (link.ID == first) {
      EXPECT_EQ(link.Reasons, std::vector<std::string>{allPassed});
      EXPECT_EQ(link.HTTPStatus, 200);
      EXPECT_EQ(link.FinalURL, f.site.server.url("/slow/" + std::to_string(first)));
    }
  }
  // Its slot goes to the seventh.
  EXPECT_TRUE(waitUntil([&] { return f.site.arrived() == 7; }, 5s));

  f.site.openAll();
  run.join();
  // Seven pages were fetched, yet the peak stays at 6: the last one took over a freed slot.
  EXPECT_EQ(f.site.maxInFlight, 6);
  for (int id = 1; id <= 7; ++id) EXPECT_EQ(f.verdictOf(id), verdictIndexable) << id;
  saved = f.savedState();
  ASSERT_TRUE(saved.has_value());
  for (const Link& link : saved->Links) EXPECT_EQ(link.Verdict, verdictIndexable) << link.ID;
}

// The link vanishes while its page is held, so the finished check finds nothing to write to. A
// missing data file shows that such an outcome causes no save either.
TEST(CheckRunner, LinkDeletedDuringItsCheckGetsNoOutcomeAndNoSave) {
  RunnerFixture f;
  f.addLinks(1);
  std::thread run([&] { runChecks(f.app, {1}); });
  ASSERT_TRUE(waitUntil([&] { return f.site.arrived() == 1; }, 5s));
  {
    std::lock_guard lock(f.app.mu);
    f.app.state.Links.clear();
  }
  f.site.openAll();
  run.join();
  EXPECT_TRUE(f.app.state.Links.empty());
  EXPECT_FALSE(fileExists(f.app.dataFile));
}

// Erasing the first link moves link 2 from index 1 to index 0 during the run. Its outcome still
// has to reach it, which works by ID but not by a remembered position.
TEST(CheckRunner, LinkArchivedDuringItsCheckKeepsItsValuesInHistory) {
  RunnerFixture f;
  f.addLinks(2);
  std::thread run([&] { runChecks(f.app, {1, 2}); });
  ASSERT_TRUE(waitUntil([&] { return f.site.arrived() == 2; }, 5s));
  {
    std::lock_guard lock(f.app.mu);
    HistoryGroup group;
    group.ID = 1;
    group.Links = std::vector<Link>{f.app.state.Links[0]};
    f.app.state.History.push_back(group);
    f.app.state.Links.erase(f.app.state.Links.begin());
  }
  f.site.openAll();
  run.join();
  EXPECT_EQ(f.app.state.History[0].Links->at(0).Verdict, verdictUnchecked);
  EXPECT_EQ(f.verdictOf(2), verdictIndexable);
  ASSERT_EQ(f.app.state.Links.size(), 1u);
}

TEST(CheckRunner, WritesOnlyTheCheckFieldsAndIndexStatusWhenFound) {
  RunnerFixture f;
  Link found = queuedLink(1, f.site.server.url("/slow/1"));
  found.Status = statusPinged;
  found.PingDetail = "accepted";
  Link failing = queuedLink(2, f.site.server.url("/gone"));
  failing.Status = statusPinged;
  failing.IndexStatus = indexIndexed;
  failing.IndexDetail = "Found in search results - this URL is indexed";
  Link plain = queuedLink(3, f.site.server.url("/slow/3"));
  plain.IndexStatus = indexNotIndexed;
  plain.IndexDetail = "earlier detail";
  f.app.state.Links = {found, failing, plain};
  // Every search gets this same page, which holds only link 1's URL. Link 3 must therefore stay
  // without a hit although the page does list a result.
  f.site.searchPage = "<li class=\"b_algo\"><a href=\"" + found.URL + "\"></li>";
  // Opened beforehand, so the checks can run on this thread without blocking.
  f.site.openAll();

  // No link has ID 99; it must be passed over without disturbing the other three.
  runChecks(f.app, {1, 2, 3, 99});

  const Link& a = f.app.state.Links[0];
  EXPECT_EQ(a.Verdict, verdictAlreadyIndexed);
  EXPECT_EQ(a.IndexStatus, indexIndexed);
  EXPECT_EQ(a.IndexDetail, "Found in search results - this URL is indexed");
  EXPECT_EQ(a.Status, statusPinged);
  EXPECT_EQ(a.PingDetail, "accepted");

  const Link& b = f.app.state.Links[1];
  EXPECT_EQ(b.Verdict, verdictNotIndexable);
  EXPECT_EQ(b.Reasons, std::vector<std::string>{"Dead link - HTTP 404 (page not found)"});
  EXPECT_EQ(b.HTTPStatus, 404);
  EXPECT_EQ(b.IndexStatus, indexIndexed);  // a failing test does not undo an earlier find
  EXPECT_EQ(b.Status, statusPinged);

  const Link& c = f.app.state.Links[2];
  EXPECT_EQ(c.Verdict, verdictIndexable);
  // A search without a hit leaves the earlier index status and detail alone; it does not reset
  // them.
  EXPECT_EQ(c.IndexStatus, indexNotIndexed);
  EXPECT_EQ(c.IndexDetail, "earlier detail");
}

Request postJSON(const std::string& body) {
  Request req;
  req.method = "POST";
  req.path = "/api/check";
  req.body = body;
  return req;
}

// None of the first seven bodies names a queued link: ids are missing, null, empty, of the wrong
// type or unknown, or the JSON is broken. Each still gets status 200 and both links.
TEST(CheckEndpoint, AnswersTheWholeQueueWhateverTheIds) {
  RunnerFixture f;
  f.addLinks(2);
  for (const char* body : {"", "{}", "{\"ids\":null}", "{\"ids\":[]}", "not json",
                           "{\"ids\":\"1\"}", "{\"ids\":[42]}"}) {
    Response res;
    handleCheck(f.app, postJSON(body), res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.contentType, "application/json");
    // The ordered variant keeps the keys as written; the plain one sorts them and would put
    // "links" before "ok" in any case.
    auto answer = nlohmann::ordered_json::parse(bodyText(res));
    ASSERT_EQ(answer.size(), 2u) << body;
    EXPECT_EQ(answer.begin().key(), "links");
    EXPECT_EQ(answer["ok"], true);
    ASSERT_EQ(answer["links"].size(), 2u);
    EXPECT_EQ(answer["links"][0]["verdict"], "unchecked");
  }
  EXPECT_EQ(f.site.arrived(), 0u);
  EXPECT_FALSE(fileExists(f.app.dataFile));

  f.site.openAll();
  Response res;
  handleCheck(f.app, postJSON("{\"ids\":[2,2]}"), res);
  auto answer = nlohmann::json::parse(bodyText(res));
  EXPECT_EQ(answer["links"][0]["verdict"], "unchecked");
  EXPECT_EQ(answer["links"][1]["verdict"], "indexable");
  EXPECT_EQ(answer["links"][1]["reasons"], nlohmann::json::array({allPassed}));
  EXPECT_EQ(f.site.arrived(), 2u);  // an id given twice is checked twice
}

}  // namespace
}  // namespace tarnwick::testing

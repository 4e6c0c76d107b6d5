/*
 * Runs whole link checks against loopback servers and compares what the server saw with what the
 * app stored and saved. The first tests hold pages open in GatedSite, so that they can count
 * parallel checks and change the queue in the middle of one. The paced tests send runPacedChecks
 * through a HostGate and judge politeness from the times RecordingSite wrote down. Both fixtures
 * point the app's data file into a temporary folder and its search at the test's server. Server
 * state is guarded by the site's mu and app state by app.mu; tests read without them only when the
 * run has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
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

// The single reason stored when every test passes, compared word for word.
const std::string allPassed =
    "All checks passed - page is live (HTTP 200), public, no noindex, not blocked by robots.txt, "
    "and not yet indexed";

// Pages /slow/N that each hold their answer until the test opens them, counting how many are
// held at once; a robots.txt without rules, answered after 200 ms and counted, and a search page
// without hits.
struct GatedSite {
  std::mutex mu;
  std::condition_variable opened;
  std::set<int> open;
  bool allOpen = false;
  int inFlight = 0;
  int maxInFlight = 0;
  std::vector<int> arrivals;
  std::atomic<int> searches{0};
  std::atomic<int> robotsFetches{0};
  std::string searchPage = "No results found";

  // Declared last, so the members its handlers use exist before it serves and outlive it.
  LoopbackServer server{[this](httplib::Server& s) {
    s.Get(R"(/slow/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      std::unique_lock lock(mu);
      arrivals.push_back(n);
      // Counted on arrival, before the wait, so the maximum covers pages that are being held.
      maxInFlight = std::max(maxInFlight, ++inFlight);
      // Waiting releases mu, so further pages can arrive and be counted while this one is held.
      opened.wait(lock, [&] { return allOpen || open.count(n); });
      --inFlight;
      res.set_content("<html>page " + std::to_string(n) + "</html>", "text/html");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/html");
    });
    s.Get("/robots.txt", [this](const httplib::Request&, httplib::Response& res) {
      ++robotsFetches;
      // Keeps the first fetch in progress while the other checks of the host get there; a fetch
      // for each check would then show in the count.
      std::this_thread::sleep_for(200ms);
      res.status = 404;
    });
    s.Get("/search", [this](const httplib::Request&, httplib::Response& res) {
      ++searches;
      res.set_content(searchPage, "text/html");
    });
  }};

  // Runs before the server member is destroyed: a handler still waiting for its page would keep
  // the server from stopping.
  ~GatedSite() { openAll(); }

  void openPage(int n) {
    std::lock_guard lock(mu);
    open.insert(n);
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

// The app is declared after the site and the folder, so it is destroyed before the things it uses.
struct RunnerFixture {
  TempDir dir;
  GatedSite site;
  App app;
  RunnerFixture() {
    pointAppAt(app, dir);
    app.settings.searchURL = site.server.url("/search");
  }
  // Link N has id N and the page /slow/N, so a number in the site's arrivals is also a link's id.
  // With 7 links NextID becomes 8.
  void addLinks(int count) {
    for (int i = 1; i <= count; ++i)
      app.state.Links.push_back(queuedLink(i, site.server.url("/slow/" + std::to_string(i))));
    app.state.NextID = count + 1;
  }
  // Takes app.mu because running checks write verdicts from other threads; empty when the link is
  // no longer in the queue.
  std::string verdictOf(int64_t id) {
    std::lock_guard lock(app.mu);
    const Link* link = findQueueLinkLocked(app, id);
    return link ? link->Verdict : "";
  }
  // Empty until the first save has made the file, which lets a test poll for it.
  std::optional<State> savedState() {
    if (!fileExists(app.dataFile)) return std::nullopt;
    return decodeStateFile(readFile(app.dataFile));
  }
};

// The run needs a thread of its own, because it cannot end before the test opens the pages.
TEST(CheckRunner, SevenSlowPagesNeverMoreThanSixAtOnceEachStoredAsItEnds) {
  RunnerFixture f;
  f.addLinks(7);
  std::thread run([&] { runChecks(f.app, {1, 2, 3, 4, 5, 6, 7}); });

  ASSERT_TRUE(waitUntil([&] { return f.site.arrived() == 6; }, 5s));
  // That something does not happen shows only by waiting: with six pages held, a seventh request
  // would arrive within this time.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.site.arrived(), 6u) << "a seventh check started while six were in progress";

  // The first page to end is stored at once and saved while the others still run.
  int first;
  {
    std::lock_guard lock(f.site.mu);
    // Which six of the seven pages came first is not fixed, so the page to open is taken from
    // those that did arrive.
    first = f.site.arrivals[2];
  }
  f.site.openPage(first);
  ASSERT_TRUE(waitUntil([&] { return f.verdictOf(first) == verdictIndexable; }, 5s));
  std::optional<State> saved;
  // The verdict is in memory before it is in the file, so the file is polled separately.
  ASSERT_TRUE(waitUntil(
      [&] {
        saved = f.savedState();
        return saved && std::any_of(saved->Links.begin(), saved->Links.end(), [&](const Link& l) {
                 return l.ID == first && l.Verdict == verdictIndexable;
               });
      },
      5s));
  // The other links must still be unchecked in this save, which shows that it was written during
  // the run and not at its end.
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

  // The pages have to be opened before the join, since the run waits for their answers.
  f.site.openAll();
  run.join();
  // Exactly six: fewer would mean that the runner leaves slots unused.
  EXPECT_EQ(f.site.maxInFlight, 6);
  for (int id = 1; id <= 7; ++id) EXPECT_EQ(f.verdictOf(id), verdictIndexable) << id;
  // Read once without polling: the last outcomes must be in the file by the time runChecks
  // returns.
  saved = f.savedState();
  ASSERT_TRUE(saved.has_value());
  for (const Link& link : saved->Links) EXPECT_EQ(link.Verdict, verdictIndexable) << link.ID;
}

// Six checks of one host reach its robots.txt at once: one fetch serves them all.
TEST(CheckRunner, ChecksOfAHostThatStartTogetherFetchItsRobotsTxtOnce) {
  RunnerFixture f;
  f.addLinks(6);
  // Opened before the run, so no page holds a check back and all six come to robots.txt within the
  // 200 ms of its answer.
  f.site.openAll();
  runChecks(f.app, {1, 2, 3, 4, 5, 6});
  for (int id = 1; id <= 6; ++id) EXPECT_EQ(f.verdictOf(id), verdictIndexable) << id;
  EXPECT_EQ(f.site.robotsFetches, 1);
}

TEST(CheckRunner, LinkDeletedDuringItsCheckGetsNoOutcomeAndNoSave) {
  RunnerFixture f;
  f.addLinks(1);
  std::thread run([&] { runChecks(f.app, {1}); });
  ASSERT_TRUE(waitUntil([&] { return f.site.arrived() == 1; }, 5s));
  {
    std::lock_guard lock(f.app.mu);
    // The page is still held here, so the outcome is certain to come after the link has gone.
    f.app.state.Links.clear();
  }
  f.site.openAll();
  run.join();
  EXPECT_TRUE(f.app.state.Links.empty());
  // The fixture writes no data file itself, so a file here could only come from the run.
  EXPECT_FALSE(fileExists(f.app.dataFile));
}

TEST(CheckRunner, LinkArchivedDuringItsCheckKeepsItsValuesInHistory) {
  RunnerFixture f;
  f.addLinks(2);
  std::thread run([&] { runChecks(f.app, {1, 2}); });
  // Both requests must be open before link 1 moves, so that both outcomes arrive after the move.
  ASSERT_TRUE(waitUntil([&] { return f.site.arrived() == 2; }, 5s));
  {
    std::lock_guard lock(f.app.mu);
    HistoryGroup group;
    group.ID = 1;
    group.Links = std::vector<Link>{f.app.state.Links[0]};
    f.app.state.History.push_back(group);
    // Link 2 moves to index 0 here; its outcome still has to reach it, which works only when links
    // are looked up by id.
    f.app.state.Links.erase(f.app.state.Links.begin());
  }
  f.site.openAll();
  run.join();
  // The archived copy keeps the verdict it had when it was moved, while the link left in the queue
  // gets its own.
  EXPECT_EQ(f.app.state.History[0].Links->at(0).Verdict, verdictUnchecked);
  EXPECT_EQ(f.verdictOf(2), verdictIndexable);
  ASSERT_EQ(f.app.state.Links.size(), 1u);
}

// Three links cover the cases: one the search finds, one whose page is dead, and one that passes
// without a hit. Each starts with values that a check must leave alone.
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
  // Every search gets this same page, which names only the first link's URL, so the third link's
  // search has no hit.
  f.site.searchPage = "<li class=\"b_algo\"><a href=\"" + found.URL + "\"></li>";
  f.site.openAll();

  // No link has id 99; the run has to pass over it and still finish the others.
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
  // A search without a hit leaves both the earlier index status and its detail.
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

TEST(CheckEndpoint, AnswersTheWholeQueueWhateverTheIds) {
  RunnerFixture f;
  f.addLinks(2);
  // Missing, null, empty, unreadable and wrongly typed ids, and an id that no link has, all get
  // the same answer.
  for (const char* body : {"", "{}", "{\"ids\":null}", "{\"ids\":[]}", "not json",
                           "{\"ids\":\"1\"}", "{\"ids\":[42]}"}) {
    Response res;
    handleCheck(f.app, postJSON(body), res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.contentType, "application/json");
    // Parsed with member order kept, so that begin() is the member written first.
    auto answer = nlohmann::ordered_json::parse(bodyText(res));
    ASSERT_EQ(answer.size(), 2u) << body;
    EXPECT_EQ(answer.begin().key(), "links");
    EXPECT_EQ(answer["ok"], true);
    ASSERT_EQ(answer["links"].size(), 2u);
    EXPECT_EQ(answer["links"][0]["verdict"], "unchecked");
  }
  // Checked after the whole loop: none of these bodies may have fetched a page or caused a save.
  EXPECT_EQ(f.site.arrived(), 0u);
  EXPECT_FALSE(fileExists(f.app.dataFile));

  f.site.openAll();
  Response res;
  // Only link 2 is named, yet the answer holds both links, with the first still unchecked.
  handleCheck(f.app, postJSON("{\"ids\":[2,2]}"), res);
  auto answer = nlohmann::json::parse(bodyText(res));
  EXPECT_EQ(answer["links"][0]["verdict"], "unchecked");
  EXPECT_EQ(answer["links"][1]["verdict"], "indexable");
  EXPECT_EQ(answer["links"][1]["reasons"], nlohmann::json::array({allPassed}));
  EXPECT_EQ(f.site.arrived(), 2u);  // an id given twice is checked twice
}

// --- Paced runs

using Clock = std::chrono::steady_clock;

// One server reached under two host names, 127.0.0.1 and localhost, writing down every request
// with its host and when its handler began and ended. Pages /page/N pass every test; /meet/N
// pass too, and the first of each host waits (at most 5 s) until the other host has a request
// open; /busy/N answers 429 with Retry-After `busyRetryAfter` the first `busyTimes` times; the
// search finds nothing, after answering 429 `searchBusyTimes` times.
struct RecordingSite {
  struct Visit {
    std::string host;
    std::string path;
    Clock::time_point began;
    Clock::time_point ended;
    int status = 200;
  };

  std::mutex mu;
  std::condition_variable changed;
  std::vector<Visit> visits;
  // Raised before a handler's answer is worked out and lowered after it, so a request waiting in
  // /meet counts as open too.
  std::map<std::string, int> open;  // requests in progress, by host
  std::map<std::string, bool> met;  // the first /meet of the host found the other host busy
  std::string busyRetryAfter = "1";
  int busyTimes = 1;
  int searchBusyTimes = 0;

  LoopbackServer server{[this](httplib::Server& s) {
    s.Get(R"(/page/\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      visit(req, res, [&](std::unique_lock<std::mutex>& lock) { return passingPage(lock, res); });
    });
    s.Get(R"(/meet/\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      visit(req, res, [&](std::unique_lock<std::mutex>& lock) {
        std::string self = hostOf(req);
        // Each host's first request counts as open while it waits, so the two release each other.
        // When the 5 s pass first, false is stored, and later requests of that host do not wait
        // again.
        if (!met.count(self)) {
          met[self] = changed.wait_for(lock, 5s, [&] {
            return std::any_of(open.begin(), open.end(),
                               [&](const auto& o) { return o.first != self && o.second > 0; });
          });
        }
        return passingPage(lock, res);
      });
    });
    s.Get(R"(/busy/\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      visit(req, res, [&](std::unique_lock<std::mutex>& lock) {
        // With busyTimes at 1 the first request sees 1 and gets 429; the second sees 0 and gets
        // the page.
        if (busyTimes-- <= 0) return passingPage(lock, res);
        res.set_header("Retry-After", busyRetryAfter);
        res.set_content("slow down", "text/plain");
        return 429;
      });
    });
    s.Get("/robots.txt", [this](const httplib::Request& req, httplib::Response& res) {
      visit(req, res, [&](std::unique_lock<std::mutex>&) { return 404; });
    });
    s.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
      visit(req, res, [&](std::unique_lock<std::mutex>&) {
        if (searchBusyTimes-- > 0) {
          res.set_header("Retry-After", "1");
          return 429;
        }
        res.set_content("No results found", "text/html");
        return 200;
      });
    });
  }};

  static std::string hostOf(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    // Cuts the port off: "localhost:8080" becomes "localhost".
    return host.substr(0, host.rfind(':'));
  }
  static int passingPage(std::unique_lock<std::mutex>& lock, httplib::Response& res) {
    // visit notes a request's beginning under mu. Were mu kept through the sleep, an overlapping
    // request would be noted only afterwards and look polite.
    lock.unlock();
    std::this_thread::sleep_for(20ms);  // long enough for requests that overlap to show it
    // visit goes on to change the shared records after this returns, so the lock has to be held
    // again.
    lock.lock();
    res.set_content("<html><body>a page</body></html>", "text/html");
    return 200;
  }

  template <class Answer>
  void visit(const httplib::Request& req, httplib::Response& res, const Answer& answer) {
    // Wraps every handler: notes the beginning, lets answer choose the status, then notes the end.
    // answer gets the lock so that it can wait or sleep without blocking other requests.
    std::unique_lock lock(mu);
    std::string host = hostOf(req);
    Visit v{host, req.path, Clock::now(), {}};
    ++open[host];
    // Wakes a /meet request that waits for the other host to become busy.
    changed.notify_all();
    res.status = answer(lock);
    --open[host];
    v.ended = Clock::now();
    v.status = res.status;
    // Visits are added as they end, so their order here need not be the order in which they began.
    visits.push_back(v);
  }

  std::string url(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(server.port) + path;
  }
  std::vector<Visit> visitsTo(const std::string& host) {
    std::lock_guard lock(mu);
    std::vector<Visit> to;
    for (const Visit& v : visits) {
      if (v.host == host) to.push_back(v);
    }
    // expectPolite compares neighbours, so they have to be in the order in which they began.
    std::sort(to.begin(), to.end(),
              [](const Visit& a, const Visit& b) { return a.began < b.began; });
    return to;
  }
};

constexpr auto testGap = 200ms;

// Per host, each request began after the one before had ended, and a gap after it had begun
// (less a little: the gate opens a moment before the request arrives).
void expectPolite(const std::vector<RecordingSite::Visit>& visits) {
  // Lists of no or one visit pass without a comparison, so the tests check the number of visits as
  // well.
  for (size_t i = 1; i < visits.size(); ++i) {
    EXPECT_GE(visits[i].began, visits[i - 1].ended) << visits[i].host << visits[i].path;
    // With a gap of 200 ms, beginnings at least 160 ms apart are accepted.
    EXPECT_GE(visits[i].began - visits[i - 1].began, testGap - 40ms)
        << visits[i].host << visits[i].path;
  }
}

struct PacedFixture {
  TempDir dir;
  RecordingSite site;
  App app;
  HostGate gate{testGap};
  std::vector<LinkAddress> items;
  std::map<int64_t, checkOutcome> stored;  // under app.mu

  PacedFixture() {
    pointAppAt(app, dir);
    app.settings.searchURL = site.url("localhost", "/search");
  }
  void add(const std::string& host, const std::string& path) {
    // Ids count from 1 in the order of adding; the tests name links by that position.
    int64_t id = static_cast<int64_t>(items.size()) + 1;
    std::string url = site.url(host, path);
    app.state.Links.push_back(queuedLink(id, url));
    items.push_back({id, url, ""});
  }
  // Writes each outcome on its queue link, as a re-check does.
  PacedRunSummary run() {
    // The callback takes no lock: stored and the queue link are changed under app.mu, which has to
    // be held when it is called.
    return runPacedChecks(app, items, Pacing{&gate, longestPoliteWait},
                          [&](const LinkAddress& item, const checkOutcome& outcome) {
                            // An answer that asks for a pause must never be stored: its link is
                            // checked again later or left for the next run.
                            EXPECT_FALSE(outcome.RetryAfter) << item.URL;
                            EXPECT_FALSE(stored.count(item.ID)) << "stored twice: " << item.URL;
                            stored[item.ID] = outcome;
                            Link* link = editQueueLinkLocked(app, item.ID);
                            // False says that the link has left the queue and nothing was written.
                            if (!link) return false;
                            applyCheckOutcomeLocked(*link, outcome);
                            return true;
                          });
  }
};

// Turns the links into a set, so that a test does not depend on the order in which they were left.
std::set<int64_t> idsOf(const std::vector<LinkAddress>& items) {
  std::set<int64_t> ids;
  for (const LinkAddress& item : items) ids.insert(item.ID);
  return ids;
}

TEST(PacedRun, SixLinksOfOneHostOneRequestAtATimeAndAGapApart) {
  PacedFixture f;
  for (int i = 1; i <= 6; ++i) f.add("127.0.0.1", "/page/" + std::to_string(i));
  PacedRunSummary summary = f.run();

  EXPECT_EQ(summary.Checked.size(), 6u);
  EXPECT_TRUE(summary.Left.empty());
  std::vector<RecordingSite::Visit> pages = f.site.visitsTo("127.0.0.1");
  EXPECT_EQ(pages.size(), 7u) << "six pages and one robots.txt";
  expectPolite(pages);
  // One search for each link, and these too must keep the gap, since the search counts as a host
  // like any other.
  std::vector<RecordingSite::Visit> searches = f.site.visitsTo("localhost");
  EXPECT_EQ(searches.size(), 6u);
  expectPolite(searches);
  // Each outcome was stored and saved by the time the run returned.
  std::optional<State> saved = decodeStateFile(readFile(f.app.dataFile));
  ASSERT_TRUE(saved);
  for (const Link& link : saved->Links) EXPECT_EQ(link.Verdict, verdictIndexable) << link.URL;
}

TEST(PacedRun, TwoHostsSideBySideWhileTheSearchCountsAsOneHost) {
  PacedFixture f;
  // The search shares its host with the pages of 127.0.0.1: both workers' searches queue there.
  f.app.settings.searchURL = f.site.url("127.0.0.1", "/search");
  for (int i = 1; i <= 3; ++i) {
    f.add("127.0.0.1", "/meet/" + std::to_string(i));
    f.add("localhost", "/meet/" + std::to_string(i + 3));
  }
  PacedRunSummary summary = f.run();

  EXPECT_EQ(summary.Checked.size(), 6u);
  {
    std::lock_guard lock(f.site.mu);
    // True only when the other host had a request open during the wait, which a run taking one
    // host after the other cannot bring about.
    EXPECT_TRUE(f.site.met["127.0.0.1"]) << "127.0.0.1 waited for localhost to finish";
    EXPECT_TRUE(f.site.met["localhost"]) << "localhost waited for 127.0.0.1 to finish";
  }
  std::vector<RecordingSite::Visit> shared = f.site.visitsTo("127.0.0.1");
  // Three pages, one robots.txt and six searches make ten requests through one gate, although two
  // hosts' links caused them.
  EXPECT_EQ(shared.size(), 3u + 1u + 6u) << "pages, robots.txt and every search";
  expectPolite(shared);
  expectPolite(f.site.visitsTo("localhost"));
  std::lock_guard lock(f.app.mu);
  for (const auto& [id, outcome] : f.stored) EXPECT_EQ(outcome.Verdict, verdictIndexable) << id;
}

TEST(PacedRun, AShortRetryAfterHoldsTheHostThenItsLinksAreCheckedInTheSameRun) {
  for (bool searchAsks : {false, true}) {
    SCOPED_TRACE(searchAsks ? "the search asks for the pause" : "the page asks for the pause");
    PacedFixture f;
    if (searchAsks) {
      // With no busy answers left, /busy/1 passes at once and only the search asks for a pause.
      f.site.busyTimes = 0;
      f.site.searchBusyTimes = 1;
    }
    f.add("127.0.0.1", "/busy/1");
    f.add("127.0.0.1", "/page/2");
    f.add("localhost", "/page/3");
    PacedRunSummary summary = f.run();

    // Compared as sets, because a link that had to pause may finish after the others.
    EXPECT_EQ(std::set(summary.Checked.begin(), summary.Checked.end()),
              (std::set<int64_t>{1, 2, 3}));
    EXPECT_TRUE(summary.Left.empty());
    {
      std::lock_guard lock(f.app.mu);
      ASSERT_EQ(f.stored.size(), 3u);
      // The 429 may leave no trace: each link holds the outcome of the later, successful check.
      for (const auto& [id, outcome] : f.stored) {
        EXPECT_EQ(outcome.Verdict, verdictIndexable) << id;
        EXPECT_EQ(outcome.HTTPStatus, 200) << id;
      }
    }
    // The pause applies to the host that asked for it, and the search is on localhost.
    std::string held = searchAsks ? "localhost" : "127.0.0.1";
    std::vector<RecordingSite::Visit> visits = f.site.visitsTo(held);
    auto pause = std::find_if(visits.begin(), visits.end(),
                              [](const RecordingSite::Visit& v) { return v.status == 429; });
    ASSERT_NE(pause, visits.end());
    ASSERT_NE(pause + 1, visits.end()) << "nothing came after the pause";
    // Retry-After: 1 holds the host for a second from the moment the answer arrived.
    EXPECT_GE((pause + 1)->began - pause->ended, 1s);
    expectPolite(visits);
  }
}

// A date an hour from now, as IMF-fixdate.
std::string anHourFromNow() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + 1h);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[64];
  // The header names GMT, so the parts come from gmtime_r and not from local time.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

TEST(PacedRun, ALongRetryAfterLeavesTheLinkAndItsHostsOthersForTheNextRun) {
  // Retry-After may give seconds or a date; both forms here mean an hour, which is more than a run
  // waits.
  for (const std::string& retryAfter : {std::string("3600"), anHourFromNow()}) {
    SCOPED_TRACE(retryAfter);
    PacedFixture f;
    f.site.busyRetryAfter = retryAfter;
    // More than the run could use up, so a repeated request would get 429 again and not pass by
    // luck.
    f.site.busyTimes = 1000;
    f.add("127.0.0.1", "/busy/1");
    f.add("127.0.0.1", "/page/2");
    f.add("localhost", "/page/3");
    f.add("127.0.0.1", "/page/4");
    PacedRunSummary summary = f.run();

    // Link 1 was told to wait, and 2 and 4 share its host; link 3 is on localhost and is checked
    // as usual.
    EXPECT_EQ(idsOf(summary.Left), (std::set<int64_t>{1, 2, 4}));
    EXPECT_EQ(summary.Checked, std::vector<int64_t>{3});
    {
      std::lock_guard lock(f.app.mu);
      EXPECT_EQ(f.stored.size(), 1u);
      EXPECT_TRUE(f.stored.count(3));
      // Left links keep what they had.
      EXPECT_EQ(findQueueLinkLocked(f.app, 1)->Verdict, verdictUnchecked);
      EXPECT_EQ(findQueueLinkLocked(f.app, 2)->Verdict, verdictUnchecked);
    }
    // The single visit is /busy/1 itself: neither the host's other pages nor its robots.txt may be
    // requested after that answer.
    EXPECT_EQ(f.site.visitsTo("127.0.0.1").size(), 1u) << "only the request that was told";
  }
}

}  // namespace
}  // namespace tarnwick::testing

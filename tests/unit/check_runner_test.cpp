#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "checking/checking.h"
#include "checking/endpoints.h"
#include "loopback_servers.h"
#include "running_binary.h"
#include "store/state_codec.h"
#include "store/store.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string allPassed =
    "All checks passed - page is live (HTTP 200), public, no noindex, not blocked by robots.txt, "
    "and not yet indexed";

// Waits up to five seconds for `condition`.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Pages /slow/N that each hold their answer until the test opens them, counting how many are
// held at once; a robots.txt without rules and a search page without hits.
struct GatedSite {
  std::mutex mu;
  std::condition_variable opened;
  std::set<int> open;
  bool allOpen = false;
  int inFlight = 0;
  int maxInFlight = 0;
  std::vector<int> arrivals;
  std::atomic<int> searches{0};
  std::string searchPage = "No results found";

  LoopbackServer server{[this](httplib::Server& s) {
    s.Get(R"(/slow/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      std::unique_lock lock(mu);
      arrivals.push_back(n);
      maxInFlight = std::max(maxInFlight, ++inFlight);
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

struct RunnerFixture {
  TempDir dir;
  GatedSite site;
  App app;
  RunnerFixture() {
    pointAppAt(app, dir);
    app.settings.searchURL = site.server.url("/search");
  }
  void addLinks(int count) {
    for (int i = 1; i <= count; ++i)
      app.state.Links.push_back(queuedLink(i, site.server.url("/slow/" + std::to_string(i))));
    app.state.NextID = count + 1;
  }
  std::string verdictOf(int64_t id) {
    std::lock_guard lock(app.mu);
    int64_t index = findLinkIdx(app, id);
    return index < 0 ? "" : app.state.Links[static_cast<size_t>(index)].Verdict;
  }
  std::optional<State> savedState() {
    if (!fileExists(app.dataFile)) return std::nullopt;
    return decodeStateFile(readFile(app.dataFile));
  }
};

TEST(CheckRunner, SevenSlowPagesNeverMoreThanSixAtOnceEachStoredAsItEnds) {
  RunnerFixture f;
  f.addLinks(7);
  std::thread run([&] { runChecks(f.app, {1, 2, 3, 4, 5, 6, 7}); });

  ASSERT_TRUE(eventually([&] { return f.site.arrived() == 6; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.site.arrived(), 6u) << "a seventh check started while six were in progress";

  // The first page to end is stored at once and saved while the others still run.
  int first;
  {
    std::lock_guard lock(f.site.mu);
    first = f.site.arrivals[2];
  }
  f.site.openPage(first);
  ASSERT_TRUE(eventually([&] { return f.verdictOf(first) == verdictIndexable; }));
  std::optional<State> saved;
  ASSERT_TRUE(eventually([&] {
    saved = f.savedState();
    return saved && std::any_of(saved->Links.begin(), saved->Links.end(), [&](const Link& l) {
             return l.ID == first && l.Verdict == verdictIndexable;
           });
  }));
  for (const Link& link : saved->Links) {
    EXPECT_EQ(link.Verdict, link.ID == first ? verdictIndexable : verdictUnchecked) << link.ID;
    if (link.ID == first) {
      EXPECT_EQ(link.Reasons, std::vector<std::string>{allPassed});
      EXPECT_EQ(link.HTTPStatus, 200);
      EXPECT_EQ(link.FinalURL, f.site.server.url("/slow/" + std::to_string(first)));
    }
  }
  // Its slot goes to the seventh.
  EXPECT_TRUE(eventually([&] { return f.site.arrived() == 7; }));

  f.site.openAll();
  run.join();
  EXPECT_EQ(f.site.maxInFlight, 6);
  for (int id = 1; id <= 7; ++id) EXPECT_EQ(f.verdictOf(id), verdictIndexable) << id;
  saved = f.savedState();
  ASSERT_TRUE(saved.has_value());
  for (const Link& link : saved->Links) EXPECT_EQ(link.Verdict, verdictIndexable) << link.ID;
}

TEST(CheckRunner, LinkDeletedDuringItsCheckGetsNoOutcomeAndNoSave) {
  RunnerFixture f;
  f.addLinks(1);
  std::thread run([&] { runChecks(f.app, {1}); });
  ASSERT_TRUE(eventually([&] { return f.site.arrived() == 1; }));
  {
    std::lock_guard lock(f.app.mu);
    f.app.state.Links.clear();
  }
  f.site.openAll();
  run.join();
  EXPECT_TRUE(f.app.state.Links.empty());
  EXPECT_FALSE(fileExists(f.app.dataFile));
}

TEST(CheckRunner, LinkArchivedDuringItsCheckKeepsItsValuesInHistory) {
  RunnerFixture f;
  f.addLinks(2);
  std::thread run([&] { runChecks(f.app, {1, 2}); });
  ASSERT_TRUE(eventually([&] { return f.site.arrived() == 2; }));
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
  f.site.searchPage = "<li class=\"b_algo\"><a href=\"" + found.URL + "\"></li>";
  f.site.openAll();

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
  for (const char* body : {"", "{}", "{\"ids\":null}", "{\"ids\":[]}", "not json",
                           "{\"ids\":\"1\"}", "{\"ids\":[42]}"}) {
    Response res;
    handleCheck(f.app, postJSON(body), res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.contentType, "application/json");
    auto answer = nlohmann::ordered_json::parse(res.body);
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
  auto answer = nlohmann::json::parse(res.body);
  EXPECT_EQ(answer["links"][0]["verdict"], "unchecked");
  EXPECT_EQ(answer["links"][1]["verdict"], "indexable");
  EXPECT_EQ(answer["links"][1]["reasons"], nlohmann::json::array({allPassed}));
  EXPECT_EQ(f.site.arrived(), 2u);  // an id given twice is checked twice
}

// The real binary: pages on loopback are fetched directly, and the search goes through a
// proxy that tunnels the search host to a TLS fake made with a test CA.
TEST(CheckEndpoint, RealBinaryStoresOutcomes) {
  LoopbackServer pages([](httplib::Server& s) {
    s.Get("/post", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>a backlink</html>", "text/html");
    });
    s.Get("/fresh", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>another backlink</html>", "text/html");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<meta name=\"robots\" content=\"noindex\">", "text/html");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/login?next=/moved");
    });
    s.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<form><input type=\"password\">Log in</form>", "text/html");
    });
    s.Get("/private/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>kept from crawlers</html>", "text/html");
    });
    s.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("User-agent: *\nDisallow: /private\n", "text/plain");
    });
  });
  TestCA ca({"www.bing.com"});
  std::atomic<int> searches{0};
  LoopbackServer search(
      [&](httplib::Server& s) {
        s.Get("/search", [&](const httplib::Request& req, httplib::Response& res) {
          ++searches;
          std::string listed =
              req.get_param_value("q").find("/post") != std::string::npos
                  ? "<li class=\"b_algo\"><a href=\"" + pages.url("/post") + "\">post</a></li>"
                  : "<li class=\"b_algo\"><a href=\"https://other.example/\">"
                    "x</a></li>";
          res.set_content(listed, "text/html");
        });
      },
      &ca);
  LoopbackProxy proxy(
      [](const std::string&, const std::string&) {
        return LoopbackProxy::Answer{502, "no outside traffic in tests"};
      },
      search.port);

  int closedPort = freeLoopbackPort();
  RunningBinary tw({{"HTTPS_PROXY", proxy.url()},
                    {"https_proxy", ""},
                    {"HTTP_PROXY", proxy.url()},
                    {"http_proxy", ""},
                    {"NO_PROXY", ""},
                    {"no_proxy", ""},
                    {"SSL_CERT_FILE", ca.caFile},
                    {"SSL_CERT_DIR", ""}});
  std::string text = pages.url("/post") + "\n" + pages.url("/fresh") + "\n" + pages.url("/gone") +
                     "\n" + pages.url("/moved") + "\n" + pages.url("/private/page") + "\n" +
                     "http://127.0.0.1:" + std::to_string(closedPort) + "/dead";
  HttpAnswer added = tw.post("/api/add", nlohmann::json{{"text", text}}.dump());
  ASSERT_EQ(added.status, 200);
  auto ids = nlohmann::json::parse(added.body)["addedIds"];
  ASSERT_EQ(ids.size(), 6u) << added.body;

  HttpAnswer checked = tw.post("/api/check", nlohmann::json{{"ids", ids}}.dump());
  ASSERT_EQ(checked.status, 200);
  auto answer = nlohmann::ordered_json::parse(checked.body);
  EXPECT_EQ(answer.begin().key(), "links");
  EXPECT_EQ(answer["ok"], true);

  struct Expected {
    const char* verdict;
    std::vector<std::string> reasons;
    int status;
    std::string finalURL;
    const char* indexStatus;
  };
  const Expected expected[] = {
      {"already_indexed",
       {"Already indexed - this URL already appears in search results, so it does not need "
        "pinging"},
       200,
       pages.url("/post"),
       "indexed"},
      {"indexable", {allPassed}, 200, pages.url("/fresh"), "unknown"},
      {"not_indexable",
       {"Dead link - HTTP 404 (page not found)",
        "Noindex - the page itself tells search engines not to index it (meta robots / "
        "X-Robots-Tag)"},
       404,
       pages.url("/gone"),
       "unknown"},
      {"not_indexable",
       {"Login required - the page is behind a login wall, so crawlers cannot see the "
        "backlink"},
       200,
       pages.url("/login?next=/moved"),
       "unknown"},
      {"not_indexable",
       {"Robots.txt block - this site's robots.txt blocks crawlers from crawling this page"},
       200,
       pages.url("/private/page"),
       "unknown"},
      {"not_indexable",
       {"Dead link - page did not open at all. The site may be down or the URL is incorrect"},
       0,
       "",
       "unknown"},
  };
  State saved = decodeStateFile(tw.dataFileText()).value();
  ASSERT_EQ(saved.Links.size(), 6u);
  ASSERT_EQ(answer["links"].size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const Expected& e = expected[i];
    const auto& link = answer["links"][i];
    EXPECT_EQ(link["verdict"], e.verdict) << i;
    EXPECT_EQ(link["reasons"], e.reasons) << i;
    EXPECT_EQ(link["httpStatus"], e.status) << i;
    EXPECT_EQ(link["finalUrl"], e.finalURL) << i;
    EXPECT_EQ(link["indexStatus"], e.indexStatus) << i;
    EXPECT_EQ(link["status"], "queued") << i;
    EXPECT_EQ(saved.Links[i].Verdict, e.verdict) << i;
    EXPECT_EQ(saved.Links[i].Reasons, e.reasons) << i;
    EXPECT_EQ(saved.Links[i].HTTPStatus, e.status) << i;
    EXPECT_EQ(saved.Links[i].FinalURL, e.finalURL) << i;
  }
  // Only the two pages that passed every test were looked up, through the proxy's tunnel.
  EXPECT_EQ(searches, 2);
  for (const auto& line : proxy.requestLines())
    EXPECT_EQ(line, "CONNECT www.bing.com:443 HTTP/1.1");
  EXPECT_EQ(proxy.requestLines().size(), 2u);
}

}  // namespace
}  // namespace tarnwick::testing

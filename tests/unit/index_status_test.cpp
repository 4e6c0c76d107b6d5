/*
 * Checks how a search answer becomes a link's index status: first the rule itself on a single
 * link, then the two request handlers, for the queue and for history groups. The handlers are
 * called directly, without the app's own server, but their searches go over loopback to a fake
 * results page that notes each query. The page's `onQuery` hook lets a test look at or change the
 * app in the middle of a search, which is how the locking, the saving after each answer and the
 * handling of links that vanish are observed.
 */
#include "index/index_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "index/endpoints.h"
#include "loopback_servers.h"
#include "store/state_codec.h"
#include "store/store.h"
#include "test_support.h"

namespace tarnwick::testing {

namespace {

using json = nlohmann::json;

// What the page shows for a URL: a result that links to it, a result that links elsewhere, or a
// page without any results.
enum class Outcome { Found, Missing, Unavailable };

// A results page on 127.0.0.1 that answers each URL as told and records the order of the
// queries. `onQuery` runs while a query is being answered.
struct FakeSearch {
  // Guards `outcomes` and `queried` while a query is answered. Tests touch both without it, but
  // only between handler calls, when no query is running.
  std::mutex mu;
  std::map<std::string, Outcome> outcomes;  // by URL; others are unavailable
  std::vector<std::string> queried;
  std::function<void(const std::string&)> onQuery;

  // Declared last, so the server is destroyed before the members its handler uses.
  LoopbackServer server{[this](httplib::Server& s) {
    s.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
      std::string q = req.get_param_value("q");
      // The query is expected in quotes: the first and last characters are cut off whatever they
      // are, and a query shorter than two characters is kept as it is.
      std::string url = q.size() >= 2 ? q.substr(1, q.size() - 2) : q;  // strip the quotes
      Outcome outcome = Outcome::Unavailable;
      {
        std::lock_guard lock(mu);
        queried.push_back(url);
        if (auto it = outcomes.find(url); it != outcomes.end()) outcome = it->second;
      }
      // Called after `mu` is released, so a hook may take the app's lock without holding two at
      // once.
      if (onQuery) onQuery(url);
      std::string escaped = url;
      // Turns "a=1&b=2" into "a=1&amp;b=2", as an HTML attribute needs. Searching on from `at + 1`
      // steps over the ampersand just written, which would otherwise be replaced forever.
      for (size_t at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 1)) {
        escaped.replace(at, 1, "&amp;");
      }
      switch (outcome) {
        case Outcome::Found:
          res.set_content(
              "<ol><li class=\"b_algo\"><h2><a href=\"" + escaped + "\">Post</a></h2></li></ol>",
              "text/html");
          break;
        case Outcome::Missing:
          res.set_content(
              "<ol><li class=\"b_algo\"><a href=\"https://other.example/\">x</a></li>"
              "</ol>",
              "text/html");
          break;
        case Outcome::Unavailable:
          // Sent with status 200 like the others, so an unavailable search has to be recognised by
          // its content.
          res.set_content("<html><body>Please solve the challenge</body></html>", "text/html");
          break;
      }
    });
  }};
};

// A link that counts as submitted unless another status is given. Its URL depends on the id alone
// and contains an ampersand, so each search also tests the escaping on the way there and back.
Link pingedLink(int64_t id, const std::string& status = "pinged") {
  Link l;
  l.ID = id;
  l.URL = "https://blog" + std::to_string(id) + ".example/post?a=1&b=2";
  l.Host = "blog" + std::to_string(id) + ".example";
  l.Verdict = "indexable";
  l.Status = status;
  l.IndexStatus = "unknown";
  return l;
}

std::string urlOf(int64_t id) { return pingedLink(id).URL; }

Response call(void (*handler)(App&, const Request&, Response&), App& app, const std::string& body) {
  Request req;
  req.method = "POST";
  req.body = body;
  Response res;
  handler(app, req, res);
  res.body = bodyText(res);  // large answers are read out while sent
  return res;
}

// The three texts are compared byte for byte. The second has a long dash where the other two have
// a plain hyphen.
const char* foundDetail = "Found in search results - this URL is indexed";
const char* missingDetail =
    "Not indexed yet — your URL will be indexed as soon as possible. Please check again later.";
const char* unverifiedDetail =
    "Index status could not be verified right now (search was unavailable) - please try again "
    "later";

struct IndexStatusTest : ::testing::Test {
  TempDir dir;
  App app;
  FakeSearch search;
  IndexStatusTest() {
    pointAppAt(app, dir);
    app.settings.searchURL = search.server.url("/search");
  }
  // For ids known to be in the queue, as the result is dereferenced at once.
  const Link& queueLink(int64_t id) {
    return *findQueueLinkLocked(app, id);
  }
};

}  // namespace

TEST(ApplyIndexResult, ThreeOutcomes) {
  // A search that gave no answer keeps whatever status was there before and changes just the
  // detail text.
  struct Case {
    std::string before;
    SearchAnswer answer;
    std::string status, detail;
  } cases[] = {
      {"unknown", SearchAnswer::Indexed, "indexed", foundDetail},
      {"indexed", SearchAnswer::NotIndexed, "not_indexed", missingDetail},
      {"unknown", SearchAnswer::Unavailable, "unknown", unverifiedDetail},
      {"indexed", SearchAnswer::Unavailable, "indexed", unverifiedDetail},
      {"not_indexed", SearchAnswer::Unavailable, "not_indexed", unverifiedDetail},
  };
  for (const Case& c : cases) {
    Link l = pingedLink(1);
    l.IndexStatus = c.before;
    Link untouched = l;
    applyIndexResult(l, c.answer);
    EXPECT_EQ(l.IndexStatus, c.status);
    EXPECT_EQ(l.IndexDetail, c.detail);
    // With the two expected changes put back, any difference left in the JSON comes from a field
    // that should not have been touched.
    l.IndexStatus = untouched.IndexStatus;
    l.IndexDetail = untouched.IndexDetail;
    EXPECT_EQ(linkJSON(l), linkJSON(untouched)) << "a field other than the index status changed";
  }
}

TEST_F(IndexStatusTest, SearchesOnlySubmittedLinksInRequestOrder) {
  app.state.Links = {pingedLink(1), pingedLink(2, "queued"), pingedLink(3), pingedLink(4),
                     pingedLink(5)};
  // edit() takes a position from 0, so 3 is the link with id 4.
  app.state.Links.edit(3).IndexStatus = "indexed";  // 4: stays indexed when the search is down
  app.state.Links.edit(4).IndexStatus = "indexed";  // 5: no longer in the results
  // Link 4 is left out, which makes its search unavailable. Link 2 would be found if it were
  // searched, so its unchanged status shows that it was not.
  search.outcomes = {{urlOf(1), Outcome::Found},
                     {urlOf(2), Outcome::Found},
                     {urlOf(3), Outcome::Missing},
                     {urlOf(5), Outcome::Missing}};
  // Each search runs without `mu`, after the previous answer was saved.
  std::vector<bool> muFree;
  std::vector<json> fileAtQuery;
  search.onQuery = [&](const std::string&) {
    // Runs on the page's thread while the handler waits for the answer, so the lock can be had
    // only if the handler has let go of it.
    std::unique_lock lock = lockSoon(app);
    muFree.push_back(lock.owns_lock());
    std::string text = readFile(app.dataFile);
    // Stays null as long as no data file has been written.
    fileAtQuery.push_back(text.empty() ? json() : json::parse(text));
  };

  Response res = call(handleCheckIndex, app, "{\"ids\":[5,4,3,2,1,99]}");

  // The order is that of the request, not of the queue. 2 is left out because it is still queued,
  // and 99 because there is no such link.
  EXPECT_EQ(search.queried, (std::vector<std::string>{urlOf(5), urlOf(4), urlOf(3), urlOf(1)}));
  EXPECT_EQ(muFree, std::vector<bool>(4, true));
  EXPECT_EQ(queueLink(1).IndexStatus, "indexed");
  EXPECT_EQ(queueLink(1).IndexDetail, foundDetail);
  EXPECT_EQ(queueLink(2).IndexStatus, "unknown");
  EXPECT_EQ(queueLink(2).IndexDetail, "");
  EXPECT_EQ(queueLink(3).IndexStatus, "not_indexed");
  EXPECT_EQ(queueLink(3).IndexDetail, missingDetail);
  EXPECT_EQ(queueLink(4).IndexStatus, "indexed");
  EXPECT_EQ(queueLink(4).IndexDetail, unverifiedDetail);
  EXPECT_EQ(queueLink(5).IndexStatus, "not_indexed");

  ASSERT_EQ(fileAtQuery.size(), 4u);
  EXPECT_TRUE(fileAtQuery[0].is_null());
  // At the second query the first answer, for link 5 at position 4, is already in the file. At the
  // fourth the unavailable result of link 4 is there too, so that is saved as well.
  EXPECT_EQ(fileAtQuery[1]["links"][4]["indexStatus"], "not_indexed");
  EXPECT_EQ(fileAtQuery[3]["links"][3]["indexDetail"], unverifiedDetail);
  EXPECT_EQ(json::parse(readFile(app.dataFile))["links"][0]["indexStatus"], "indexed");

  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            encodeJSON(orderedJson{{"links", linksJSON(app.state.Links)}, {"ok", true}}) + "\n");
}

TEST_F(IndexStatusTest, NothingEligibleMeansNoSearchAndNoSave) {
  app.state.Links = {pingedLink(1, "queued"), pingedLink(2)};
  // In turn: a link not submitted yet, an empty list, no list, a body that is not JSON, and an
  // unknown id. Link 2 could be searched but is never named, so a missing list does not mean the
  // whole queue here.
  for (const char* body : {"{\"ids\":[1]}", "{\"ids\":[]}", "{}", "garbage", "{\"ids\":[7]}"}) {
    Response res = call(handleCheckIndex, app, body);
    EXPECT_EQ(json::parse(res.body)["ok"], true) << body;
    EXPECT_EQ(json::parse(res.body)["links"].size(), 2u) << body;
  }
  EXPECT_TRUE(search.queried.empty());
  EXPECT_FALSE(fileExists(app.dataFile));
}

TEST_F(IndexStatusTest, LinkThatLeavesTheQueueDuringItsSearchGetsNoAnswer) {
  app.state.Links = {pingedLink(1), pingedLink(2)};
  search.outcomes = {{urlOf(1), Outcome::Found}, {urlOf(2), Outcome::Found}};
  search.onQuery = [&](const std::string& url) {
    if (url != urlOf(1)) return;
    std::lock_guard lock(app.mu);
    // Link 2 moves to the first position while the handler is still busy, so the answers have to
    // be matched by id and not by a remembered position.
    app.state.Links.eraseIf([](const Link& l) { return l.ID == 1; });
  };
  Response res = call(handleCheckIndex, app, "{\"ids\":[1,2]}");
  json links = json::parse(res.body)["links"];
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["id"], 2);
  EXPECT_EQ(links[0]["indexStatus"], "indexed");
}

// --- History

struct IndexHistoryTest : IndexStatusTest {
  IndexHistoryTest() {
    app.state.History = {
        {1, "First", "2025-03-07 14:05",
         std::vector<Link>{pingedLink(11), pingedLink(12, "queued"), pingedLink(13)}},
        {2, "Second", "2025-03-07 14:06", std::vector<Link>{pingedLink(21)}},
        {3, "Written elsewhere", "2025-03-07 14:07", std::nullopt},
    };
    // Every link would be found, so one that is still "unknown" afterwards was not searched or had
    // its answer dropped.
    for (int64_t id : {11, 12, 13, 21}) search.outcomes[urlOf(id)] = Outcome::Found;
  }
  std::string indexStatusOf(int64_t groupID, int64_t linkID) {
    for (const HistoryGroup& g : app.state.History) {
      if (g.ID != groupID || !g.Links) continue;
      for (const Link& l : *g.Links) {
        if (l.ID == linkID) return l.IndexStatus;
      }
    }
    // Not a real status, so a missing group or link cannot be mistaken for one that was not
    // updated.
    return "(gone)";
  }
};

TEST_F(IndexHistoryTest, SearchesTheGroupsSubmittedLinksOrTheNamedOnes) {
  struct Case {
    std::string body;
    // Without ids, or with an empty list, the whole group is searched. With [13,12,21] just 13 is
    // left: 12 is queued and 21 belongs to another group.
    std::vector<std::string> searched;
  } cases[] = {
      {"{\"groupId\":1}", {urlOf(11), urlOf(13)}},
      {"{\"groupId\":1,\"ids\":[]}", {urlOf(11), urlOf(13)}},
      {"{\"groupId\":1,\"ids\":[13,12,21]}", {urlOf(13)}},
      {"{\"groupId\":2,\"ids\":[11]}", {}},
      {"{\"groupId\":3}", {}},
      {"{\"groupId\":99}", {}},
      {"{}", {}},
  };
  for (const Case& c : cases) {
    search.queried.clear();
    Response res = call(handleCheckIndexHistory, app, c.body);
    EXPECT_EQ(search.queried, c.searched) << c.body;
    orderedJson history = orderedJson::array();
    for (const HistoryGroup& g : app.state.History) history.push_back(historyGroupJSON(g));
    EXPECT_EQ(res.body, encodeJSON(orderedJson{{"history", history}, {"ok", true}}) + "\n")
        << c.body;
  }
  EXPECT_EQ(indexStatusOf(1, 11), "indexed");
  EXPECT_EQ(indexStatusOf(1, 12), "unknown");
  EXPECT_EQ(indexStatusOf(2, 21), "unknown");
}

TEST_F(IndexHistoryTest, AnswersForRestoredLinksAndDeletedGroupsAreDropped) {
  // Link 11 is restored to the queue while it is searched; 13 is answered as usual.
  search.onQuery = [&](const std::string& url) {
    std::lock_guard lock(app.mu);
    if (url == urlOf(11)) {
      auto& group = *app.state.History[0].Links;
      // Copied to the queue before the erase, which shifts link 13 into the first place of the
      // group.
      app.state.Links.push_back(group[0]);
      group.erase(group.begin());
    }
  };
  search.outcomes[urlOf(13)] = Outcome::Missing;
  call(handleCheckIndexHistory, app, "{\"groupId\":1}");
  // The answer for 11 was "found", so "unknown" shows that it did not follow the link into the
  // queue.
  EXPECT_EQ(app.state.Links.at(0).IndexStatus, "unknown");  // restored while searched
  EXPECT_EQ(indexStatusOf(1, 13), "not_indexed");

  search.onQuery = [&](const std::string&) {
    std::lock_guard lock(app.mu);
    // Removes the whole group while its one link is being searched, so the answer has nowhere to
    // go and two of the three groups remain.
    std::erase_if(app.state.History, [](const HistoryGroup& g) { return g.ID == 2; });
  };
  Response res = call(handleCheckIndexHistory, app, "{\"groupId\":2}");
  EXPECT_EQ(json::parse(res.body)["history"].size(), 2u);
  EXPECT_EQ(indexStatusOf(2, 21), "(gone)");
}

}  // namespace tarnwick::testing

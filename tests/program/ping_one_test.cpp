/*
 * Tests the endpoint that submits a single link to the ping services, mostly against the running
 * binary and once by calling its handler directly. sampleState gives the binary tests a starting
 * queue, written out by dataFileFor; each then posts ids and compares the answer, the links in the
 * data file and the submission lines of app.log. Simulated runs cover refusals and success, and a
 * refusing proxy covers failure. The in-process test uses a fake service so that it can change the
 * queue while a ping is under way.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "core/app_log.h"
#include "loopback_servers.h"
#include "running_binary.h"
#include "store/state_codec.h"
#include "submission/endpoints.h"
#include "submission/submission.h"
#include "xmlrpc_fake.h"

namespace tarnwick::testing {

namespace {

using json = nlohmann::json;

// Shared by the expected log lines of link pings and site pings, which end in the same summary.
const char* allFive = "submitted via 5/5 services (Ping-O-Matic, Twingly, blo.gs, FC2, Bloggerei)";

Link makeLink(int64_t id, const std::string& verdict, const std::string& status,
              std::optional<std::vector<std::string>> reasons = std::nullopt,
              const std::string& target = "") {
  Link l;
  l.ID = id;
  l.URL = "https://blog" + std::to_string(id) + ".example/post?a=1&b=2";
  l.Host = "blog" + std::to_string(id) + ".example";
  l.BatchID = 1;
  l.BatchName = "List";
  l.TargetURL = target;
  l.Verdict = verdict;
  l.Reasons = std::move(reasons);
  l.Status = status;
  l.IndexStatus = "unknown";
  l.CreatedAt = "2025-03-07 14:05";
  // A link that counts as submitted also has its attempt and time, so that it looks like one the
  // program pinged itself.
  if (status == "pinged") {
    l.PingAttempts = 1;
    l.PingedAt = "2025-03-07 14:06";
  }
  return l;
}

// Links of every kind the endpoint decides on, by id.
State sampleState() {
  // Links stand in id order with no gaps, so id n is at index n - 1. Tests rely on this, taking
  // link 7 from Links[6]; add new links at the end.
  State s;
  s.Links = {
      makeLink(1, "unchecked", "queued"),
      makeLink(2, "indexable", "pinged"),
      makeLink(3, "already_indexed", "queued"),
      makeLink(4, "not_indexable", "queued",
               std::vector<std::string>{"robots.txt disallows this page", "HTTP 404"}),
      makeLink(5, "not_indexable", "queued"),
      makeLink(6, "not_indexable", "queued", std::vector<std::string>{}),
      makeLink(7, "indexable", "queued", std::vector<std::string>{}, "  https://mine.example/ "),
      makeLink(8, "indexable", "queued", std::vector<std::string>{}, "https://MINE.example"),
      makeLink(9, "indexable", "queued", std::vector<std::string>{}),
  };
  // One above the highest id in the list, so a new link could not clash with an existing one.
  s.NextID = 10;
  s.Batches = {{1, "List"}};
  s.NextBatchID = 2;
  return s;
}

std::string dataFileFor(const State& s) { return encodeJSON(stateJSON(s), 2); }

// Goes through the program's own encoder and back, so comparisons cover the stored fields but not
// spacing or key order.
json linkAsJSON(const Link& l) { return json::parse(encodeJSON(linkJSON(l))); }

// Reads the file afresh on each call. An id that is not there gives JSON null, which equals no
// link, so the caller's comparison fails.
json linkInFile(const RunningBinary& tw, int64_t id) {
  json file = json::parse(tw.dataFileText());
  for (const json& l : file["links"]) {
    if (l["id"] == id) return l;
  }
  return nullptr;
}

// The submission lines of app.log, without their time stamps.
std::vector<std::string> pingLogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = readFile(path);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; it ends where the text ends.
    if (end == std::string::npos) end = text.size();
    // Every line must begin with this prefix of 21 characters: 19 for the stamp and two spaces.
    std::string message =
        text.substr(start + 21, end - start - 21);  // after "YYYY-MM-DD HH:MM:SS  "
    if (message.starts_with("ping-one ") || message.starts_with("site ping ")) {
      lines.push_back(message);
    }
    start = end + 1;
  }
  return lines;
}

// Refusals and failures also come back with status 200; callers read the outcome from "ok" and
// "skipped". The status check is an EXPECT because a fatal gtest assertion cannot be used in a
// function that returns a value.
json pingOne(const RunningBinary& tw, int64_t id) {
  HttpAnswer answer = tw.post("/api/ping-one", "{\"id\":" + std::to_string(id) + "}");
  EXPECT_EQ(answer.status, 200);
  return json::parse(answer.body);
}

}  // namespace

// --- On the real binary

TEST(PingOne, UnknownLinkIsNotFoundAndNothingElse) {
  RunningBinary tw({{"TARNWICK_SIMULATE_PING", "1"}}, dataFileFor(sampleState()));
  // Link 7 exists, so the string "7" shows that an id of the wrong type is not converted. The GET
  // shows that the method makes no difference to the answer.
  struct Case {
    const char* method;
    const char* body;
  } cases[] = {{"POST", "{\"id\":0}"},
               {"POST", "{}"},
               {"POST", "not json"},
               {"POST", ""},
               {"POST", "{\"id\":99}"},
               {"POST", "{\"id\":\"7\"}"},
               {"GET", ""}};
  for (const Case& c : cases) {
    HttpAnswer answer = tw.request(c.method, "/api/ping-one", c.body);
    EXPECT_EQ(answer.status, 200) << c.body;
    EXPECT_EQ(answer.contentType, "application/json");
    EXPECT_EQ(answer.body, "{\"detail\":\"Link not found.\",\"ok\":false}\n") << c.body;
  }
  EXPECT_TRUE(pingLogLines(tw.dir.file("app.log")).empty());
}

TEST(PingOne, RefusalsAnswerTheLinkAndChangeNothing) {
  State state = sampleState();
  std::string file = dataFileFor(state);
  RunningBinary tw({{"TARNWICK_SIMULATE_PING", "1"}}, file);
  // Link 4 has two reasons and the first is the one shown. Link 5 has no list and link 6 an empty
  // one, and both fall back to the general wording.
  struct Case {
    int64_t id;
    std::string detail;
  } cases[] = {
      {1, "Not submitted - check this URL first"},
      {2, "Already submitted"},
      {3, "Not submitted - already indexed"},
      {4, "Not submitted - robots.txt disallows this page"},
      {5, "Not submitted - not indexable"},
      {6, "Not submitted - not indexable"},
  };
  for (const Case& c : cases) {
    HttpAnswer answer = tw.post("/api/ping-one", "{\"id\":" + std::to_string(c.id) + "}");
    // The link comes back just as it was seeded, found by position: id 4 is Links[3].
    json expected = {{"detail", c.detail},
                     {"link", linkAsJSON(state.Links[static_cast<size_t>(c.id - 1)])},
                     {"ok", false},
                     {"skipped", true}};
    EXPECT_EQ(json::parse(answer.body), expected) << c.id;
    // Keys come out sorted.
    EXPECT_LT(answer.body.find("\"detail\""), answer.body.find("\"link\"")) << c.id;
    EXPECT_LT(answer.body.find("\"ok\""), answer.body.find("\"skipped\"")) << c.id;
  }
  EXPECT_EQ(json::parse(tw.dataFileText())["links"], json::parse(file)["links"]);
  EXPECT_TRUE(pingLogLines(tw.dir.file("app.log")).empty());
}

TEST(PingOne, AcceptedSubmissionIsStoredLoggedAndPingsEachTargetOnce) {
  RunningBinary tw({{"TARNWICK_SIMULATE_PING", "1"}}, dataFileFor(sampleState()));
  const std::string submitted = "Submitted — your URL will be indexed as soon as possible.";

  // The order of these calls matters: link 7 goes first so that its site ping is the recent one
  // when link 8 follows.
  json first = pingOne(tw, 7);
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["detail"], submitted);
  // The stored target has spaces around it; the answer gives it trimmed.
  EXPECT_EQ(first["sitePing"], json({{"target", "https://mine.example/"}}));
  EXPECT_EQ(first["link"]["status"], "pinged");
  EXPECT_EQ(first["link"]["pingAttempts"], 1);
  EXPECT_EQ(first["link"]["pingDetail"], submitted);
  // Date and time to the minute, as in "2025-03-07 14:06", are 16 characters.
  EXPECT_EQ(first["link"]["pingedAt"].get<std::string>().size(), 16u);
  EXPECT_EQ(first.size(), 4u);
  // The link must already be on disk, as answered, when the reply arrives.
  EXPECT_EQ(linkInFile(tw, 7), first["link"]);

  json sameTarget = pingOne(tw, 8);  // https://MINE.example: the same site, within five minutes
  EXPECT_EQ(sameTarget["ok"], true);
  // The two targets differ in host case and in the final slash, yet count as one site.
  EXPECT_FALSE(sameTarget.contains("sitePing"));
  json noTarget = pingOne(tw, 9);
  EXPECT_EQ(noTarget["ok"], true);
  EXPECT_FALSE(noTarget.contains("sitePing"));
  EXPECT_EQ(linkInFile(tw, 9)["status"], "pinged");

  json again = pingOne(tw, 7);
  EXPECT_EQ(again["detail"], "Already submitted");
  EXPECT_EQ(again["skipped"], true);
  EXPECT_EQ(again["link"]["pingAttempts"], 1);

  // Link 7 gives two lines, links 8 and 9 one each, and the repeated call for link 7 none.
  EXPECT_EQ(pingLogLines(tw.dir.file("app.log")),
            (std::vector<std::string>{
                "ping-one https://blog7.example/post?a=1&b=2: " + std::string(allFive),
                "site ping https://mine.example/: " + std::string(allFive),
                "ping-one https://blog8.example/post?a=1&b=2: " + std::string(allFive),
                "ping-one https://blog9.example/post?a=1&b=2: " + std::string(allFive),
            }));
}

TEST(PingOne, FailedSubmissionLeavesTheLinkReady) {
  // Every service is reached through a proxy on loopback that refuses, so nothing accepts
  // and nothing leaves this machine.
  LoopbackProxy proxy([](const std::string&, const std::string&) {
    return LoopbackProxy::Answer{502, ""};
  });
  // Both spellings of the proxy variables are set, since programs differ in which one they read.
  std::map<std::string, std::string> env = {
      {"TARNWICK_SIMULATE_PING", ""},
      {"HTTP_PROXY", proxy.url()},
      {"HTTPS_PROXY", proxy.url()},
      {"http_proxy", proxy.url()},
      {"https_proxy", proxy.url()},
      {"NO_PROXY", ""},
      {"no_proxy", ""},
  };
  // Declared outside the block so that the second run can start from what the failed one left on
  // disk.
  std::string dataAfterFailure;
  {
    RunningBinary tw(env, dataFileFor(sampleState()));
    json answer = pingOne(tw, 7);
    // Only the detail text may differ from the seeded link: the status stays queued and the failed
    // try is not counted.
    json link = linkAsJSON(sampleState().Links[6]);
    link["pingDetail"] = "Not submitted — please try again.";
    // There is no "sitePing" although link 7 has a target: the site is pinged only after the link
    // was accepted.
    EXPECT_EQ(
        answer,
        json({{"detail", "Not submitted — please try again."}, {"link", link}, {"ok", false}}));
    EXPECT_EQ(linkInFile(tw, 7), link);
    EXPECT_EQ(pingLogLines(tw.dir.file("app.log")),
              (std::vector<std::string>{
                  "ping-one https://blog7.example/post?a=1&b=2: not submitted (0/5 services "
                  "accepted)"}));
    // Five services and the first one's fallback, all through the proxy.
    EXPECT_EQ(proxy.requestLines().size(), 6u);
    dataAfterFailure = tw.dataFileText();
  }

  RunningBinary tw({{"TARNWICK_SIMULATE_PING", "1"}}, dataAfterFailure);
  json answer = pingOne(tw, 7);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["link"]["status"], "pinged");
  // Still 1 after a failure and a success, so the failed run left no count behind.
  EXPECT_EQ(answer["link"]["pingAttempts"], 1);
}

// --- In process, with services on loopback

TEST(PingOne, LinkRemovedWhilePingsRunKeepsNothingButStillPingsTheSite) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  app.state = sampleState();
  XmlRpcFake fake;
  fake.reply("/s", {});
  // A single service makes the summary read 1/1 and gives one request per ping.
  app.settings.pingServices = {{"Only", fake.url("/s"), ""}};

  // The first ping removes the link from the queue, as an archive or delete would.
  bool muWasFree = true;
  fake.onRequest([&](const RecordedRequest&) {
    // Runs while handlePingOne waits for the fake's reply. If the handler held the state lock
    // during a ping, this lock could not be had and muWasFree would turn false.
    std::unique_lock lock = lockSoon(app);
    if (!lock.owns_lock()) {
      muWasFree = false;
      return;
    }
    // The site ping brings a second request through here, which finds nothing left to remove.
    app.state.Links.eraseIf([](const Link& l) { return l.ID == 7; });
  });

  Request req;
  req.method = "POST";
  req.path = "/api/ping-one";
  req.body = "{\"id\":7}";
  Response res;
  handlePingOne(app, req, res);

  EXPECT_TRUE(muWasFree);
  // With the link gone from the queue the answer has no "link", but the submission still counts as
  // accepted.
  EXPECT_EQ(json::parse(res.body),
            json({{"detail", "Submitted — your URL will be indexed as soon as possible."},
                  {"ok", true},
                  {"sitePing", {{"target", "https://mine.example/"}}}}));
  // No link was left to update, so nothing was saved.
  EXPECT_FALSE(fileExists(app.dataFile));
  auto requests = fake.requests();
  // Fatal on a wrong count, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  // The link goes out as a plain ping named after its host, the site after it as an extended ping.
  EXPECT_NE(requests[0].body.find("<methodName>weblogUpdates.ping<"), std::string::npos);
  EXPECT_NE(requests[0].body.find("<string>blog7.example</string>"), std::string::npos);
  EXPECT_NE(requests[1].body.find("<methodName>weblogUpdates.extendedPing<"), std::string::npos);
  EXPECT_EQ(pingLogLines(appLogPath(app)),
            (std::vector<std::string>{
                "ping-one https://blog7.example/post?a=1&b=2: submitted via 1/1 services (Only)",
                "site ping https://mine.example/: submitted via 1/1 services (Only)"}));
}

}  // namespace tarnwick::testing

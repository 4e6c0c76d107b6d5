/*
 * Sends pings to a table of services played by one fake XML-RPC server, then reads back from its
 * records what was sent, in what order and how many requests overlapped. Replies are set per path
 * before a call, and a path without one answers 404, which counts as a refusal. The fake's request
 * list and peak keep growing during a test, so tests that ping repeatedly compare against a count
 * taken before. The result texts and the site ping throttle are tested without any network, the
 * throttle on a clock moved by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>

#include "loopback_servers.h"
#include "running_binary.h"
#include "submission/submission.h"
#include "submission/xmlrpc.h"
#include "xmlrpc_fake.h"

namespace tarnwick::testing {

namespace {

// Results list the accepting services in this order, so the expected names in the tests depend on
// it.
const std::vector<std::string> tableNames = {"Ping-O-Matic", "Twingly", "blo.gs", "FC2",
                                             "Bloggerei"};

// The real table's shape (only the first service has a fallback) on one fake server.
std::vector<pingService> fakeTable(const XmlRpcFake& fake) {
  std::vector<pingService> services;
  for (size_t i = 0; i < tableNames.size(); ++i) {
    std::string n = std::to_string(i + 1);
    // Service i+1 answers at /s(i+1), so "Ping-O-Matic" is at /s1 with its fallback at /f1. An
    // empty third field means no fallback.
    services.push_back({tableNames[i], fake.url("/s" + n), i == 0 ? fake.url("/f1") : ""});
  }
  return services;
}

// Settings that send pings to `services`, read from an environment whose only variable is
// TARNWICK_SIMULATE_PING set to `simulate` (unset when null).
Settings pingSettings(std::vector<pingService> services, const char* simulate = nullptr) {
  Settings settings = readSettings([&](const char* name) {
    // Compared as text, since == on two C strings would compare their addresses. Other names give
    // null, so variables set on the test machine have no influence.
    return std::string_view(name) == "TARNWICK_SIMULATE_PING" ? simulate : nullptr;
  });
  settings.pingServices = std::move(services);
  return settings;
}

// The host is given separately and not taken from the URL, so a test can leave it empty.
Link linkTo(const std::string& url, const std::string& host) {
  Link l;
  l.ID = 1;
  l.URL = url;
  l.Host = host;
  return l;
}

}  // namespace

// --- Texts

TEST(MultiPingResult, TextsForAcceptedAndRefused) {
  // Accepted, total and the accepting names. The log text gives the numbers, while the other text
  // already speaks of success at 2 of 5.
  multiPingResult some{2, 5, {"Twingly", "FC2"}};
  multiPingResult none{0, 5, {}};
  EXPECT_EQ(logDetail(some), "submitted via 2/5 services (Twingly, FC2)");
  EXPECT_EQ(logDetail(none), "not submitted (0/5 services accepted)");
  EXPECT_EQ(detail(some), "Submitted — your URL will be indexed as soon as possible.");
  EXPECT_EQ(detail(none), "Not submitted — please try again.");
}

// --- Simulation switch

TEST(PingURLMulti, SimulatesOnlyForExactlyOne) {
  // Only the exact text "1" simulates. "true", "01", an empty value and an unset variable all send
  // real requests to the fake.
  XmlRpcFake fake;
  std::vector<pingService> services = fakeTable(fake);
  struct Case {
    const char* value;
    bool simulated;
  } cases[] = {{"1", true}, {"true", false}, {"01", false}, {"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    Settings settings = pingSettings(services, c.value);
    size_t before = fake.requests().size();
    multiPingResult result = pingURLMulti(settings, linkTo("https://a.example/p", "a.example"));
    multiPingResult site = pingSiteOnce(settings, "https://mine.example/");
    // Covers both calls above, so a simulated case proves that neither of them sent anything.
    size_t sent = fake.requests().size() - before;
    std::string label = c.value ? c.value : "(unset)";
    if (c.simulated) {
      EXPECT_EQ(sent, 0u) << label;
      EXPECT_EQ(logDetail(result),
                "submitted via 5/5 services (Ping-O-Matic, Twingly, blo.gs, FC2, Bloggerei)");
      EXPECT_EQ(site.Names, tableNames);
    } else {
      // Every endpoint answers 404, so each attempt reaches the fake and is refused.
      EXPECT_GT(sent, 0u) << label;
      EXPECT_EQ(logDetail(result), "not submitted (0/5 services accepted)") << label;
      EXPECT_EQ(site.Accepted, 0) << label;
    }
  }
}

// --- Payloads

TEST(PingURLMulti, TitleIsTheHostOrBacklink) {
  XmlRpcFake fake;
  std::vector<pingService> one = {{"S", fake.url("/s"), ""}};
  // An empty reply is the fake's default, which counts as accepted.
  fake.reply("/s", {});
  pingURLMulti(pingSettings(one), linkTo("https://a.example:8443/x?a=1&b=2", "a.example:8443"));
  pingURLMulti(pingSettings(one), linkTo("https://b.example/", ""));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The expected body comes from pingPayload too, so this fixes the method, title and URL passed
  // on, not the XML encoding. The port stays part of the title.
  EXPECT_EQ(requests[0].body, pingPayload("weblogUpdates.ping", "a.example:8443",
                                          "https://a.example:8443/x?a=1&b=2"));
  EXPECT_EQ(requests[1].body, pingPayload("weblogUpdates.ping", "Backlink", "https://b.example/"));
}

// The title is taken from the target's own host here, port included, and the target fills all
// three URL places of the extended ping.
TEST(PingSiteOnce, ExtendedPingTitledWithHostOrWebsite) {
  XmlRpcFake fake;
  std::vector<pingService> one = {{"S", fake.url("/s"), ""}};
  fake.reply("/s", {});
  struct Case {
    std::string target, title;
  } cases[] = {
      {"https://mine.example:8080/blog", "mine.example:8080"},
      {"https://mine.example/", "mine.example"},
      {"mine.example/blog", "Website"},  // no scheme: no host part
      {"::not a url::", "Website"},
  };
  for (const Case& c : cases) {
    size_t before = fake.requests().size();
    EXPECT_EQ(pingSiteOnce(pingSettings(one), c.target).Accepted, 1) << c.target;
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.target;
    EXPECT_EQ(requests.back().body,
              pingPayload("weblogUpdates.extendedPing", c.title, c.target, c.target, c.target));
  }
}

// A service gets the extended ping at its endpoint, then at its fallback if it has one, and only
// after both refuse the plain ping in the same order. Service One goes through all four attempts
// and fails; Two stops after the first.
TEST(PingSiteOnce, PlainPingOnlyAfterExtendedWasRefused) {
  XmlRpcFake fake;
  fake.reply("/e1", {500, ""});
  fake.reply("/f1", {500, ""});
  fake.reply("/e2", {});
  // Replies for successive requests: the first has status 200 but carries a fault and so counts as
  // refused, the second is accepted.
  fake.replies("/e3", {{200, "<methodResponse><fault></fault></methodResponse>"}, {}});
  std::vector<pingService> services = {{"One", fake.url("/e1"), fake.url("/f1")},
                                       {"Two", fake.url("/e2"), ""},
                                       {"Three", fake.url("/e3"), ""}};
  std::string target = "https://mine.example/";
  multiPingResult result = pingSiteOnce(pingSettings(services), target);
  // Three was accepted only by its plain ping, which counts just like an extended one.
  EXPECT_EQ(result.Accepted, 2);
  EXPECT_EQ(result.Total, 3);
  EXPECT_EQ(result.Names, (std::vector<std::string>{"Two", "Three"}));

  std::string extended =
      pingPayload("weblogUpdates.extendedPing", "mine.example", target, target, target);
  std::string plain = pingPayload("weblogUpdates.ping", "mine.example", target);
  // Services are pinged side by side, so the order across them is not fixed. Filtering by path
  // leaves the order within one service; "?" would mark a body that is neither kind of ping.
  auto attemptsOf = [&](std::vector<std::string> paths) {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const RecordedRequest& r : fake.requests()) {
      if (std::find(paths.begin(), paths.end(), r.path) == paths.end()) continue;
      seen.push_back({r.path, r.body == extended ? "extended" : r.body == plain ? "plain" : "?"});
    }
    return seen;
  };
  using Attempts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(
      attemptsOf({"/e1", "/f1"}),
      (Attempts{{"/e1", "extended"}, {"/f1", "extended"}, {"/e1", "plain"}, {"/f1", "plain"}}));
  EXPECT_EQ(attemptsOf({"/e2"}), (Attempts{{"/e2", "extended"}}));
  EXPECT_EQ(attemptsOf({"/e3"}), (Attempts{{"/e3", "extended"}, {"/e3", "plain"}}));
}

// --- Fan-out

TEST(PingURLMulti, FallbackOnlyForTheFirstServiceAfterItsEndpointFailed) {
  XmlRpcFake fake;
  // The body reports success but the status is 503: the status alone makes it a refusal.
  for (int i = 1; i <= 5; ++i) fake.reply("/s" + std::to_string(i), {503, xmlrpcSuccess});
  fake.reply("/f1", {});
  multiPingResult result =
      pingURLMulti(pingSettings(fakeTable(fake)), linkTo("https://a.example/p", "a.example"));
  EXPECT_EQ(logDetail(result), "submitted via 1/5 services (Ping-O-Matic)");

  auto requests = fake.requests();
  // Five endpoints and one fallback: the four services without a fallback are not asked a second
  // time.
  EXPECT_EQ(requests.size(), 6u);
  auto firstAt = [&](const std::string& path) {
    for (size_t i = 0; i < requests.size(); ++i) {
      if (requests[i].path == path) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_EQ(fake.requestsTo("/f1").size(), 1u);
  EXPECT_LT(firstAt("/s1"), firstAt("/f1"));
}

TEST(PingURLMulti, AllServicesFailing) {
  std::vector<pingService> dead;
  for (const std::string& name : tableNames) {
    // Nothing is expected to listen on a port that was just found free, so these services fail to
    // connect instead of sending a refusal.
    dead.push_back({name, "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/", ""});
  }
  multiPingResult result = pingURLMulti(pingSettings(dead), linkTo("https://a.example/p", "a.example"));
  EXPECT_EQ(result.Accepted, 0);
  EXPECT_EQ(result.Total, 5);
  EXPECT_TRUE(result.Names.empty());
  EXPECT_EQ(logDetail(result), "not submitted (0/5 services accepted)");
  EXPECT_EQ(detail(result), "Not submitted — please try again.");
}

TEST(PingURLMulti, NamesInTableOrderWhateverOrderAnswersArrive) {
  XmlRpcFake fake;
  // The first services answer last; the third refuses.
  fake.reply("/s1", {200, xmlrpcSuccess, std::chrono::milliseconds(600)});
  // The delays fall along the table, so the answers come back roughly in reverse. Names collected
  // as the answers arrive would begin with "FC2" or "Bloggerei".
  fake.reply("/s2", {200, xmlrpcSuccess, std::chrono::milliseconds(400)});
  fake.reply("/s3", {500, "", std::chrono::milliseconds(200)});
  fake.reply("/s4", {200, xmlrpcSuccess, std::chrono::milliseconds(0)});
  fake.reply("/s5", {200, xmlrpcSuccess, std::chrono::milliseconds(0)});
  multiPingResult result =
      pingURLMulti(pingSettings(fakeTable(fake)), linkTo("https://a.example/p", "a.example"));
  // The refusing third service drops out and the others close up without changing places.
  EXPECT_EQ(result.Names,
            (std::vector<std::string>{"Ping-O-Matic", "Twingly", "FC2", "Bloggerei"}));
  EXPECT_EQ(logDetail(result),
            "submitted via 4/5 services (Ping-O-Matic, Twingly, FC2, Bloggerei)");
  auto finished = fake.finishedPaths();
  ASSERT_FALSE(finished.empty());
  EXPECT_EQ(finished.back(), "/s1") << "the answers did not arrive out of order";
}

TEST(FanOut, AtMostFourPingsAtOncePerCall) {
  XmlRpcFake fake;
  for (int i = 1; i <= 5; ++i) fake.reply("/s" + std::to_string(i), {});
  fake.reply("/f1", {});
  // Each request waits until five are in flight (never, when the limit holds) or 1 s passed.
  fake.holdUntilInFlight(5, std::chrono::milliseconds(1000));
  std::vector<pingService> services = fakeTable(fake);

  multiPingResult submission = pingURLMulti(pingSettings(services), linkTo("https://a.example/", "a.example"));
  EXPECT_EQ(submission.Accepted, 5);
  EXPECT_LE(fake.maxInFlight(), 4);
  // The lower bound catches a version that asks one service after another, which would also pass
  // the limit of four.
  EXPECT_GE(fake.maxInFlight(), 2) << "the services were not asked at the same time";

  multiPingResult site = pingSiteOnce(pingSettings(services), "https://mine.example/");
  EXPECT_EQ(site.Accepted, 5);
  // The peak covers everything since the fake started, so this holds for both calls.
  EXPECT_LE(fake.maxInFlight(), 4);
}

// Two calls with five services each: a limit of four per call allows 8 at once, a shared one only
// 4. A peak above 4 shows that the calls do not share it, and one of at most 8 that each still
// keeps its own.
TEST(FanOut, LimitIsNotSharedBetweenCalls) {
  XmlRpcFake fake;
  for (int i = 1; i <= 5; ++i) fake.reply("/s" + std::to_string(i), {});
  // Requests are held until 8 overlap or 1.5 s have passed, which gives both calls time to fill
  // their slots.
  fake.holdUntilInFlight(8, std::chrono::milliseconds(1500));
  std::vector<pingService> services = fakeTable(fake);
  // The async policy forces a new thread; without it the call might be put off until get(), and
  // the two would run one after the other.
  auto one = std::async(std::launch::async, [&] {
    return pingURLMulti(pingSettings(services), linkTo("https://a.example/", "a.example"));
  });
  auto two = std::async(std::launch::async, [&] {
    return pingURLMulti(pingSettings(services), linkTo("https://b.example/", "b.example"));
  });
  EXPECT_EQ(one.get().Accepted, 5);
  EXPECT_EQ(two.get().Accepted, 5);
  EXPECT_GT(fake.maxInFlight(), 4);
  EXPECT_LE(fake.maxInFlight(), 8);
}

// --- Site ping throttle

TEST(SitePingDue, OncePerTargetInFiveMinutesOnTheMonotonicClock) {
  App app;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // Captured by reference, so moving the variable moves the app's clock and five minutes pass
  // without waiting.
  app.monotonicNow = [&now] { return now; };
  using std::chrono::seconds;
  // Each advance counts from the step before, not from the start: 10 + 290 gives 300 s, still
  // refused, and 1 more gives 301 s, which is due. The refusals at 10 s and 300 s did not restart
  // the wait, or 301 s would be too early. The /blog path, first pinged at 10 s, is asked again at
  // 602 s.
  struct Step {
    seconds advance;
    std::string target;
    bool due;
  } steps[] = {
      {seconds(0), "https://mine.example", true},
      {seconds(0), "https://mine.example", false},
      {seconds(10), "https://mine.example/", false},  // a trailing slash is the same target
      {seconds(0), "HTTPS://MINE.example", false},    // so is another letter case of the host
      {seconds(0), "https://bücher.example", true},
      {seconds(0), "https://BÜCHER.example/", false},   // letters beyond ASCII too
      {seconds(0), "https://mine.example/blog", true},  // another path is not
      {seconds(0), "https://mine.example/?a=1", true},  // nor a query
      {seconds(290), "https://mine.example", false},    // exactly 300 s after the first
      {seconds(1), "https://mine.example", true},
      {seconds(0), "https://mine.example", false},  // the new instant was recorded
      {seconds(301), "https://mine.example/blog", true},
  };
  seconds elapsed(0);
  for (const Step& s : steps) {
    now += s.advance;
    elapsed += s.advance;
    EXPECT_EQ(sitePingDue(app, s.target), s.due) << s.target << " at +" << elapsed.count() << " s";
  }
}

}  // namespace tarnwick::testing

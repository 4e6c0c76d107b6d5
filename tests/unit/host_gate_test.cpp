// The host gate alone, the Retry-After reader, and exchanges of the outgoing client through a
// gate against a loopback server.
#include "core/host_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/http_client.h"
#include "loopback_servers.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Clock = steady_clock;

// --- Reading Retry-After

TEST(RetryAfter, ReadsSecondsAndTheThreeDateForms) {
  const system_clock::time_point now = sys_days{2025y / March / 7} + 12h;
  struct Case {
    const char* value;
    std::optional<long long> seconds;
  };
  const Case cases[] = {
      {"120", 120},
      {"0", 0},
      {" 7\t", 7},  // optional white space around the value
      {"0042", 42},
      {"99999999999999999999999", 1LL << 31},  // read as far more than any pause
      {"Fri, 07 Mar 2025 12:01:00 GMT", 60},
      {"Fri, 07 Mar 2025 11:59:00 GMT", 0},  // already past: no wait
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sat, 29 Mar 2025 12:00:00 GMT", 22 * 86400},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 0},  // a leap day, past
      {"Friday, 07-Mar-25 12:00:30 GMT", 30},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 0},  // 1994
      // A two-digit year more than 50 years ahead is the century before.
      {"Thursday, 07-Mar-75 12:00:00 GMT", 18262LL * 86400},  // 2075
      {"Sunday, 07-Mar-76 12:00:00 GMT", 0},                  // 1976
      {"Fri Mar  7 12:02:00 2025", 120},
      {"Fri Mar 07 12:02:00 2025", 120},
      // Anything else asks for nothing.
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"5 s", std::nullopt},
      {"Fri, 32 Mar 2025 12:00:00 GMT", std::nullopt},
      {"Wed, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Fri, 07 Mar 2025 24:00:00 GMT", std::nullopt},
      {"Fri, 07 Mar 2025 12:00:00 UTC", std::nullopt},
      {"Fri, 7 Mar 2025 12:00:00 GMT", std::nullopt},
      {"Fri, 07 Mar 2025 12:00:00 GMT trailing", std::nullopt},
      {"fri, 07 mar 2025 12:00:00 gmt", std::nullopt},  // HTTP-dates are case-sensitive
      {"Fri, 07 Mar 25 12:00:00 GMT", std::nullopt},
      {"Friday, 07-Mar-2025 12:00:00 GMT", std::nullopt},
      {"Fri Mar 7 12:02:00 2025", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<seconds> wait = parseRetryAfter(c.value, now);
    ASSERT_EQ(wait.has_value(), c.seconds.has_value()) << '"' << c.value << '"';
    if (wait) {
      EXPECT_EQ(wait->count(), *c.seconds) << '"' << c.value << '"';
    }
  }
  // A part of a second still to wait counts as a whole one.
  EXPECT_EQ(parseRetryAfter("Fri, 07 Mar 2025 12:01:00 GMT", now + 500ms), seconds(60));
}

TEST(GateHostKey, OneKeyPerHostWhateverThePortAndLetterCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Example.COM/page", "example.com"},
      {"http://example.com:8080/page", "example.com"},
      {"https://user:secret@example.com:443/", "example.com"},
      {"http://127.0.0.1:5000/x", "127.0.0.1"},
      {"http://[::1]:8080/", "::1"},
      {"http://[2001:DB8::1]/", "2001:db8::1"},
      {"mailto:someone@example.com", ""},
      {"not a URL", ""},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(gateHostKey(std::string_view(url)), key) << url;
}

// --- The gate

// When each ticket of one host opened and closed.
struct Visit {
  Clock::time_point opened;
  Clock::time_point closed;
};

TEST(HostGate, OneRequestOpenPerHostAndStartsAGapApart) {
  HostGate gate(80ms);
  std::mutex mu;
  std::vector<Visit> visits;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&] {
      HostGate::Entry entry = gate.enter("a.test", 0ms);
      ASSERT_TRUE(entry.Open);
      Clock::time_point opened = Clock::now();
      std::this_thread::sleep_for(20ms);
      std::lock_guard lock(mu);
      visits.push_back({opened, Clock::now()});
    });  // the ticket closes here, after the visit is written down
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(visits.size(), 5u);
  std::sort(visits.begin(), visits.end(),
            [](const Visit& a, const Visit& b) { return a.opened < b.opened; });
  for (size_t i = 1; i < visits.size(); ++i) {
    EXPECT_GE(visits[i].opened, visits[i - 1].closed) << i;
    EXPECT_GE(visits[i].opened - visits[i - 1].opened, 80ms) << i;
  }
}

TEST(HostGate, AnotherHostDoesNotWait) {
  HostGate gate(10s);
  HostGate::Entry a = gate.enter("a.test", 0ms);
  ASSERT_TRUE(a.Open);
  // A second start to a.test would wait ten seconds; b.test goes in while a.test is open.
  auto b =
      std::async(std::launch::async, [&] { return gate.enter("b.test", 0ms).Open.has_value(); });
  ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(b.get());
}

TEST(HostGate, AHoldKeepsTheHostClosedAndRefusesThoseWhoWillNotWaitThatLong) {
  HostGate gate(0ms);
  Clock::time_point until = Clock::now() + 300ms;
  gate.hold("a.test", until);
  gate.hold("a.test", Clock::now() + 10ms);  // a shorter hold changes nothing

  Clock::time_point asked = Clock::now();
  HostGate::Entry refused = gate.enter("a.test", 100ms);
  EXPECT_FALSE(refused.Open);
  EXPECT_EQ(refused.HeldUntil, until);
  EXPECT_LT(Clock::now() - asked, 250ms) << "a refusal comes at once";

  HostGate::Entry waited = gate.enter("a.test", 1s);
  EXPECT_TRUE(waited.Open);
  EXPECT_GE(Clock::now(), until);
  EXPECT_TRUE(gate.enter("b.test", 0ms).Open) << "the hold is a.test's alone";
}

TEST(HostGate, ALongHoldRefusesTheEntriesAlreadyInLine) {
  HostGate gate(0ms);
  std::optional<HostGate::Entry> open = gate.enter("a.test", 0ms);
  ASSERT_TRUE(open->Open);
  auto inLine = std::async(std::launch::async, [&] { return gate.enter("a.test", 60s); });
  EXPECT_EQ(inLine.wait_for(100ms), std::future_status::timeout) << "it waits for the open one";
  Clock::time_point until = Clock::now() + 1h;
  gate.hold("a.test", until);
  ASSERT_EQ(inLine.wait_for(5s), std::future_status::ready);
  HostGate::Entry entry = inLine.get();
  EXPECT_FALSE(entry.Open);
  EXPECT_EQ(entry.HeldUntil, until);
}

// --- Exchanges through a gate

// A loopback server that writes down when each request arrived; /hop/N redirects to /hop/N-1,
// /busy/<status>/<Retry-After> answers that status and header.
struct RecordingServer {
  std::mutex mu;
  std::vector<std::pair<std::string, Clock::time_point>> arrivals;

  LoopbackServer server{[this](httplib::Server& s) {
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu);
      arrivals.emplace_back(req.path, Clock::now());
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("arrived", "text/plain");
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    });
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("page", "text/plain");
    });
    s.Get(R"(/busy/(\d+)/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (!req.matches[2].str().empty()) res.set_header("Retry-After", req.matches[2].str());
      res.set_content("busy", "text/plain");
    });
  }};

  size_t arrived() {
    std::lock_guard lock(mu);
    return arrivals.size();
  }
};

TEST(PacedExchange, EveryRedirectHopWaitsItsTurnAtTheGate) {
  RecordingServer site;
  HostGate gate(150ms);
  HttpResult result =
      httpGet(httpClient(5s, {}, {&gate, 0ms}), site.server.url("/hop/3"), {}, 1000);
  ASSERT_TRUE(result.Responded) << result.Error;
  EXPECT_EQ(result.Body, "arrived");
  std::lock_guard lock(site.mu);
  ASSERT_EQ(site.arrivals.size(), 4u);
  // Measured where the requests arrive, a little after each start.
  for (size_t i = 1; i < site.arrivals.size(); ++i)
    EXPECT_GE(site.arrivals[i].second - site.arrivals[i - 1].second, 120ms) << i;
}

TEST(PacedExchange, TheWaitAtTheGateUsesNoneOfTheTimeLimit) {
  RecordingServer site;
  HostGate gate(600ms);
  HttpClient client = httpClient(200ms, {}, {&gate, 0ms});
  ASSERT_TRUE(httpGet(client, site.server.url("/page"), {}, 100).Responded);
  Clock::time_point asked = Clock::now();
  HttpResult second = httpGet(client, site.server.url("/page"), {}, 100);
  EXPECT_GE(Clock::now() - asked, 500ms) << "it waited at the gate";
  EXPECT_TRUE(second.Responded) << second.Error;
  EXPECT_EQ(second.Body, "page");
}

TEST(PacedExchange, APauseAskedForHoldsTheHostAtTheGate) {
  struct Case {
    std::string path;
    bool paced;
    std::optional<seconds> held;
  };
  const Case cases[] = {
      {"/busy/429/2", true, 2s},
      {"/busy/503/2", true, 2s},
      {"/busy/429/2", false, std::nullopt},  // an unpaced exchange records nothing
      {"/busy/429/", true, std::nullopt},
      {"/busy/429/later", true, std::nullopt},
      {"/busy/500/2", true, std::nullopt},
      {"/busy/200/2", true, std::nullopt},
  };
  RecordingServer site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.paced ? " paced" : " unpaced"));
    HostGate gate(0ms);
    Pacing pacing = c.paced ? Pacing{&gate, 0ms} : Pacing{};
    HttpResult busy = httpGet(httpClient(5s, {}, pacing), site.server.url(c.path), {}, 100);
    Clock::time_point answered = Clock::now();
    EXPECT_TRUE(busy.Responded) << busy.Error;
    EXPECT_EQ(busy.Body, "busy");
    ASSERT_EQ(busy.Hold.has_value(), c.held.has_value());
    // Whether the host is held shows at the next entry of a caller that will not wait.
    HostGate::Entry next = gate.enter("127.0.0.1", 0ms);
    EXPECT_EQ(next.Open.has_value(), !c.held);
    if (!c.held) continue;
    EXPECT_EQ(busy.Hold->Host, "127.0.0.1");
    EXPECT_LE(busy.Hold->Until, answered + *c.held);
    EXPECT_GT(busy.Hold->Until, answered + *c.held - 500ms);
    EXPECT_EQ(next.HeldUntil, busy.Hold->Until);
  }
}

TEST(PacedExchange, AHostHeldBeyondTheLongestWaitIsNotAskedAndOtherwiseWaitedFor) {
  RecordingServer site;
  HostGate gate(0ms);
  HttpResult busy =
      httpGet(httpClient(5s, {}, {&gate, 0ms}), site.server.url("/busy/429/1"), {}, 100);
  ASSERT_TRUE(busy.Hold);

  HttpResult refused =
      httpGet(httpClient(5s, {}, {&gate, 100ms}), site.server.url("/page"), {}, 100);
  EXPECT_FALSE(refused.Responded);
  ASSERT_TRUE(refused.Hold);
  EXPECT_EQ(refused.Hold->Host, "127.0.0.1");
  EXPECT_EQ(refused.Hold->Until, busy.Hold->Until);
  EXPECT_EQ(refused.Error.rfind("not sent: 127.0.0.1 is held for another ", 0), 0u)
      << refused.Error;
  EXPECT_EQ(site.arrived(), 1u) << "nothing was sent";

  // Waited for, the hold ends before the request goes out, and it is no time limit either.
  HttpResult waited =
      httpGet(httpClient(200ms, {}, {&gate, 10s}), site.server.url("/page"), {}, 100);
  EXPECT_TRUE(waited.Responded) << waited.Error;
  EXPECT_FALSE(waited.Hold);
  std::lock_guard lock(site.mu);
  ASSERT_EQ(site.arrivals.size(), 2u);
  EXPECT_GE(site.arrivals[1].second, busy.Hold->Until);
}

}  // namespace
}  // namespace tarnwick::testing

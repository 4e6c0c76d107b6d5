/*
 * Runs the HTTP server inside the test process and checks it over real loopback sockets, then
 * checks the request reader alone, without a socket. Most tests build a ServedApp, which by
 * default hands requests to the route table, and send it raw bytes where framing or connection
 * reuse matters, or a plain client request where it does not. Tests that need a request to hang
 * let its handler block in a Gate, wait for its arrival, look at the server meanwhile, and open
 * the gate before awaiting the answer. Declaration order matters, since server threads use the
 * test's locals and members while requests run.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/routes.h"
#include "app/server.h"
#include "core/app_log.h"
#include "loopback_servers.h"
#include "raw_socket.h"
#include "running_binary.h"
#include "state_fixtures.h"
#include "store/store.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Compared byte for byte, trailing newline included; its size is also the Content-Length that a
// HEAD answer must announce.
const std::string emptyState = "{\"batches\":[],\"history\":[],\"links\":[]}\n";
const ServerLimits roomyLimits{.readTimeout = 5s, .idleTimeout = 5s, .maxConnections = 64};

// The route table served in this process over an App of its own, on a free loopback port.
struct ServedApp {
  // Members are destroyed in reverse order, so `server` goes first, while the app, listener and
  // directory that its handler works with still exist.
  TempDir dir;
  App app;
  Listener listener;
  std::unique_ptr<HttpServer> server;

  // There is no separate start call, so the app's paths and the listener are set before the server
  // is built. The default handler captures `this`, so the object must stay where it was
  // constructed.
  explicit ServedApp(const ServerLimits& limits, RequestHandler handler = nullptr) {
    pointAppAt(app, dir);
    listener = findFreePort(freeLoopbackPort());
    if (listener.fd < 0) throw std::runtime_error("no free port");
    if (!handler) handler = [this](const Request& req, Response& res) { routed(req, res); };
    server = std::make_unique<HttpServer>(app, listener.fd, limits, handler);
  }
  void routed(const Request& req, Response& res) { dispatch(app, req, listener.port, res); }
  int port() const { return listener.port; }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(listener.port) + "\r\n"; }
  // Takes `mu` because a handler on a server thread may be changing the links at the same moment.
  size_t linkCount() {
    std::lock_guard lock(app.mu);
    return app.state.Links.size();
  }
};

// Each search resumes one character after the last match, so overlapping matches count too: "aa"
// is found three times in "aaaa".
int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A JSON add request of exactly `size` bytes: one value followed by spaces, so that a copy cut
// anywhere after the value still decodes and only the size of what arrives decides.
std::string addBodyOfSize(const std::string& url, size_t size) {
  // `size` must be at least the length of the value: the subtraction is unsigned, and a smaller
  // size would wrap to a huge count of spaces.
  std::string value = R"({"text":")" + url + R"("})";
  return value + std::string(size - value.size(), ' ');
}

// Waits for the server to close `fd`, sending `trickle` one byte every 50 ms meanwhile when
// it is not empty; the time from the call until the close, or nullopt after 10 s.
std::optional<Clock::duration> timeUntilClosed(int fd, const std::string& trickle = "") {
  auto start = Clock::now();
  size_t sent = 0;
  while (Clock::now() - start < 10s) {
    pollfd readable{fd, POLLIN, 0};
    // The 50 ms timeout also sets the pace of the trickle: a byte goes out only after a wait in
    // which nothing arrived.
    if (::poll(&readable, 1, 50) > 0) {
      char byte;
      // Zero is an orderly close and a negative result a reset, and both count as closed. Bytes of
      // an answer are read and dropped, so an answer sent just before the close is not taken for
      // the close itself.
      if (::recv(fd, &byte, 1, 0) <= 0) return Clock::now() - start;
      continue;
    }
    // The index wraps, so a trickle that runs out starts again from its first byte. A failed send
    // also means that the peer is gone.
    if (!trickle.empty() && !sendAll(fd, trickle.substr(sent++ % trickle.size(), 1)))
      return Clock::now() - start;
  }
  return std::nullopt;
}

// Silence for 200 ms counts as open. So does a readable byte, which is consumed here, so this
// suits connections on which no answer is waiting.
bool closedByPeer(int fd) {
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, 200) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(HttpServer, EveryMethodTokenReachesTheRouteTable) {
  ServedApp served(roomyLimits);
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* want;  // a part of the answer
  } cases[] = {
      {"PROPFIND", "/api/state", "", emptyState.c_str()},
      {"FOO", "/api/add", R"({"text":"example.com/foo"})", "\"added\":1"},
      {"PATCH", "/nope", "", "404 page not found\n"},
  };
  // The add sent with the made-up method FOO must work like any other, and an unknown path must
  // get the route table's own 404 text, which shows that the server filters no method itself.
  for (const Case& c : cases) {
    HttpAnswer answer = httpRequest(served.port(), c.method, c.path, c.body);
    EXPECT_NE(answer.body.find(c.want), std::string::npos) << c.method << ": " << answer.body;
  }
  // The one link comes from the FOO request.
  EXPECT_EQ(served.linkCount(), 1u);
}

TEST(HttpServer, KeepsConnectionsAliveAsHttp11Says) {
  ServedApp served(roomyLimits);
  std::string host = served.host();
  std::string state = "GET /api/state HTTP/1.1\r\n" + host + "\r\n";
  std::string last = "GET /api/state HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    // How many answers must arrive before the server closes. In "1.1 close ends it" a second
    // request follows the one that asks for the close, and it must go unanswered, hence 1 and not
    // 2.
    int answers;
  } cases[] = {
      {"1.1 stays open", state + state + last, 3},
      {"1.1 close ends it", last + state, 1},
      {"1.0 closes by default", "GET /api/state HTTP/1.0\r\n" + host + "\r\n" + state, 1},
      {"1.0 keep-alive stays open",
       "GET /api/state HTTP/1.0\r\n" + host + "Connection: keep-alive\r\n\r\n" + last, 2},
  };
  for (const Case& c : cases) {
    // Every case contains a request after which the server has to close, so the exchange ends
    // without waiting for the idle limit.
    std::string out = rawExchange(served.port(), c.bytes);
    EXPECT_EQ(countOf(out, "HTTP/1.1 200 OK\r\n"), c.answers) << c.name << "\n" << out;
    // Counting bodies as well as status lines shows that each answer arrived in full and that none
    // ran into the next.
    EXPECT_EQ(countOf(out, emptyState), c.answers) << c.name;
  }
}

TEST(HttpServer, HeadAnswersWithTheLengthOfTheFullAnswerAndNoBody) {
  ServedApp served(roomyLimits);
  std::string out = rawExchange(served.port(), "HEAD /api/state HTTP/1.1\r\n" + served.host() +
                                                   "\r\nGET /api/state HTTP/1.1\r\n" +
                                                   served.host() + "Connection: close\r\n\r\n");
  // The first status line sits at offset 0, so a search from 1 finds the start of the second
  // answer.
  size_t second = out.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << out;
  std::string head = out.substr(0, second);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(emptyState.size()) + "\r\n"),
            std::string::npos)
      << head;
  // Any body byte would stand between the blank line and the second status line, so a head that
  // ends in the blank line proves there was none.
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "HEAD answer carries a body: " << head;
  EXPECT_TRUE(out.ends_with(emptyState)) << out;
}

TEST(HttpServer, HeadOver64KiBIsAnswered431) {
  ServedApp served(roomyLimits);
  struct Case {
    const char* name;
    std::string target;
    // The fill is sized on either side of the limit: 60 KiB is 61440 bytes and passes, 70 KiB is
    // 71680 and exceeds 65536. The last case has a fill of just 10 bytes, so its refusal shows
    // that the request line counts towards the limit too.
    size_t headerBytes;
    const char* want;
  } cases[] = {
      {"60 KiB of header", "/api/state", 60 * 1024, "HTTP/1.1 200"},
      {"70 KiB of header", "/api/state", 70 * 1024, "HTTP/1.1 431"},
      {"70 KiB target", "/api/state?" + std::string(70 * 1024, 'q'), 10, "HTTP/1.1 431"},
  };
  for (const Case& c : cases) {
    std::string out =
        rawExchange(served.port(), "GET " + c.target + " HTTP/1.1\r\n" + served.host() +
                                       "X-Fill: " + std::string(c.headerBytes, 'x') +
                                       "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(out.starts_with(c.want)) << c.name << ": " << out.substr(0, 80);
  }
}

TEST(HttpServer, AmbiguousFramingIsAnswered400AndChangesNothing) {
  ServedApp served(roomyLimits);
  // A valid add request, so a case that slipped through with its body intact would show up as a
  // link or a saved file.
  std::string body = R"({"text":"example.com/smuggled"})";
  std::string length = std::to_string(body.size());
  std::string host = served.host();
  // Each case leaves room for two readings of where a line, the head or the body ends, or gives a
  // length that cannot be used. Two equal lengths are refused just like two different ones.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"bare LF request line",
       "POST /api/add HTTP/1.1\n" + host + "Content-Length: " + length + "\r\n\r\n" + body},
      {"bare LF everywhere",
       "POST /api/add HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(served.port()) +
           "\nContent-Length: " + length + "\n\n" + body},
      {"bare LF header line",
       "POST /api/add HTTP/1.1\r\n" + host + "Content-Length: " + length + "\n\r\n" + body},
      {"chunk size zz", "POST /api/add HTTP/1.1\r\n" + host +
                            "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n"},
      {"negative length",
       "POST /api/add HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n" + body},
      {"length twice, equal", "POST /api/add HTTP/1.1\r\n" + host + "Content-Length: " + length +
                                  "\r\nContent-Length: " + length + "\r\n\r\n" + body},
      {"length twice, different", "POST /api/add HTTP/1.1\r\n" + host +
                                      "Content-Length: 2\r\nContent-Length: " + length +
                                      "\r\n\r\n" + body},
      {"length list", "POST /api/add HTTP/1.1\r\n" + host + "Content-Length: " + length + ", " +
                          length + "\r\n\r\n" + body},
      {"length and chunked", "POST /api/add HTTP/1.1\r\n" + host + "Content-Length: " + length +
                                 "\r\nTransfer-Encoding: chunked\r\n\r\n" + body},
  };
  for (const Case& c : cases) {
    std::string out = rawExchange(served.port(), c.bytes);
    EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.name << ": " << out;
  }
  // Nothing may have changed in memory or on disk, and the server must still answer a proper
  // request afterwards.
  EXPECT_EQ(served.linkCount(), 0u);
  EXPECT_FALSE(fileExists(served.app.dataFile));
  EXPECT_EQ(httpRequest(served.port(), "GET", "/api/state").body, emptyState);
}

TEST(HttpServer, BodyOfOneMebibyteDecodesAndAnyLongerOneReadsAsEmpty) {
  ServedApp served(roomyLimits);
  struct Case {
    size_t size;
    bool chunked;
    // The number of links the answer must report. A body over the limit is still answered 200, but
    // nothing in it is seen, so it adds 0.
    int added;
  } cases[] = {
      {maxBodyBytes, false, 1}, {maxBodyBytes + 1, false, 0}, {3 * maxBodyBytes, false, 0},
      {maxBodyBytes, true, 1},  {maxBodyBytes + 1, true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The number makes each URL different, so the final count does not depend on how a repeated
    // URL is treated.
    std::string body = addBodyOfSize("example.com/big-" + std::to_string(++n), c.size);
    std::string request = "POST /api/add HTTP/1.1\r\nConnection: close\r\n" + served.host();
    if (c.chunked) {
      // Two chunks, so that the limit falls inside the second one.
      size_t half = body.size() / 2;
      // Chunk sizes are written in hexadecimal. For a body of 1 MiB plus one byte, half is 524288
      // and the rest 524289, which gives "80000" and "80001".
      char sizes[2][32];
      std::snprintf(sizes[0], sizeof sizes[0], "%zx", half);
      std::snprintf(sizes[1], sizeof sizes[1], "%zx", body.size() - half);
      request += "Transfer-Encoding: chunked\r\n\r\n" + std::string(sizes[0]) + "\r\n" +
                 body.substr(0, half) + "\r\n" + sizes[1] + "\r\n" + body.substr(half) +
                 "\r\n0\r\n\r\n";
    } else {
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::string out = rawExchange(served.port(), request);
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200")) << c.size << ": " << out.substr(0, 80);
    EXPECT_NE(out.find("\"added\":" + std::to_string(c.added)), std::string::npos)
        << c.size << (c.chunked ? " chunked: " : ": ") << out.substr(0, 300);
  }
  // Two of the five cases sit exactly at the limit, one with a length and one chunked, and those
  // are the two links.
  EXPECT_EQ(served.linkCount(), 2u);
}

TEST(HttpServer, StalledRequestsAndIdleConnectionsAreClosedAfterTheirLimits) {
  const auto limit = 400ms;
  // Each set makes one limit short and leaves the other at 5 s, so a close after about 400 ms can
  // only come from the short one.
  const ServerLimits shortRead{.readTimeout = limit, .idleTimeout = 5s, .maxConnections = 8};
  const ServerLimits shortIdle{.readTimeout = 5s, .idleTimeout = limit, .maxConnections = 8};
  struct Case {
    const char* name;
    ServerLimits limits;
    std::string answeredFirst;  // a whole request, answered before the wait
    std::string unfinished;     // sent at once, never completed
    // At one byte every 50 ms about eight of these 37 bytes are out when the 400 ms end. The limit
    // therefore has to cover the whole request: if each byte renewed it, the connection would stay
    // open.
    std::string trickle;        // sent a byte at a time during the wait
  } cases[] = {
      {"request trickling in", shortRead, "", "", "GET /api/state HTTP/1.1\r\nX-Slow: aaaa"},
      {"body never finished", shortRead, "",
       "POST /api/add HTTP/1.1\r\nContent-Length: 100\r\n\r\n{", ""},
      {"kept alive after an answer", shortIdle, "GET /api/state HTTP/1.1\r\n\r\n", "", ""},
      {"fresh and silent", shortIdle, "", "", ""},
  };
  for (const Case& c : cases) {
    ServedApp served(c.limits);
    int fd = connectLoopback(served.port());
    ASSERT_GE(fd, 0);
    if (!c.answeredFirst.empty()) {
      sendAll(fd, c.answeredFirst);
      char answer[4096];
      // Waiting for the answer makes sure that the request is done, so what is timed next is an
      // idle connection and not a slow request.
      ASSERT_GT(::recv(fd, answer, sizeof answer, 0), 0) << c.name;
    }
    sendAll(fd, c.unfinished);
    auto closedAfter = timeUntilClosed(fd, c.trickle);
    ::close(fd);
    ASSERT_TRUE(closedAfter.has_value()) << c.name << ": still open after 10 s";
    // The server's clock may have started before ours, when the connection was made or the answer
    // sent, so a close up to 50 ms early is accepted. The upper bound, 1.9 s here, leaves room for
    // a busy machine but stays well below the other limit of 5 s.
    EXPECT_GE(*closedAfter, limit - 50ms) << c.name;
    EXPECT_LT(*closedAfter, limit + 1500ms) << c.name;
  }
}

TEST(HttpServer, FreshRequestIsAnsweredWithTheCapPlus100IdleConnectionsOpen) {
  const size_t cap = 20;
  // With both limits at 30 s no connection times out during the test, so room can only come from
  // closing older connections.
  ServedApp served({.readTimeout = 30s, .idleTimeout = 30s, .maxConnections = cap});
  std::vector<int> held;
  for (size_t i = 0; i < cap + 100; ++i) {
    int fd = connectLoopback(served.port());
    ASSERT_GE(fd, 0);
    // Odd connections stall in the middle of a head and even ones send nothing, so both kinds must
    // be open to eviction. The first one held is silent, the last one stalled.
    if (i % 2) sendAll(fd, "GET /api/state HTTP/1.1\r\nX-Unfinished: ");  // stalled, not idle
    held.push_back(fd);
  }
  auto start = Clock::now();
  HttpAnswer answer = httpRequest(served.port(), "GET", "/api/state");
  auto took = Clock::now() - start;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, emptyState);
  EXPECT_LT(took, 1s);
  // Room was made by closing the connections that had waited longest.
  EXPECT_TRUE(closedByPeer(held.front()));
  // Eviction must stop once there is room: the newest of the 120 connections survives.
  EXPECT_FALSE(closedByPeer(held.back()));
  for (int fd : held) ::close(fd);
}

// Holds whoever passes through until it is opened, counting them.
struct Gate {
  std::mutex mu;
  std::condition_variable changed;
  int arrived = 0;
  bool isOpen = false;

  // Arrivals are counted before the wait, so waitForArrivals sees callers that are still held.
  // Once the gate is open, later callers pass straight through, as nothing closes it again.
  void pass() {
    std::unique_lock lock(mu);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return isOpen; });
  }
  // Gives up after 10 s and returns false, so a handler that never arrives fails the test and does
  // not hang it.
  bool waitForArrivals(int count) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return arrived >= count; });
  }
  // May be called more than once: a test opens the gate itself and OpenAtExit does so again.
  void open() {
    std::lock_guard lock(mu);
    isOpen = true;
    changed.notify_all();
  }
};

// Opens the gate when the test ends, early or not, before the requests it holds are awaited.
struct OpenAtExit {
  Gate& gate;
  ~OpenAtExit() { gate.open(); }
};

TEST(HttpServer, NewcomerIsAnswered503WhenEveryConnectionRunsAHandler) {
  Gate gate;
  // Runs on server threads and refers to `gate`, which is therefore declared before the server and
  // outlives it.
  auto handler = [&](const Request& req, Response& res) {
    if (req.path == "/hold") gate.pass();
    res.body = "done " + req.path;
  };
  ServedApp served({.readTimeout = 5s, .idleTimeout = 5s, .maxConnections = 2}, handler);
  auto hold = [&] { return httpRequest(served.port(), "GET", "/hold"); };
  auto first = std::async(std::launch::async, hold);
  auto second = std::async(std::launch::async, hold);
  // Declared after the futures, so it is destroyed before them. The destructor of a std::async
  // future waits for its task, and if an assertion left the test early with the gate shut, that
  // wait would be for a held request.
  OpenAtExit openAtExit{gate};
  // Both requests must be inside their handlers before the newcomer comes, or it could be given
  // one of the two places.
  ASSERT_TRUE(gate.waitForArrivals(2));

  // A connection that runs a handler is not closed to make room, unlike an idle or stalled one, so
  // the newcomer is refused.
  EXPECT_EQ(httpRequest(served.port(), "GET", "/other").status, 503);
  gate.open();
  EXPECT_EQ(first.get().body, "done /hold");
  EXPECT_EQ(second.get().body, "done /hold");
  // Once the held requests are done, their places can be used again.
  EXPECT_EQ(httpRequest(served.port(), "GET", "/other").body, "done /other");
}

// A body read out a few bytes short of the room given, so that parts never line up; it fails
// halfway when asked to.
struct UnevenReader : TextReader {
  // Only a reference, so the string must outlive every reader; in the test below it is declared
  // before the server.
  const std::string& text;
  bool failHalfway;
  size_t at = 0;
  UnevenReader(const std::string& t, bool fail) : text(t), failHalfway(fail) {}
  uint64_t size() const override { return text.size(); }
  // With room for 4096 bytes and plenty left it gives 4089. With room for 7 or less it fills all
  // of it, so a small buffer still makes progress, and at the end of the text it returns 0.
  size_t read(char* out, size_t room) override {
    // Thrown on the first call after more than half has been given out, when size() has already
    // promised the full length.
    if (failHalfway && at > text.size() / 2) throw std::runtime_error("damaged");
    size_t n = std::min(room > 7 ? room - 7 : room, text.size() - at);
    std::copy_n(text.data() + at, n, out);
    at += n;
    return n;
  }
};

// Large bodies are read out a part at a time while they are sent, several at once; a body that
// cannot be read to its end cuts its connection (its length was promised) and is logged.
TEST(HttpServer, LargeBodiesAreReadOutWhileSent) {
  std::string text;
  // Running numbers make the text differ from place to place, so a part that is lost, repeated or
  // out of order breaks the comparison.
  for (int i = 0; text.size() < 1000000; ++i) text += std::to_string(i) + ',';
  auto handler = [&](const Request& req, Response& res) {
    // Each request gets a reader with its own position, so the four parallel answers share nothing
    // but the unchanging text.
    res.bodyReader = std::make_unique<UnevenReader>(text, req.path == "/damaged");
  };
  ServedApp served(roomyLimits, handler);
  std::vector<std::future<HttpAnswer>> answers;
  for (int i = 0; i < 4; ++i) {
    answers.push_back(std::async(std::launch::async,
                                 [&] { return httpRequest(served.port(), "GET", "/whole"); }));
  }
  for (auto& answer : answers) {
    HttpAnswer whole = answer.get();
    EXPECT_EQ(whole.status, 200);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two texts of a
    // million characters.
    EXPECT_TRUE(whole.body == text) << whole.body.size() << " bytes of " << text.size();
  }
  HttpAnswer damaged = httpRequest(served.port(), "GET", "/damaged");
  // The connection ends short of the promised length, so the client must not report a success.
  EXPECT_NE(damaged.status, 200);
  EXPECT_NE(
      readFile(appLogPath(served.app))
          .find("Local server: an answer could not be read out (damaged) - connection closed"),
      std::string::npos);
  EXPECT_EQ(httpRequest(served.port(), "GET", "/again").body.size(), text.size());
}

TEST(HttpServer, HandlerThatThrowsIsAnswered500AndLogged) {
  // The handler has to exist before the ServedApp it forwards to, so it reaches it through this
  // pointer, which is set before the first request is sent.
  ServedApp* self = nullptr;
  auto handler = [&](const Request& req, Response& res) {
    if (req.path == "/throws-error") throw std::runtime_error("the disk caught fire");
    // An int is no std::exception and carries no message, so this takes the path that logs
    // "unknown exception".
    if (req.path == "/throws-other") throw 42;
    self->routed(req, res);
  };
  ServedApp served(roomyLimits, handler);
  self = &served;
  struct Case {
    const char* path;
    const char* logged;
  } cases[] = {
      {"/throws-error",
       "Local server: GET /throws-error failed (the disk caught fire) - answered 500"},
      {"/throws-other",
       "Local server: GET /throws-other failed (unknown exception) - answered 500"},
  };
  for (const Case& c : cases) {
    HttpAnswer answer = httpRequest(served.port(), "GET", c.path);
    EXPECT_EQ(answer.status, 500) << c.path;
    EXPECT_EQ(answer.body, "500 Internal Server Error\n") << c.path;
    EXPECT_NE(readFile(appLogPath(served.app)).find(c.logged), std::string::npos)
        << readFile(appLogPath(served.app));
  }
  // The server must go on serving after handlers have thrown.
  EXPECT_EQ(httpRequest(served.port(), "GET", "/api/state").body, emptyState);
}

// A page on loopback that answers only when its gate is opened.
struct GatedPage {
  // Declared before `site`, so the gate outlives the web server whose handlers wait in it.
  Gate gate;
  LoopbackServer site{[this](httplib::Server& s) {
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate.pass();
      res.set_content("<html><body>a page</body></html>", "text/html");
    });
    // A 404 here means, by the usual convention, that the site sets no crawling rules.
    s.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/search", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("No results found", "text/html");
    });
  }};
  // Runs before the members are destroyed, so a handler still held is let go before the web server
  // is taken down.
  ~GatedPage() { gate.open(); }
};

TEST(HttpServer, LongCheckRunsPastEveryLimitWhileTheStateIsAnswered) {
  GatedPage page;
  ServedApp served({.readTimeout = 300ms, .idleTimeout = 300ms, .maxConnections = 8});
  {
    // The server is already running, so even the setup takes `mu`.
    std::lock_guard lock(served.app.mu);
    served.app.state.Links.push_back(freshLink(1, page.site.url("/slow"), 1, "slow list"));
    served.app.state.NextID = 2;
    served.app.settings.searchURL = page.site.url("/search");
  }
  auto started = Clock::now();
  auto check = std::async(std::launch::async, [&] {
    return httpRequest(served.port(), "POST", "/api/check", R"({"ids":[1]})");
  });
  OpenAtExit openAtExit{page.gate};
  // From here on the check is known to be in the middle of fetching the page.
  ASSERT_TRUE(page.gate.waitForArrivals(1));
  for (int i = 0; i < 50; ++i) {
    // These requests would stall if the check kept `mu` while it fetches. The verdict must also
    // stay unchecked until the page has answered.
    HttpAnswer state = httpRequest(served.port(), "GET", "/api/state");
    ASSERT_EQ(state.status, 200) << "state request " << i;
    EXPECT_NE(state.body.find("\"verdict\":\"unchecked\""), std::string::npos) << state.body;
  }
  // Counted from before the check was sent, so the time spent on the 50 state requests is part of
  // the 3 s.
  std::this_thread::sleep_until(started + 3s);  // ten times either limit
  page.gate.open();
  HttpAnswer checked = check.get();
  // The answer still arrives on its connection, so neither limit runs against a request whose
  // handler is at work.
  EXPECT_EQ(checked.status, 200);
  EXPECT_NE(checked.body.find("\"verdict\":\"indexable\""), std::string::npos) << checked.body;
}

// The reader the server reads every request through, fed without a socket: whole, and one byte
// at a time as a slow client would send it, it must come to the same end.
TEST(RequestReader, ReadsTheSameWholeAndOneByteAtATime) {
  using Step = RequestReader::Step;
  struct Case {
    std::string bytes;
    Step end;
    // The status to answer a refused request with; 0 as long as nothing is refused.
    int refusal;
    std::string body;
  };
  const Case cases[] = {
      {"POST /api/add?x=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", Step::complete, 0, "{}"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", Step::complete,
       0, "{}"},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}", Step::refused, 400,
       ""},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", Step::refused, 400, ""},
      {"GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", Step::refused, 431, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n{}", Step::needMore, 0, ""},
  };
  for (const Case& c : cases) {
    // The first size offers all the bytes in one call, the second makes one call per byte.
    for (size_t piece : {c.bytes.size(), size_t{1}}) {
      RequestReader reader;
      std::string pending;
      Step step = Step::needMore;
      // Stops at the first result other than needMore. The case that promises 5 body bytes and
      // sends 2 runs out of input instead and must still be waiting.
      for (size_t offered = 0; offered < c.bytes.size() && step == Step::needMore;) {
        pending += c.bytes.substr(offered, piece);
        offered += piece;
        size_t used = 0;
        // `used` tells how much of `pending` the reader consumed. The caller drops that much and
        // offers the rest again together with the next bytes.
        step = reader.read(pending, used);
        pending.erase(0, used);
      }
      SCOPED_TRACE(c.bytes.substr(0, 60) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(step, c.end);
      EXPECT_EQ(reader.refusal(), c.refusal);
      if (step == Step::complete) {
        EXPECT_EQ(reader.take().body, c.body);
      }
    }
  }
}

TEST(RequestReader, AsksForContinueOnceThenReadsTheBodyAlreadyThere) {
  RequestReader reader;
  std::string bytes =
      "POST /api/add HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}GET";
  size_t used = 0;
  // With "Expect: 100-continue" the reader stops after the head, so that its caller can send the
  // interim answer. The body stays unconsumed and must be offered again.
  ASSERT_EQ(reader.read(bytes, used), RequestReader::Step::headRead);
  bytes.erase(0, used);
  // The second call is given "{}GET", does not ask again, and consumes the two bytes of the body.
  ASSERT_EQ(reader.read(bytes, used), RequestReader::Step::complete);
  EXPECT_EQ(bytes.substr(used), "GET");  // the next request's first bytes stay unread
  EXPECT_TRUE(reader.keepAlive());
  EXPECT_EQ(reader.take().path, "/api/add");
}

}  // namespace
}  // namespace tarnwick::testing

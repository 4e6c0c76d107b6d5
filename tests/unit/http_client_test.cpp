// The outgoing client against the servers of its outside world (tests/support/client_world.h).
// One table for both builds: on Linux the world runs in this process, for the Windows program
// under Wine it is a Linux program whose plain server's port is TARNWICK_CLIENT_WORLD.
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "core/text.h"
#include "index/search.h"

#ifndef _WIN32
#include "client_world.h"
#include "test_support.h"
#endif

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

int worldPort() {
#ifdef _WIN32
  const char* port = std::getenv("TARNWICK_CLIENT_WORLD");
  return port ? std::atoi(port) : 0;
#else
  static ClientWorld world;
  return world.port();
#endif
}

std::string plainURL(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(worldPort()) + path;
}

// The lines of a control page of the world, asked for directly (loopback is never proxied).
std::vector<std::string> worldLines(const std::string& path) {
  HttpResult answer = httpGet(httpClient(10s, {}), plainURL(path), {}, 1 << 20);
  std::vector<std::string> lines;
  std::istringstream text(answer.Body);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// What was recorded under `name` since the last look.
std::vector<std::string> records(const std::string& name) { return worldLines("/records/" + name); }

// The ports and CA files of the world's servers: "plain", "secure" (TLS for localhost and
// example.invalid, CA "ca"), "misnamed" (TLS for elsewhere.invalid, CA "other-ca"), "proxy"
// (a forward proxy whose tunnels all lead to "secure"), "cutting" (cuts answers short) and
// "refused" (a port nothing listens on).
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(worldPort(), 0) << "TARNWICK_CLIENT_WORLD names no port of the client's world";
    for (const std::string& line : worldLines("/world")) {
      size_t space = line.find(' ');
      world_[line.substr(0, space)] = line.substr(space + 1);
    }
    ASSERT_TRUE(world_.count("plain")) << "the client's world did not answer";
    for (const char* name :
         {"proxy", "accept-encoding", "hop-user-agent", "hop-cookie", "rpc-header", "rpc-body"})
      records(name);
  }

  const std::string& at(const std::string& name) { return world_[name]; }
  std::string loopbackURL(const std::string& server, const std::string& path,
                          const std::string& host = "127.0.0.1") {
    std::string scheme =
        server == "plain" || server == "cutting" || server == "refused" ? "http" : "https";
    return scheme + "://" + host + ":" + at(server) + path;
  }

 private:
  std::map<std::string, std::string> world_;
};

bool sameName(std::string_view a, std::string_view b) { return toLowerASCII(a) == toLowerASCII(b); }

const std::string* header(const HeaderList& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return &value;
  }
  return nullptr;
}

TEST_F(HttpClient, FollowsTenRedirectsAndFailsOnTheEleventh) {
  NetworkSettings net;
  HeaderList sent = {{"User-Agent", browserUserAgent}};

  HttpResult ten = httpGet(httpClient(5s, net), plainURL("/hop/10"), sent, 1000);
  EXPECT_TRUE(ten.Responded) << ten.Error;
  EXPECT_EQ(ten.Status, 200);
  EXPECT_EQ(ten.Body, "arrived");
  EXPECT_EQ(ten.FinalURL, plainURL("/hop/0"));
  // The caller's headers go out again on every hop.
  std::vector<std::string> agents = records("hop-user-agent");
  EXPECT_EQ(agents, std::vector<std::string>(11, browserUserAgent));
  // No cookie store: a cookie set on one hop is not sent on the next.
  EXPECT_EQ(records("hop-cookie"), std::vector<std::string>(11, ""));

  HttpResult eleven = httpGet(httpClient(5s, net), plainURL("/hop/11"), sent, 1000);
  EXPECT_FALSE(eleven.Responded);
  EXPECT_EQ(eleven.Status, 0);
  EXPECT_FALSE(eleven.Error.empty());
}

TEST_F(HttpClient, RedirectsOnlyToHttpAndHttps) {
  NetworkSettings net;
  EXPECT_FALSE(httpGet(httpClient(5s, net), plainURL("/to-ftp"), {}, 100).Responded);
  EXPECT_FALSE(httpGet(httpClient(5s, net), "ftp://127.0.0.1/", {}, 100).Responded);
  EXPECT_FALSE(httpGet(httpClient(5s, net), plainURL("/bad-target"), {}, 100).Responded);
  // A redirect status without a target is an answer like any other.
  HttpResult kept = httpGet(httpClient(5s, net), plainURL("/no-location"), {}, 100);
  EXPECT_TRUE(kept.Responded);
  EXPECT_EQ(kept.Status, 302);
  EXPECT_EQ(kept.Body, "stay");
}

TEST_F(HttpClient, DecodesGzipAndCapsTheDecodedBody) {
  NetworkSettings net;
  std::string page = "<html>" + std::string(50000, 'a') + "</html>";
  HttpResult whole = httpGet(httpClient(5s, net), plainURL("/gzip-page"), {}, 100000);
  ASSERT_TRUE(whole.Responded) << whole.Error;
  EXPECT_EQ(records("accept-encoding"), std::vector<std::string>{"gzip"});
  ASSERT_NE(header(whole.Headers, "Content-Encoding"), nullptr);
  EXPECT_EQ(*header(whole.Headers, "Content-Encoding"), "gzip");
  EXPECT_EQ(whole.Body, page);

  // Compressed, the page is far smaller than the cap; the cap counts decoded bytes.
  HttpResult capped = httpGet(httpClient(5s, net), plainURL("/gzip-page"), {}, 1000);
  EXPECT_TRUE(capped.Responded);
  EXPECT_EQ(capped.Status, 200);
  EXPECT_EQ(capped.Body, page.substr(0, 1000));
}

TEST_F(HttpClient, TimeLimitDuringTheBodyKeepsWhatArrived) {
  NetworkSettings net;
  HttpResult stalled = httpGet(httpClient(1s, net), plainURL("/stall"), {}, 1000);
  EXPECT_TRUE(stalled.Responded);
  EXPECT_EQ(stalled.Status, 200);
  EXPECT_EQ(stalled.Body, "first part");

  HttpResult noHead = httpGet(httpClient(1s, net), plainURL("/slow-head"), {}, 1000);
  EXPECT_FALSE(noHead.Responded);
  EXPECT_EQ(noHead.Status, 0);
}

TEST_F(HttpClient, ConnectionCutMidAnswerKeepsWhatArrived) {
  struct Case {
    const char* path;
    bool responded;
    const char* body;
  } cases[] = {
      {"/short-length", true, "first part"},
      {"/cut-chunks", true, "hello"},
      {"/cut-redirect", true, "first part"},  // the redirect's own body is not waited for
      {"/cut-head", false, ""},
      {"/nothing", false, ""},
  };
  for (const Case& c : cases) {
    HttpResult result = httpGet(httpClient(5s, {}), loopbackURL("cutting", c.path), {}, 1000);
    EXPECT_EQ(result.Responded, c.responded) << c.path << ": " << result.Error;
    EXPECT_EQ(result.Body, c.body) << c.path;
    if (c.responded) {
      EXPECT_EQ(result.Status, 200) << c.path;
    } else {
      EXPECT_FALSE(result.Error.empty()) << c.path;
    }
  }
}

TEST_F(HttpClient, ConnectionFailuresGiveNoResponse) {
  NetworkSettings net;
  const std::vector<std::string> urls = {
      loopbackURL("refused", "/"),      // refused
      "http://tarnwick-test.invalid/",  // does not resolve
      "not a url at all",
      "mailto:someone@example.invalid",
  };
  for (const auto& url : urls) {
    HttpResult result = httpGet(httpClient(5s, net), url, {}, 100);
    EXPECT_FALSE(result.Responded) << url;
    EXPECT_EQ(result.Status, 0) << url;
    EXPECT_TRUE(result.FinalURL.empty()) << url;
  }
}

TEST_F(HttpClient, VerifiesCertificatesAgainstSslCertFile) {
  NetworkSettings net;
  std::string url = loopbackURL("secure", "/secret", "localhost");

  HttpResult untrusted = httpGet(httpClient(5s, net), url, {}, 100);
  EXPECT_FALSE(untrusted.Responded);

  net.caFile = at("ca");
  HttpResult trusted = httpGet(httpClient(5s, net), url, {}, 100);
  EXPECT_TRUE(trusted.Responded) << trusted.Error;
  EXPECT_EQ(trusted.Body, "secret page");

  // The certificate must also name the host that was asked for.
  net.caFile = at("other-ca");
  EXPECT_FALSE(
      httpGet(httpClient(5s, net), loopbackURL("misnamed", "/secret", "localhost"), {}, 100)
          .Responded);
}

// Connections are kept for the next exchange, as a browser keeps them: the server tells by the
// client's port which connection a request came on.
TEST_F(HttpClient, ASecondExchangeToTheSameHostReusesItsConnection) {
  NetworkSettings net;
  net.caFile = at("ca");
  std::vector<std::string> urls = {loopbackURL("plain", "/peer")};
#ifndef _WIN32
  // The Windows build keeps no connection checked against SSL_CERT_FILE's roots.
  urls.push_back(loopbackURL("secure", "/peer", "localhost"));
#endif
  for (const std::string& url : urls) {
    HttpResult first = httpGet(httpClient(5s, net), url, {}, 100);
    HttpResult second = httpGet(httpClient(5s, net), url, {}, 100);
    ASSERT_TRUE(first.Responded && second.Responded) << url << first.Error << second.Error;
    EXPECT_EQ(first.Body, second.Body) << url;
  }
#ifndef _WIN32
  // A tunnel through the proxy likewise: one CONNECT for two exchanges. The port names a host
  // no other test reaches, so no tunnel is open to it yet. The Windows build keeps no proxied
  // connection.
  net.httpsProxy = "http://127.0.0.1:" + at("proxy");
  records("proxy");
  for (int i = 0; i < 2; ++i) {
    HttpResult answer =
        httpGet(httpClient(5s, net), "https://example.invalid:4431/tunnelled", {}, 100);
    EXPECT_EQ(answer.Body, "tunnelled to example.invalid:4431") << answer.Error;
  }
  EXPECT_EQ(records("proxy"), std::vector<std::string>{"CONNECT example.invalid:4431 HTTP/1.1"});
#endif
}

#ifndef _WIN32
// A POST goes out on a connection of its own and leaves none behind: a client may send a
// request again when the kept connection it went out on turns out closed, and a ping must
// never be sent twice. Not under Wine: its pool is one for the whole process, so a POST's
// session of its own is still lent a kept connection (Wine sends a request only once).
TEST_F(HttpClient, APostNeverGoesOutOnAKeptConnection) {
  std::string url = loopbackURL("plain", "/peer");
  HttpResult kept = httpGet(httpClient(5s, {}), url, {}, 100);
  HttpResult posted = httpPost(httpClient(5s, {}), url, "text/plain", "ping", 100);
  HttpResult after = httpGet(httpClient(5s, {}), url, {}, 100);
  ASSERT_TRUE(kept.Responded && posted.Responded && after.Responded)
      << kept.Error << posted.Error << after.Error;
  EXPECT_NE(posted.Body, kept.Body);
  EXPECT_NE(after.Body, posted.Body);
}
#endif

#ifndef _WIN32
// The Linux build lends each exchange a handle that keeps the options of the one before: what
// goes out is still only the exchange's own method, body and headers.
TEST_F(HttpClient, AnExchangeSendsOnlyItsOwnMethodAndHeadersWhateverCameBefore) {
  const HeaderList one = {{"User-Agent", "one"}};
  const HeaderList two = {{"User-Agent", "two"}, {"Accept", "text/plain"}};
  auto hop = [&](const HeaderList& headers) {
    return httpGet(httpClient(5s, {}), plainURL("/hop/0"), headers, 100).Body;
  };
  EXPECT_EQ(hop(one), "arrived");
  EXPECT_EQ(httpPost(httpClient(5s, {}), plainURL("/landing"), "text/plain", "ping", 100).Body,
            "POST ping");
  EXPECT_EQ(httpGet(httpClient(5s, {}), plainURL("/landing"), {}, 100).Body, "GET ");
  EXPECT_EQ(hop({}), "arrived");
  EXPECT_EQ(hop(two), "arrived");
  EXPECT_EQ(hop(one), "arrived");
  EXPECT_EQ(records("hop-user-agent"), (std::vector<std::string>{"one", "", "two", "one"}));
}
#endif

// A kept connection serves only an exchange that trusts what it was checked against; a
// certificate that was refused leaves nothing to reuse.
TEST_F(HttpClient, AKeptConnectionServesOnlyTheTrustItWasCheckedUnder) {
  std::string url = loopbackURL("secure", "/peer", "localhost");
  NetworkSettings trusting, other, system;
  trusting.caFile = at("ca");
  other.caFile = at("other-ca");
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(httpGet(httpClient(5s, system), url, {}, 100).Responded) << round;
    EXPECT_FALSE(httpGet(httpClient(5s, other), url, {}, 100).Responded) << round;
    HttpResult trusted = httpGet(httpClient(5s, trusting), url, {}, 100);
    EXPECT_TRUE(trusted.Responded) << round << " " << trusted.Error;
  }
}

// `count` GETs of `url`, each on a thread of its own, all started at once.
std::vector<HttpResult> getTogether(int count, const std::string& url, const NetworkSettings& net) {
  std::latch start(count);
  std::vector<HttpResult> results(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (HttpResult& result : results) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      result = httpGet(httpClient(10s, net), url, {}, 100);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

// Exchanges on several threads are on their way at the same time, whoever carries them out:
// each request waits at the server until all of them arrived. Over TLS through the proxy too
// on Linux, where kept tunnels and sessions are shared between the exchanges. Each host is
// reached once before: the first exchange with a TLS host goes alone until its answer begins.
TEST_F(HttpClient, ExchangesOfManyThreadsAreOnTheirWayTogether) {
  NetworkSettings tunnelled;
  tunnelled.caFile = at("ca");
  tunnelled.httpsProxy = "http://127.0.0.1:" + at("proxy");
  struct Case {
    std::string url;
    std::string before;
    NetworkSettings net;
  };
  std::vector<Case> cases = {{plainURL("/together/plain/4"), plainURL("/peer"), {}}};
#ifndef _WIN32
  cases.push_back({"https://example.invalid:4432/together/tunnelled/4",
                   "https://example.invalid:4432/secret", tunnelled});
#endif
  for (const Case& c : cases) {
    HttpResult before = httpGet(httpClient(10s, c.net), c.before, {}, 100);
    ASSERT_TRUE(before.Responded) << c.before << before.Error;
    for (const HttpResult& result : getTogether(4, c.url, c.net))
      EXPECT_EQ(result.Body, "met") << c.url << result.Error;
  }
}

#ifndef _WIN32
// Exchanges that reach a TLS host together make one full handshake between them: the others
// wait for it and resume its session instead of each checking the certificate again. Now and
// then a session offered is answered with a full handshake all the same (libcurl says it
// offered the session; the cause is not known): one of five in about fifty runs, up to three
// under AddressSanitizer on a loaded machine. Without the wait all six are full.
TEST_F(HttpClient, ExchangesThatReachATlsHostTogetherResumeTheFirstOnesSession) {
  auto handshakes = [] {
    std::vector<std::string> lines = worldLines("/tls");
    return std::pair(std::stol(lines.at(0)), std::stol(lines.at(1)));
  };
  NetworkSettings net;
  net.caFile = at("ca");
  auto [doneBefore, resumedBefore] = handshakes();
  for (const HttpResult& result :
       getTogether(6, loopbackURL("secure", "/secret", "localhost"), net))
    EXPECT_EQ(result.Body, "secret page") << result.Error;
  auto [done, resumed] = handshakes();
  long full = (done - doneBefore) - (resumed - resumedBefore);
  EXPECT_GE(full, 1);
  EXPECT_LE(full, 4) << "full handshakes";
}

// The roots of SSL_CERT_FILE are parsed once and again once the file changed; a connection
// checked under the roots of before serves no exchange after the change.
TEST_F(HttpClient, ARewrittenSslCertFileIsReadAgain) {
  TempDir dir;
  NetworkSettings net;
  net.caFile = dir.file("roots.pem");
  std::string url = loopbackURL("secure", "/secret", "localhost");
  auto rootsAre = [&](const std::string& caFile) {
    writeFile(net.caFile, readFile(caFile));
    std::this_thread::sleep_for(1100ms);  // the file is looked at again a second after the last
  };
  rootsAre(at("ca"));
  EXPECT_TRUE(httpGet(httpClient(5s, net), url, {}, 100).Responded);
  rootsAre(at("other-ca"));
  EXPECT_FALSE(httpGet(httpClient(5s, net), url, {}, 100).Responded);
  rootsAre(at("ca"));
  EXPECT_TRUE(httpGet(httpClient(5s, net), url, {}, 100).Responded);

  // A file that cannot be read says so, as libcurl says it.
  net.caFile = dir.file("missing.pem");
  HttpResult missing = httpGet(httpClient(5s, net), url, {}, 100);
  EXPECT_FALSE(missing.Responded);
  EXPECT_EQ(missing.Error, "error setting certificate file: " + net.caFile);
}
#endif

TEST_F(HttpClient, ResolvesLocationsAsABrowserDoes) {
  NetworkSettings net;
  // /dir/page redirects to its "to"; every other page answers with its request target.
  const std::string port = std::to_string(worldPort());
  const std::string here = "http://127.0.0.1:" + port;
  const std::string there = "http://localhost:" + port;
  auto redirectingTo = [&](const std::string& location) {
    return here + "/dir/page?to=" + formEscape(location);
  };
  struct Case {
    std::string location;
    std::string finalURL;
    std::string sent;
  };
  const Case cases[] = {
      {"/abs?y=2", here + "/abs?y=2", "/abs?y=2"},
      {"next", here + "/dir/next", "/dir/next"},
      {"../up", here + "/up", "/up"},
      {"./a/./b/../c", here + "/dir/a/c", "/dir/a/c"},
      {"?q=2", here + "/dir/page?q=2", "/dir/page?q=2"},
      {"next#part", here + "/dir/next#part", "/dir/next"},
      {"a b/\xC3\xBC?q=a b", here + "/dir/a%20b/%C3%BC?q=a%20b", "/dir/a%20b/%C3%BC?q=a%20b"},
      {"http:same-scheme", here + "/dir/same-scheme", "/dir/same-scheme"},
      {"//localhost:" + port + "/other", there + "/other", "/other"},
      {there, there, "/"},
      {"HTTP://localhost:" + port + "/x/../y", there + "/y", "/y"},
  };
  for (const Case& c : cases) {
    HttpResult result = httpGet(httpClient(5s, net), redirectingTo(c.location), {}, 1000);
    ASSERT_TRUE(result.Responded) << c.location << ": " << result.Error;
    EXPECT_EQ(result.Status, 200) << c.location;
    EXPECT_EQ(result.FinalURL, c.finalURL) << c.location;
    EXPECT_EQ(result.Body, c.sent) << c.location;
  }

  // A target without a fragment keeps the one of the request it came from.
  HttpResult kept = httpGet(httpClient(5s, net), redirectingTo("/abs") + "#keep", {}, 1000);
  EXPECT_EQ(kept.FinalURL, here + "/abs#keep");
  EXPECT_EQ(kept.Body, "/abs");
}

TEST_F(HttpClient, PostTurnsIntoGetOnlyWhereRedirectStatusesSaySo) {
  NetworkSettings net;
  const std::pair<int, std::string> cases[] = {
      {301, "GET "}, {302, "GET "}, {303, "GET "}, {307, "POST <ping/>"}, {308, "POST <ping/>"}};
  for (const auto& [status, arrived] : cases) {
    std::string url = plainURL("/moved/" + std::to_string(status));
    HttpResult reply = httpPost(httpClient(5s, net), url, "text/xml", "<ping/>", 1000);
    ASSERT_TRUE(reply.Responded) << status << ": " << reply.Error;
    EXPECT_EQ(reply.Body, arrived) << status;
    EXPECT_EQ(reply.FinalURL, plainURL("/landing")) << status;
  }
}

TEST_F(HttpClient, URLsWithoutAHostAreNeverSent) {
  NetworkSettings net;
  net.httpProxy = net.httpsProxy = "http://127.0.0.1:" + at("proxy");
  for (const char* url : {"https:///path", "http://?q", "https://:80/", "http://user@/x", "http:/x",
                          "https:x", "http://", "http://#top"}) {
    HttpResult result = httpGet(httpClient(5s, net), url, {}, 100);
    EXPECT_FALSE(result.Responded) << url;
    EXPECT_EQ(result.FinalURL, "") << url;
    EXPECT_FALSE(result.Error.empty()) << url;
  }
  for (const char* target : {"https:///nohost", "http://?q", "https://:80/", "//", "https:x"}) {
    std::string url = plainURL("/away?to=" + formEscape(target));
    EXPECT_FALSE(httpGet(httpClient(5s, net), url, {}, 100).Responded) << target;
  }
  EXPECT_EQ(records("proxy"), std::vector<std::string>{});
}

// A paced exchange passes the gate with every hop, and the wait there is not part of its time.
TEST_F(HttpClient, APacedExchangeWaitsAtTheGateForEveryHopOutsideItsTimeLimit) {
  HostGate gate(150ms);
  auto started = std::chrono::steady_clock::now();
  HttpResult result = httpGet(httpClient(300ms, {}, {&gate, 0ms}), plainURL("/hop/3"), {}, 1000);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms) << "three waits between four hops";
  EXPECT_TRUE(result.Responded) << result.Error;
  EXPECT_EQ(result.Body, "arrived");
}

// A 429 with Retry-After holds its host at the gate: a caller that will not wait that long is
// refused without a request.
TEST_F(HttpClient, APauseAskedForHoldsTheHostAtTheGate) {
  records("busy");
  HostGate gate(0ms);
  auto asked = std::chrono::steady_clock::now();
  HttpResult busy = httpGet(httpClient(5s, {}, {&gate, 0ms}), plainURL("/busy"), {}, 1000);
  EXPECT_TRUE(busy.Responded) << busy.Error;
  EXPECT_EQ(busy.Status, 429);
  ASSERT_TRUE(busy.Hold);
  EXPECT_EQ(busy.Hold->Host, "127.0.0.1");
  EXPECT_GT(busy.Hold->Until, asked + 1500ms);

  HttpResult refused = httpGet(httpClient(5s, {}, {&gate, 1s}), plainURL("/busy"), {}, 1000);
  EXPECT_FALSE(refused.Responded);
  ASSERT_TRUE(refused.Hold);
  EXPECT_EQ(refused.Hold->Until, busy.Hold->Until);
  EXPECT_EQ(records("busy"), std::vector<std::string>{"/busy"}) << "the second was not sent";
}

TEST_F(HttpClient, HttpProxyCarriesOutsideHostsButNotLoopback) {
  NetworkSettings net;
  net.httpProxy = "http://127.0.0.1:" + at("proxy");

  HttpResult outside = httpGet(httpClient(5s, net), "http://example.invalid/page?q=1", {}, 1000);
  ASSERT_TRUE(outside.Responded) << outside.Error;
  EXPECT_EQ(outside.Body, "proxied http://example.invalid/page?q=1");
  EXPECT_EQ(outside.FinalURL, "http://example.invalid/page?q=1");

  for (std::string host : {"127.0.0.1", "localhost"}) {
    HttpResult direct =
        httpGet(httpClient(5s, net), loopbackURL("plain", "/local", host), {}, 1000);
    EXPECT_EQ(direct.Body, "local page") << host;
  }
  EXPECT_EQ(records("proxy"),
            std::vector<std::string>{"GET http://example.invalid/page?q=1 HTTP/1.1"});
}

TEST_F(HttpClient, NoProxyEntries) {
  // 0.0.0.0 reaches this machine without being a loopback address, so NO_PROXY alone decides.
  std::string unspecified = loopbackURL("plain", "/local", "0.0.0.0");
  struct Case {
    const char* noProxy;
    std::string url;
    bool proxied;
  };
  const Case cases[] = {
      {nullptr, "http://example.invalid/", true},
      {"example.invalid", "http://example.invalid/", false},
      {"EXAMPLE.invalid", "http://www.example.invalid/", false},
      {".example.invalid", "http://example.invalid/", true},
      {".example.invalid", "http://www.example.invalid/", false},
      {"*.example.invalid", "http://www.example.invalid/", false},
      {"other.invalid, example.invalid:80", "http://example.invalid/", false},
      {"example.invalid:8080", "http://example.invalid/", true},
      {"ample.invalid", "http://example.invalid/", true},
      {"*", "http://example.invalid/", false},
      {nullptr, unspecified, true},
      {"0.0.0.0/8", unspecified, false},
      {"10.0.0.0/8", unspecified, true},
      {"0.0.0.0", unspecified, false},
  };
  for (const Case& c : cases) {
    NetworkSettings net;
    net.httpProxy = "http://127.0.0.1:" + at("proxy");
    net.noProxy = c.noProxy ? c.noProxy : "";
    HttpResult result = httpGet(httpClient(5s, net), c.url, {}, 1000);
    std::string label = c.url + " no_proxy=" + (c.noProxy ? c.noProxy : "(unset)");
    EXPECT_EQ(records("proxy").size(), c.proxied ? 1u : 0u) << label;
    if (c.proxied) {
      EXPECT_EQ(result.Body, "proxied " + c.url) << label;
    }
  }
}

TEST_F(HttpClient, HttpsProxyTunnelsAndNoProxyGoesDirect) {
  NetworkSettings net;
  net.caFile = at("ca");
  net.httpsProxy = "http://127.0.0.1:" + at("proxy");

  HttpResult viaProxy = httpGet(httpClient(5s, net), "https://example.invalid/tunnelled", {}, 1000);
  ASSERT_TRUE(viaProxy.Responded) << viaProxy.Error;
  EXPECT_EQ(viaProxy.Body, "tunnelled to example.invalid");
  // Every request to the proxy asks for that tunnel (the Windows client opens one more to read
  // the certificate first).
  std::vector<std::string> tunnels = records("proxy");
  EXPECT_FALSE(tunnels.empty());
  for (const std::string& line : tunnels) EXPECT_EQ(line, "CONNECT example.invalid:443 HTTP/1.1");

  // HTTPS_PROXY does not serve http URLs.
  EXPECT_FALSE(httpGet(httpClient(5s, net), "http://example.invalid/", {}, 1000).Responded);

  net.noProxy = "example.invalid";
  HttpResult direct = httpGet(httpClient(5s, net), "https://example.invalid/", {}, 1000);
  EXPECT_FALSE(direct.Responded);
  EXPECT_EQ(records("proxy"), std::vector<std::string>{});
}

TEST_F(HttpClient, EachHopTakesTheProxyOfItsOwnScheme) {
  NetworkSettings net;
  net.caFile = at("ca");
  net.httpsProxy = "http://127.0.0.1:" + at("proxy");

  // /go redirects to https://example.invalid/secure-side.
  HttpResult result = httpGet(httpClient(5s, net), plainURL("/go"), {}, 1000);
  ASSERT_TRUE(result.Responded) << result.Error;
  EXPECT_EQ(result.Body, "secure side");
  EXPECT_EQ(result.FinalURL, "https://example.invalid/secure-side");
}

TEST_F(HttpClient, PostSendsItsBodyAndContentTypeOnly) {
  NetworkSettings net;
  std::string payload = "<?xml version=\"1.0\"?>" + std::string(3000, 'x');
  HttpResult reply = httpPost(httpClient(5s, net), plainURL("/RPC2"), "text/xml", payload, 100);
  EXPECT_TRUE(reply.Responded) << reply.Error;
  EXPECT_EQ(reply.Body, "<methodResponse/>");
  EXPECT_EQ(records("rpc-body"), std::vector<std::string>{payload});
  std::map<std::string, std::vector<std::string>> seen;  // lower-case name -> values
  for (const std::string& line : records("rpc-header")) {
    size_t colon = line.find(": ");
    seen[toLowerASCII(line.substr(0, colon))].push_back(line.substr(colon + 2));
  }
  EXPECT_EQ(seen["content-type"], std::vector<std::string>{"text/xml"});
  for (const char* absent : {"expect", "accept", "cookie"}) EXPECT_EQ(seen.count(absent), 0u);
}

}  // namespace
}  // namespace tarnwick::testing

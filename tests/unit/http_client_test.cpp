#include "core/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "loopback_servers.h"
#include "raw_socket.h"
#include "running_binary.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string* header(const HeaderList& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
  }
  return nullptr;
}

// The short page real servers send with a redirect, in one piece or in chunks.
void sendRedirectPage(httplib::Response& res, bool chunked) {
  std::string page =
      "<!DOCTYPE html><html><head><title>Moved</title></head><body><h1>Moved</h1>"
      "<p>The document has moved <a href=\"elsewhere\">here</a>.</p></body></html>";
  if (!chunked) {
    res.set_content(page, "text/html");
    return;
  }
  res.set_chunked_content_provider("text/html", [page](size_t, httplib::DataSink& sink) {
    sink.write(page.data(), page.size() / 2);
    sink.write(page.data() + page.size() / 2, page.size() - page.size() / 2);
    sink.done();
    return true;
  });
}

// /hop/N redirects to /hop/N-1 until /hop/0 answers; it records the headers of every hop.
// Each redirect comes as real servers send it, on a kept-alive connection with a page (every
// other one chunked), under each redirect status in turn, its Location written as an absolute
// path, a relative path, a protocol-relative URL or a full URL in turn.
struct RedirectChain {
  std::mutex mu;
  std::vector<std::string> userAgents;
  std::vector<std::string> cookies;
  LoopbackServer server{[this](httplib::Server& s) {
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu);
        userAgents.push_back(req.get_header_value("User-Agent"));
        cookies.push_back(req.get_header_value("Cookie"));
      }
      int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("arrived", "text/plain");
        return;
      }
      std::string next = std::to_string(left - 1);
      const std::string locations[] = {"/hop/" + next, next, "//" + server.host() + "/hop/" + next,
                                       server.url("/hop/" + next)};
      const int statuses[] = {301, 302, 303, 307, 308};
      res.status = statuses[left % 5];
      res.set_header("Location", locations[left % 4]);
      res.set_header("Set-Cookie", "session=" + std::to_string(left));
      sendRedirectPage(res, left % 2 == 1);
    });
  }};
};

TEST(HttpClient, FollowsTenRedirectsAndFailsOnTheEleventh) {
  NetworkSettings net;
  RedirectChain chain;
  HeaderList sent = {{"User-Agent", browserUserAgent}};

  HttpResult ten = httpGet(httpClient(5s, net), chain.server.url("/hop/10"), sent, 1000);
  EXPECT_TRUE(ten.Responded) << ten.Error;
  EXPECT_EQ(ten.Status, 200);
  EXPECT_EQ(ten.Body, "arrived");
  EXPECT_EQ(ten.FinalURL, chain.server.url("/hop/0"));
  // The caller's headers go out again on every hop.
  ASSERT_EQ(chain.userAgents.size(), 11u);
  for (const auto& agent : chain.userAgents) EXPECT_EQ(agent, browserUserAgent);
  // No cookie store: a cookie set on one hop is not sent on the next.
  for (const auto& cookie : chain.cookies) EXPECT_EQ(cookie, "");

  HttpResult eleven = httpGet(httpClient(5s, net), chain.server.url("/hop/11"), sent, 1000);
  EXPECT_FALSE(eleven.Responded);
  EXPECT_EQ(eleven.Status, 0);
  EXPECT_FALSE(eleven.Error.empty());
}

TEST(HttpClient, RedirectsOnlyToHttpAndHttps) {
  NetworkSettings net;
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "ftp://127.0.0.1/file");
    });
    s.Get("/no-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_content("stay", "text/plain");
    });
    s.Get("/bad-target", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "http://[::1/unclosed");
    });
  });
  EXPECT_FALSE(httpGet(httpClient(5s, net), server.url("/to-ftp"), {}, 100).Responded);
  EXPECT_FALSE(httpGet(httpClient(5s, net), "ftp://127.0.0.1/", {}, 100).Responded);
  EXPECT_FALSE(httpGet(httpClient(5s, net), server.url("/bad-target"), {}, 100).Responded);
  // A redirect status without a target is an answer like any other.
  HttpResult kept = httpGet(httpClient(5s, net), server.url("/no-location"), {}, 100);
  EXPECT_TRUE(kept.Responded);
  EXPECT_EQ(kept.Status, 302);
  EXPECT_EQ(kept.Body, "stay");
}

TEST(HttpClient, DecodesGzipAndCapsTheDecodedBody) {
  NetworkSettings net;
  std::string page = "<html>" + std::string(50000, 'a') + "</html>";
  std::string acceptEncoding;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
      acceptEncoding = req.get_header_value("Accept-Encoding");
      res.set_content(page, "text/html");
    });
  });
  HttpResult whole = httpGet(httpClient(5s, net), server.url("/page"), {}, 100000);
  ASSERT_TRUE(whole.Responded) << whole.Error;
  EXPECT_EQ(acceptEncoding, "gzip");
  ASSERT_NE(header(whole.Headers, "Content-Encoding"), nullptr);
  EXPECT_EQ(*header(whole.Headers, "Content-Encoding"), "gzip");
  EXPECT_EQ(whole.Body, page);

  // Compressed, the page is far smaller than the cap; the cap counts decoded bytes.
  HttpResult capped = httpGet(httpClient(5s, net), server.url("/page"), {}, 1000);
  EXPECT_TRUE(capped.Responded);
  EXPECT_EQ(capped.Status, 200);
  EXPECT_EQ(capped.Body, page.substr(0, 1000));
}

TEST(HttpClient, TimeLimitDuringTheBodyKeepsWhatArrived) {
  NetworkSettings net;
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      // Not a text type, so the test server sends it uncompressed, byte by byte as written.
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                           sink.write("first part", 10);
                                           return true;
                                         }
                                         std::this_thread::sleep_for(3s);
                                         sink.done();
                                         return true;
                                       });
    });
    s.Get("/slow-head", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(3s);
      res.set_content("late", "text/plain");
    });
  });
  HttpResult stalled = httpGet(httpClient(1s, net), server.url("/stall"), {}, 1000);
  EXPECT_TRUE(stalled.Responded);
  EXPECT_EQ(stalled.Status, 200);
  EXPECT_EQ(stalled.Body, "first part");

  HttpResult noHead = httpGet(httpClient(1s, net), server.url("/slow-head"), {}, 1000);
  EXPECT_FALSE(noHead.Responded);
  EXPECT_EQ(noHead.Status, 0);
}

// A server that answers each path with bytes written as given and then hangs up, the way a
// crashed or overloaded server cuts a connection in the middle of an answer.
struct CuttingServer {
  std::map<std::string, std::string> answers;  // path -> the exact bytes sent before closing
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  explicit CuttingServer(std::map<std::string, std::string> scripted)
      : answers(std::move(scripted)) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback listener");
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0 || stopping) {
          if (fd >= 0) ::close(fd);
          return;
        }
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        size_t start = head.find(' ') + 1;
        std::string path = head.substr(start, head.find(' ', start) - start);
        auto answer = answers.find(path);
        if (answer != answers.end()) sendAll(fd, answer->second);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      }
    });
  }
  ~CuttingServer() {
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptor.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

TEST(HttpClient, ConnectionCutMidAnswerKeepsWhatArrived) {
  CuttingServer server({
      {"/short-length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part"},
      {"/cut-chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
      {"/cut-redirect",
       "HTTP/1.1 301 Moved\r\nLocation: /short-length\r\nContent-Length: 500\r\n\r\n<html>"},
      {"/cut-head", "HTTP/1.1 200 OK\r\nContent-"},
      {"/nothing", ""},
  });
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
    HttpResult result = httpGet(httpClient(5s, {}), server.url(c.path), {}, 1000);
    EXPECT_EQ(result.Responded, c.responded) << c.path << ": " << result.Error;
    EXPECT_EQ(result.Body, c.body) << c.path;
    if (c.responded) EXPECT_EQ(result.Status, 200) << c.path;
    if (!c.responded) EXPECT_FALSE(result.Error.empty()) << c.path;
  }
}

TEST(HttpClient, ConnectionFailuresGiveNoResponse) {
  NetworkSettings net;
  const std::vector<std::string> urls = {
      "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/",  // refused
      "http://tarnwick-test.invalid/",                                 // does not resolve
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

TEST(HttpClient, VerifiesCertificatesAgainstSslCertFile) {
  NetworkSettings net;
  TestCA ca({"localhost"});
  LoopbackServer server(
      [](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
          res.set_content("secret page", "text/html");
        });
      },
      &ca);
  std::string url = "https://localhost:" + std::to_string(server.port) + "/";

  HttpResult untrusted = httpGet(httpClient(5s, net), url, {}, 100);
  EXPECT_FALSE(untrusted.Responded);

  net.caFile = ca.caFile;
  HttpResult trusted = httpGet(httpClient(5s, net), url, {}, 100);
  EXPECT_TRUE(trusted.Responded) << trusted.Error;
  EXPECT_EQ(trusted.Body, "secret page");

  // The certificate must also name the host that was asked for.
  TestCA otherName({"elsewhere.invalid"});
  LoopbackServer misnamed(
      [](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
          res.set_content("x", "text/plain");
        });
      },
      &otherName);
  net.caFile = otherName.caFile;
  EXPECT_FALSE(httpGet(httpClient(5s, net),
                       "https://localhost:" + std::to_string(misnamed.port) + "/", {}, 100)
                   .Responded);
}

LoopbackProxy::Answer proxyPage(const std::string&, const std::string& target) {
  return {200, "proxied " + target};
}

TEST(HttpClient, ResolvesLocationsAsABrowserDoes) {
  NetworkSettings net;
  std::string location;
  LoopbackServer server([&](httplib::Server& s) {
    // /dir/page?x=1 redirects; every other page answers with its request target as it arrived.
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/dir/page" && req.has_param("x")) {
        res.status = 302;
        res.set_header("Location", location);
        sendRedirectPage(res, true);
        return;
      }
      res.set_content(req.target, "text/plain");
    });
  });
  const std::string here = "http://127.0.0.1:" + std::to_string(server.port);
  const std::string there = "http://localhost:" + std::to_string(server.port);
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
      {"//localhost:" + std::to_string(server.port) + "/other", there + "/other", "/other"},
      {there, there, "/"},
      {"HTTP://localhost:" + std::to_string(server.port) + "/x/../y", there + "/y", "/y"},
  };
  for (const Case& c : cases) {
    location = c.location;
    HttpResult result = httpGet(httpClient(5s, net), here + "/dir/page?x=1", {}, 1000);
    ASSERT_TRUE(result.Responded) << c.location << ": " << result.Error;
    EXPECT_EQ(result.Status, 200) << c.location;
    EXPECT_EQ(result.FinalURL, c.finalURL) << c.location;
    EXPECT_EQ(result.Body, c.sent) << c.location;
  }

  // A target without a fragment keeps the one of the request it came from.
  location = "/abs";
  HttpResult kept = httpGet(httpClient(5s, net), here + "/dir/page?x=1#keep", {}, 1000);
  EXPECT_EQ(kept.FinalURL, here + "/abs#keep");
  EXPECT_EQ(kept.Body, "/abs");
}

TEST(HttpClient, PostTurnsIntoGetOnlyWhereRedirectStatusesSaySo) {
  NetworkSettings net;
  LoopbackServer server([](httplib::Server& s) {
    s.Post(R"(/moved/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/landing");
      sendRedirectPage(res, false);
    });
    auto landing = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body, "text/plain");
    };
    s.Get("/landing", landing);
    s.Post("/landing", landing);
  });
  const std::pair<int, std::string> cases[] = {
      {301, "GET "}, {302, "GET "}, {303, "GET "}, {307, "POST <ping/>"}, {308, "POST <ping/>"}};
  for (const auto& [status, arrived] : cases) {
    std::string url = server.url("/moved/" + std::to_string(status));
    HttpResult reply = httpPost(httpClient(5s, net), url, "text/xml", "<ping/>", 1000);
    ASSERT_TRUE(reply.Responded) << status << ": " << reply.Error;
    EXPECT_EQ(reply.Body, arrived) << status;
    EXPECT_EQ(reply.FinalURL, server.url("/landing")) << status;
  }
}

TEST(HttpClient, URLsWithoutAHostAreNeverSent) {
  NetworkSettings net;
  LoopbackProxy proxy(proxyPage);
  net.httpProxy = proxy.url();
  net.httpsProxy = proxy.url();
  for (const char* url : {"https:///path", "http://?q", "https://:80/", "http://user@/x", "http:/x",
                          "https:x", "http://", "http://#top"}) {
    HttpResult result = httpGet(httpClient(5s, net), url, {}, 100);
    EXPECT_FALSE(result.Responded) << url;
    EXPECT_EQ(result.FinalURL, "") << url;
    EXPECT_FALSE(result.Error.empty()) << url;
  }

  std::string location;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", location);
      sendRedirectPage(res, false);
    });
  });
  for (const char* target : {"https:///nohost", "http://?q", "https://:80/", "//", "https:x"}) {
    location = target;
    EXPECT_FALSE(httpGet(httpClient(5s, net), server.url("/away"), {}, 100).Responded) << target;
  }
  EXPECT_EQ(proxy.requestLines(), std::vector<std::string>{});
}

TEST(HttpClient, HttpProxyCarriesOutsideHostsButNotLoopback) {
  NetworkSettings net;
  LoopbackProxy proxy(proxyPage);
  LoopbackServer local([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("local page", "text/html");
    });
  });
  net.httpProxy = proxy.url();

  HttpResult outside = httpGet(httpClient(5s, net), "http://example.invalid/page?q=1", {}, 1000);
  ASSERT_TRUE(outside.Responded) << outside.Error;
  EXPECT_EQ(outside.Body, "proxied http://example.invalid/page?q=1");
  EXPECT_EQ(outside.FinalURL, "http://example.invalid/page?q=1");

  for (std::string host : {"127.0.0.1", "localhost"}) {
    std::string url = "http://" + host + ":" + std::to_string(local.port) + "/";
    HttpResult direct = httpGet(httpClient(5s, net), url, {}, 1000);
    EXPECT_EQ(direct.Body, "local page") << host;
  }
  EXPECT_EQ(proxy.requestLines(),
            std::vector<std::string>{"GET http://example.invalid/page?q=1 HTTP/1.1"});
}

TEST(HttpClient, NoProxyEntries) {
  LoopbackServer local([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("local page", "text/html");
    });
  });
  // 0.0.0.0 reaches this machine without being a loopback address, so NO_PROXY alone decides.
  std::string unspecified = "http://0.0.0.0:" + std::to_string(local.port) + "/";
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
    LoopbackProxy proxy(proxyPage);
    net.httpProxy = proxy.url();
    net.noProxy = c.noProxy ? c.noProxy : "";
    HttpResult result = httpGet(httpClient(5s, net), c.url, {}, 1000);
    std::string label = c.url + " no_proxy=" + (c.noProxy ? c.noProxy : "(unset)");
    EXPECT_EQ(proxy.requestLines().size(), c.proxied ? 1u : 0u) << label;
    if (c.proxied) {
      EXPECT_EQ(result.Body, "proxied " + c.url) << label;
    }
  }
}

TEST(HttpClient, HttpsProxyTunnelsAndNoProxyGoesDirect) {
  NetworkSettings net;
  TestCA ca({"example.invalid"});
  LoopbackServer origin(
      [](httplib::Server& s) {
        s.Get("/", [](const httplib::Request& req, httplib::Response& res) {
          res.set_content("tunnelled to " + req.get_header_value("Host"), "text/html");
        });
      },
      &ca);
  LoopbackProxy proxy(proxyPage, origin.port);
  net.caFile = ca.caFile;
  net.httpsProxy = proxy.url();

  HttpResult viaProxy = httpGet(httpClient(5s, net), "https://example.invalid/", {}, 1000);
  ASSERT_TRUE(viaProxy.Responded) << viaProxy.Error;
  EXPECT_EQ(viaProxy.Body, "tunnelled to example.invalid");
  EXPECT_EQ(proxy.requestLines(), std::vector<std::string>{"CONNECT example.invalid:443 HTTP/1.1"});

  // HTTPS_PROXY does not serve http URLs.
  EXPECT_FALSE(httpGet(httpClient(5s, net), "http://example.invalid/", {}, 1000).Responded);

  net.noProxy = "example.invalid";
  HttpResult direct = httpGet(httpClient(5s, net), "https://example.invalid/", {}, 1000);
  EXPECT_FALSE(direct.Responded);
  EXPECT_EQ(proxy.requestLines().size(), 1u);
}

TEST(HttpClient, EachHopTakesTheProxyOfItsOwnScheme) {
  NetworkSettings net;
  TestCA ca({"example.invalid"});
  LoopbackServer origin(
      [](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
          res.set_content("secure side", "text/html");
        });
      },
      &ca);
  LoopbackServer local([](httplib::Server& s) {
    s.Get("/go", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "https://example.invalid/");
    });
  });
  LoopbackProxy proxy(proxyPage, origin.port);
  net.caFile = ca.caFile;
  net.httpsProxy = proxy.url();

  HttpResult result = httpGet(httpClient(5s, net), local.url("/go"), {}, 1000);
  ASSERT_TRUE(result.Responded) << result.Error;
  EXPECT_EQ(result.Body, "secure side");
  EXPECT_EQ(result.FinalURL, "https://example.invalid/");
}

TEST(HttpClient, PostSendsItsBodyAndContentTypeOnly) {
  NetworkSettings net;
  httplib::Headers seen;
  std::string body;
  LoopbackServer server([&](httplib::Server& s) {
    s.Post("/RPC2", [&](const httplib::Request& req, httplib::Response& res) {
      seen = req.headers;
      body = req.body;
      res.set_content("<methodResponse/>", "text/xml");
    });
  });
  std::string payload = "<?xml version=\"1.0\"?>" + std::string(3000, 'x');
  HttpResult reply = httpPost(httpClient(5s, net), server.url("/RPC2"), "text/xml", payload, 100);
  EXPECT_TRUE(reply.Responded) << reply.Error;
  EXPECT_EQ(reply.Body, "<methodResponse/>");
  EXPECT_EQ(body, payload);
  EXPECT_EQ(seen.find("Content-Type")->second, "text/xml");
  EXPECT_EQ(seen.count("Expect"), 0u);
  EXPECT_EQ(seen.count("Accept"), 0u);
  EXPECT_EQ(seen.count("Cookie"), 0u);
}

}  // namespace
}  // namespace tarnwick::testing

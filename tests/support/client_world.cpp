#include "client_world.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <stdexcept>

#include "loopback_servers.h"
#include "raw_socket.h"
#include "running_binary.h"

namespace tarnwick::testing {

namespace {

// Lines kept per name until a test takes them.
struct Records {
  // Guards `lines`, since httplib runs handlers on several pool threads at once.
  std::mutex mu;
  std::map<std::string, std::vector<std::string>> lines;

  void add(const std::string& name, std::string line) {
    std::lock_guard lock(mu);
    lines[name].push_back(std::move(line));
  }
  std::vector<std::string> take(const std::string& name) {
    std::lock_guard lock(mu);
    // Hands over the lines and leaves an empty list in one step under the lock, so no line is
    // returned twice or lost between reading and clearing. A name nothing was recorded under gives
    // an empty list.
    return std::exchange(lines[name], {});
  }
};

// The short page real servers send with a redirect, in one piece or in chunks.
void sendRedirectPage(httplib::Response& res, bool chunked) {
  std::string page =
      "<!DOCTYPE html><html><head><title>Moved</title></head><body><h1>Moved</h1>"
      "<p>The document has moved <a href=\"elsewhere\">here</a>.</p></body></html>";
  if (!chunked) {
    res.set_content(page, "text/html");
    return;
  }
  // The page is captured by value because httplib calls the provider after the handler has
  // returned, when the local string is gone.
  res.set_chunked_content_provider("text/html", [page](size_t, httplib::DataSink& sink) {
    sink.write(page.data(), page.size() / 2);
    // The length is the remainder rather than a second half, so a page of odd length keeps its
    // last byte.
    sink.write(page.data() + page.size() / 2, page.size() - page.size() / 2);
    sink.done();
    return true;
  });
}

void redirect(httplib::Response& res, int status, const std::string& location, bool chunked) {
  res.status = status;
  res.set_header("Location", location);
  sendRedirectPage(res, chunked);
}

// /hop/N redirects to /hop/N-1 until /hop/0 answers; it records the headers of every hop.
// Each redirect comes as real servers send it, on a kept-alive connection with a page (every
// other one chunked), under each redirect status in turn, its Location written as an absolute
// path, a relative path, a protocol-relative URL or a full URL in turn.
void routeRedirectChain(httplib::Server& s, const int& port, Records& records) {
  // `port` is captured by reference and read per request: it is still 0 when this route is
  // registered, because the server has not been bound yet.
  s.Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    records.add("hop-user-agent", req.get_header_value("User-Agent"));
    records.add("hop-cookie", req.get_header_value("Cookie"));
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    std::string next = std::to_string(left - 1);
    std::string host = "127.0.0.1:" + std::to_string(port);
    // For `/hop/6` index 6 % 4 = 2 picks the protocol-relative form and 6 % 5 = 1 picks 302,
    // unchunked. For `/hop/5` the relative form is just "4", which resolves against `/hop/5` to
    // `/hop/4`, sent as a chunked 301. Twenty hops in a row pair each status with each form.
    const std::string locations[] = {"/hop/" + next, next, "//" + host + "/hop/" + next,
                                     "http://" + host + "/hop/" + next};
    const int statuses[] = {301, 302, 303, 307, 308};
    // The value changes at each hop, so the recorded Cookie lines show whether the client replaced
    // the old value before following the redirect.
    res.set_header("Set-Cookie", "session=" + std::to_string(left));
    redirect(res, statuses[left % 5], locations[left % 4], left % 2 == 1);
  });
}

void routeOddRedirects(httplib::Server& s) {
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
    // The bracket of the IPv6 literal is left open, so no host can be parsed from this Location.
    res.set_header("Location", "http://[::1/unclosed");
  });
  // Redirects to the Location given as "to"; without one it answers like every other page.
  s.Get("/dir/page", [](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("to"))
      redirect(res, 302, req.get_param_value("to"), true);
    else
      res.set_content(req.target, "text/plain");
  });
  s.Get("/away", [](const httplib::Request& req, httplib::Response& res) {
    redirect(res, 301, req.get_param_value("to"), false);
  });
  s.Get("/go", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    // Names under `.invalid` do not resolve in DNS, so this target is reached through the proxy,
    // whose tunnel leads to the secure server whatever host is named.
    res.set_header("Location", "https://example.invalid/secure-side");
  });
  s.Post(R"(/moved/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // The status comes from the path: a POST to `/moved/307` is answered with 307.
    redirect(res, std::stoi(req.matches[1]), "/landing", false);
  });
  auto landing = [](const httplib::Request& req, httplib::Response& res) {
    // Echoing method and body shows how the client followed the redirect: a POST of "x" that was
    // repeated gives "POST x", one turned into a bodiless GET gives "GET ".
    res.set_content(req.method + " " + req.body, "text/plain");
  };
  s.Get("/landing", landing);
  s.Post("/landing", landing);
}

void routeBodies(httplib::Server& s, Records& records) {
  s.Get("/gzip-page", [&](const httplib::Request& req, httplib::Response& res) {
    records.add("accept-encoding", req.get_header_value("Accept-Encoding"));
    res.set_content("<html>" + std::string(50000, 'a') + "</html>", "text/html");
  });
  s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    // Not a text type, so the server sends it uncompressed, byte by byte as written.
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       // `offset` counts the bytes written so far. The first call
                                       // sends 10 bytes; the next one arrives with offset 10,
                                       // waits, and ends the body, so the client stalls with part
                                       // of it in hand.
                                       if (offset == 0) {
                                         sink.write("first part", 10);
                                         return true;
                                       }
                                       std::this_thread::sleep_for(std::chrono::seconds(3));
                                       sink.done();
                                       return true;
                                     });
  });
  s.Get("/slow-head", [](const httplib::Request&, httplib::Response& res) {
    // The response is written after the handler returns, so here even the status line is held
    // back, unlike `/stall`.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    res.set_content("late", "text/plain");
  });
  s.Get("/local", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("local page", "text/html");
  });
  s.Post("/RPC2", [&](const httplib::Request& req, httplib::Response& res) {
    // Headers are kept one per line as "name: value"; a header sent twice gives two lines.
    for (const auto& [name, value] : req.headers) records.add("rpc-header", name + ": " + value);
    records.add("rpc-body", req.body);
    res.set_content("<methodResponse/>", "text/xml");
  });
}

// A server that answers each path with bytes written as given and then hangs up, the way a
// crashed or overloaded server cuts a connection in the middle of an answer.
struct CuttingServer {
  // Filled before the accepting thread starts and just read afterwards, so it needs no lock.
  std::map<std::string, std::string> answers;  // path -> the exact bytes sent before closing
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  CuttingServer() {
    // The answers break off at different points: 10 of 1000 announced bytes, a chunked body
    // without its closing zero chunk, a redirect with 6 of 500 body bytes, a head cut inside a
    // header name, and no bytes at all.
    answers = {
        {"/short-length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part"},
        {"/cut-chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
        {"/cut-redirect",
         "HTTP/1.1 301 Moved\r\nLocation: /short-length\r\nContent-Length: 500\r\n\r\n<html>"},
        {"/cut-head", "HTTP/1.1 200 OK\r\nContent-"},
        {"/nothing", ""},
    };
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address holds port 0, so the kernel picks a free port at bind; `getsockname` then reads
    // it back into the same structure.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback listener");
    port = ntohs(address.sin_port);
    // Started last, because the loop reads `listener` and `answers`.
    acceptor = std::thread([this] { acceptLoop(); });
  }
  ~CuttingServer() {
    // Set before the shutdown that wakes the blocked `accept`, so a connection accepted at that
    // moment is closed rather than answered.
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptor.join();
  }

  void acceptLoop() {
    for (;;) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0 || stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // Connections are handled one after another. The head is read a byte at a time up to the
      // blank line, or until the client closes.
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
      // In "GET /short-length HTTP/1.1" the first space is at 3 and the second at 17, giving the
      // 13 characters from 4. An empty head wraps `npos` + 1 to 0 and yields an empty path, which
      // matches no answer.
      size_t start = head.find(' ') + 1;
      std::string path = head.substr(start, head.find(' ', start) - start);
      auto answer = answers.find(path);
      if (answer != answers.end()) sendAll(fd, answer->second);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
};

LoopbackProxy::Answer proxyPage(const std::string&, const std::string& target) {
  return {200, "proxied " + target};
}

}  // namespace

struct ClientWorld::Servers {
  Records records;
  TestCA ca{{"localhost", "example.invalid"}};
  TestCA otherCA{{"elsewhere.invalid"}};
  int plainPort = 0;
  std::mutex togetherMu;
  std::condition_variable togetherArrived;
  std::map<std::string, int> arrived;  // under togetherMu
  LoopbackServer plain{[this](httplib::Server& s) { routePlain(s); }};
  LoopbackServer secure{[this](httplib::Server& s) {
                          routeSecure(s);
                          routeTogether(s);
                        },
                        &ca};
  LoopbackServer misnamed{[](httplib::Server& s) { routeSecure(s); }, &otherCA};
  LoopbackProxy proxy{proxyPage, secure.port};
  std::mutex proxyMu;
  size_t proxyLinesTaken = 0;  // under proxyMu
  CuttingServer cutting;
  int refused = freeLoopbackPort();

  Servers() { plainPort = plain.port; }

  // /together/<name>/<n> answers "met" once n requests of that name have arrived, or "alone"
  // when it waited 3 s for them: exchanges that a client runs one after the other never meet.
  void routeTogether(httplib::Server& s) {
    s.Get(R"((?:https://[^/]+)?/together/([^/]+)/(\d+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(togetherMu);
            const std::string name = req.matches[1];
            const int wanted = std::stoi(req.matches[2]);
            ++arrived[name];
            togetherArrived.notify_all();
            bool met = togetherArrived.wait_for(lock, std::chrono::seconds(3),
                                                [&] { return arrived[name] >= wanted; });
            res.set_content(met ? "met" : "alone", "text/plain");
          });
  }

  void routePlain(httplib::Server& s) {
    routeTogether(s);
    routeRedirectChain(s, plainPort, records);
    routeOddRedirects(s);
    routeBodies(s, records);
    s.Get("/world", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(describe(), "text/plain");
    });
    // The handshakes the secure server completed so far, and how many of them resumed a session.
    s.Get("/tls", [this](const httplib::Request&, httplib::Response& res) {
      SSL_CTX* tls = dynamic_cast<httplib::SSLServer&>(*secure.server).ssl_context();
      res.set_content(std::to_string(SSL_CTX_sess_accept_good(tls)) + "\n" +
                          std::to_string(SSL_CTX_sess_hits(tls)) + "\n",
                      "text/plain");
    });
    s.Get("/records/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string text;
      for (const std::string& line : take(req.matches[1])) text += line + "\n";
      res.set_content(text, "text/plain");
    });
    // The client's end of the connection the request came on.
    auto peer = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    };
    s.Get("/peer", peer);
    s.Post("/peer", peer);
    // A host that asks for a pause, recording each request.
    s.Get("/busy", [this](const httplib::Request& req, httplib::Response& res) {
      records.add("busy", req.target);
      res.status = 429;
      res.set_header("Retry-After", "2");
      res.set_content("slow down", "text/plain");
    });
    // Every other page answers with its request target as it arrived.
    s.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.target, "text/plain");
    });
  }

  // Each path also in absolute form ("https://host:port/path"), which servers must accept and
  // which Wine's WinHTTP sends inside a proxy's tunnel.
  static void routeSecure(httplib::Server& s) {
    const std::string absolute = "(?:https://[^/]+)?";
    s.Get(absolute + "/secret", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secret page", "text/html");
    });
    s.Get(absolute + "/peer", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    s.Get(absolute + "/tunnelled", [](const httplib::Request& req, httplib::Response& res) {
      // The Host header shows the name the client asked for, although the tunnel ends at
      // 127.0.0.1.
      res.set_content("tunnelled to " + req.get_header_value("Host"), "text/html");
    });
    s.Get(absolute + "/secure-side", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure side", "text/html");
    });
  }

  std::vector<std::string> take(const std::string& name) {
    if (name != "proxy") return records.take(name);
    // Held from the snapshot to the update of the count. Otherwise two calls could return the same
    // lines, or an older, shorter snapshot could be indexed past its end.
    std::lock_guard lock(proxyMu);
    std::vector<std::string> lines = proxy.requestLines();
    // The proxy keeps its full list, so the part already taken is skipped: with 5 lines and 3
    // taken, the last 2 are returned and the count becomes 5.
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(proxyLinesTaken), lines.end());
    proxyLinesTaken = lines.size();
    return fresh;
  }

  std::string describe() const {
    auto line = [](const std::string& name, const std::string& value) {
      return name + " " + value + "\n";
    };
    return line("plain", std::to_string(plain.port)) + line("secure", std::to_string(secure.port)) +
           line("misnamed", std::to_string(misnamed.port)) +
           line("proxy", std::to_string(proxy.port)) +
           line("cutting", std::to_string(cutting.port)) +
           line("refused", std::to_string(refused)) + line("ca", ca.caFile) +
           line("other-ca", otherCA.caFile);
  }
};

ClientWorld::ClientWorld() : servers(std::make_unique<Servers>()) {}

// Defined here, where `Servers` is a complete type, because `unique_ptr` needs that to delete it.
ClientWorld::~ClientWorld() = default;

int ClientWorld::port() const { return servers->plain.port; }

}  // namespace tarnwick::testing

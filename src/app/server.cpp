#include "app/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/page.h"
#include "checking/endpoints.h"
#include "exports/endpoints.h"
#include "history/endpoints.h"
#include "index/endpoints.h"
#include "store/endpoints.h"
#include "store/url.h"
#include "submission/endpoints.h"

namespace tarnwick {

const std::vector<Route>& routeTable() {
  static const std::vector<Route> routes = {
      {"/", servePage},
      {"/api/state", handleState},
      {"/api/add", handleAdd},
      {"/api/check", handleCheck},
      {"/api/ping-one", handlePingOne},
      {"/api/checkindex", handleCheckIndex},
      {"/api/checkindex-history", handleCheckIndexHistory},
      {"/api/archive", handleArchive},
      {"/api/restore", handleRestore},
      {"/api/delete-history", handleDeleteHistory},
      {"/api/delete-queue", handleDeleteQueue},
      {"/api/export-indexed", handleExportIndexed},
      {"/api/export-report", handleExportReport},
      {"/api/export-group", handleExportGroup},
      {"/api/rss", handleRSS},
      {"/api/hub", handleHub},
      {"/api/show-window", handleShowWindow},
  };
  return routes;
}

void servePage(App&, const Request& req, Response& res) {
  if (req.path != "/") {
    writeNotFound(res);
    return;
  }
  res.status = 200;
  res.contentType = "text/html; charset=utf-8";
  res.body = std::string(embeddedPage());
}

void handleShowWindow(App& app, const Request&, Response& res) {
  bool hasWindow = app.raiseWindow && app.raiseWindow();
  writeJSON(res, AnswerMap{{"window", hasWindow}});
}

bool guardRequest(const Request& req, int port, Response& res) {
  std::string portText = std::to_string(port);
  auto header = [&](const char* name) -> const std::string* {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? nullptr : &it->second;
  };
  bool allowed = true;
  if (const std::string* host = header("host")) {
    std::string h = toLowerASCII(*host);
    allowed = h == "127.0.0.1:" + portText || h == "localhost:" + portText;
  }
  if (const std::string* origin = header("origin")) {
    std::string o = toLowerASCII(*origin);
    allowed = allowed && (o == "http://127.0.0.1:" + portText || o == "http://localhost:" + portText);
  }
  if (const std::string* site = header("sec-fetch-site")) {
    allowed = allowed && toLowerASCII(*site) != "cross-site";
  }
  if (allowed) return true;
  res.status = 403;
  res.contentType = "text/plain; charset=utf-8";
  res.body = "403 forbidden: Tarnwick answers only its own page\n";
  return false;
}

void dispatch(App& app, const Request& req, int port, Response& res) {
  if (!guardRequest(req, port, res)) return;
  for (const Route& route : routeTable()) {
    if (route.path == req.path) {
      route.handler(app, req, res);
      return;
    }
  }
  servePage(app, req, res);
}

int startPortFromEnv() {
  const int defaultPort = 8797;
  const char* value = std::getenv("TARNWICK_PORT");
  if (!value || !*value) return defaultPort;
  std::string_view digits = value;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || value[0] == '-') return defaultPort;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return defaultPort;
    port = port * 10 + (c - '0');
    if (port > 65535) return defaultPort;
  }
  // Port 0 would have the system pick any free port, which the page could not be told of.
  return port == 0 ? defaultPort : port;
}

int listenLoopback(int port) {
  if (port < 1 || port > 65535) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR only: with SO_REUSEPORT a second copy could share the port.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Listener findFreePort(int first) {
  for (int port = first; port < first + 20; ++port) {
    int fd = listenLoopback(port);
    if (fd < 0) continue;
    // The port as bound, which the page address and the request guard must name.
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(fd);
      continue;
    }
    return {fd, ntohs(address.sin_port)};
  }
  return {};
}

// --- HTTP/1.1 connection handling

namespace {

constexpr size_t maxHeaderBytes = 64 * 1024;

struct Connection {
  int fd;
  std::string buffer;  // bytes read but not yet used

  // Reads more bytes into the buffer; false at end of stream or error.
  bool fill() {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  bool readLine(std::string& line, size_t limit) {
    for (;;) {
      size_t end = buffer.find("\r\n");
      if (end != std::string::npos) {
        line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return true;
      }
      if (buffer.size() > limit || !fill()) return false;
    }
  }

  // Reads `count` bytes, keeping at most `keep` of them in `out`.
  bool readBytes(size_t count, std::string& out, size_t keep) {
    while (count > 0) {
      if (buffer.empty() && !fill()) return false;
      size_t take = std::min(count, buffer.size());
      if (out.size() < keep) out.append(buffer, 0, std::min(take, keep - out.size()));
      buffer.erase(0, take);
      count -= take;
    }
    return true;
  }

  bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

std::string percentDecodePath(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      out += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 431: return "Request Header Fields Too Large";
    default: return "Status";
  }
}

bool sendResponse(Connection& conn, const Response& res, bool headOnly, bool keepAlive) {
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
  head += "Content-Type: " + res.contentType + "\r\n";
  for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  if (headOnly) return conn.writeAll(head);
  return conn.writeAll(head + res.body);
}

void sendError(Connection& conn, int status) {
  Response res;
  res.status = status;
  res.body = std::to_string(status) + " " + reasonPhrase(status) + "\n";
  sendResponse(conn, res, false, false);
}

// Reads the request head and body; false when the connection should close.
bool readRequest(Connection& conn, Request& req, bool& keepAlive) {
  std::string line;
  do {  // tolerate blank lines between requests
    if (!conn.readLine(line, maxHeaderBytes)) {
      if (conn.buffer.size() > maxHeaderBytes) sendError(conn, 431);
      return false;
    }
  } while (line.empty());

  size_t firstSpace = line.find(' ');
  size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string::npos || lastSpace == firstSpace) {
    sendError(conn, 400);
    return false;
  }
  req.method = line.substr(0, firstSpace);
  std::string target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  std::string version = line.substr(lastSpace + 1);
  if (version.rfind("HTTP/1.", 0) != 0) {
    sendError(conn, 400);
    return false;
  }
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  size_t question = target.find('?');
  req.path = percentDecodePath(target.substr(0, question));
  req.query = question == std::string::npos ? "" : target.substr(question + 1);

  size_t headerBytes = 0;
  for (;;) {
    if (!conn.readLine(line, maxHeaderBytes)) return false;
    if (line.empty()) break;
    headerBytes += line.size();
    if (headerBytes > maxHeaderBytes) {
      sendError(conn, 431);
      return false;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = toLowerASCII(line.substr(0, colon));
    std::string value = trimSpace(line.substr(colon + 1));
    auto [it, inserted] = req.headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;
  }

  auto header = [&](const char* name) {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? std::string() : toLowerASCII(it->second);
  };
  std::string connection = header("connection");
  keepAlive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                    : connection.find("keep-alive") != std::string::npos;
  if (header("expect") == "100-continue") conn.writeAll("HTTP/1.1 100 Continue\r\n\r\n");

  // Bodies are kept up to one byte past the limit, so that an oversized one is seen as such.
  const size_t keep = maxBodyBytes + 1;
  if (header("transfer-encoding").find("chunked") != std::string::npos) {
    for (;;) {
      if (!conn.readLine(line, maxHeaderBytes)) return false;
      size_t size = std::strtoull(line.c_str(), nullptr, 16);
      if (size == 0) {
        while (conn.readLine(line, maxHeaderBytes) && !line.empty()) {
        }
        break;
      }
      if (!conn.readBytes(size, req.body, keep) || !conn.readLine(line, maxHeaderBytes)) return false;
    }
  } else if (std::string length = header("content-length"); !length.empty()) {
    char* end = nullptr;
    unsigned long long size = std::strtoull(length.c_str(), &end, 10);
    if (*end != '\0') {
      sendError(conn, 400);
      return false;
    }
    if (!conn.readBytes(size, req.body, keep)) return false;
  }
  return true;
}

void serveConnection(App& app, int fd, int port) {
  Connection conn{fd, {}};
  for (;;) {
    Request req;
    bool keepAlive = false;
    if (!readRequest(conn, req, keepAlive)) break;
    Response res;
    dispatch(app, req, port, res);
    if (!sendResponse(conn, res, req.method == "HEAD", keepAlive) || !keepAlive) break;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

void serveForever(App& app, Listener listener) {
  for (;;) {
    int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS || errno == ENOMEM) {
        if (errno != EINTR && errno != ECONNABORTED) ::poll(nullptr, 0, 50);
        continue;
      }
      return;
    }
    std::thread(serveConnection, std::ref(app), fd, listener.port).detach();
  }
}

}  // namespace tarnwick

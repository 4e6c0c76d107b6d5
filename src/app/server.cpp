#include "app/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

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
    allowed =
        allowed && (o == "http://127.0.0.1:" + portText || o == "http://localhost:" + portText);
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

}  // namespace tarnwick

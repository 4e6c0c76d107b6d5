// The request guard: only the program's own page, and clients that send no browser headers,
// get past it. Any other web page the user has open can reach 127.0.0.1 too, by a rebound DNS
// name (a foreign Host) or a cross-site request (a foreign Origin, Sec-Fetch-Site).
#include <gtest/gtest.h>

#include "app/routes.h"

namespace tarnwick {
namespace {

const int port = 8765;

TEST(GuardRequest, LetsThroughOnlyTheOwnPagesHostAndOrigin) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;  // names in lower case, as the server hands them
    bool allowed;
  };
  const Case cases[] = {
      {"no browser headers (command-line clients, downloads)", {}, true},
      {"own page by address",
       {{"host", "127.0.0.1:8765"}, {"origin", "http://127.0.0.1:8765"}},
       true},
      {"own page by name", {{"host", "localhost:8765"}, {"origin", "http://localhost:8765"}}, true},
      {"name and address mixed",
       {{"host", "localhost:8765"}, {"origin", "http://127.0.0.1:8765"}},
       true},
      {"letter case of host and origin",
       {{"host", "LocalHost:8765"}, {"origin", "HTTP://LOCALHOST:8765"}},
       true},
      {"same-origin fetch", {{"host", "127.0.0.1:8765"}, {"sec-fetch-site", "same-origin"}}, true},
      {"typed into the address bar", {{"sec-fetch-site", "none"}}, true},
      {"same-site fetch", {{"sec-fetch-site", "same-site"}}, true},

      {"rebound name", {{"host", "evil.example:8765"}}, false},
      {"another port", {{"host", "127.0.0.1:8766"}}, false},
      {"no port", {{"host", "127.0.0.1"}}, false},
      {"empty host", {{"host", ""}}, false},
      {"IPv6 loopback", {{"host", "[::1]:8765"}}, false},
      {"name with a final dot", {{"host", "localhost.:8765"}}, false},
      {"host with spaces", {{"host", " 127.0.0.1:8765"}}, false},
      {"foreign origin", {{"host", "127.0.0.1:8765"}, {"origin", "http://evil.example"}}, false},
      {"opaque origin", {{"origin", "null"}}, false},
      {"origin over https", {{"origin", "https://127.0.0.1:8765"}}, false},
      {"origin of another port", {{"origin", "http://localhost:8766"}}, false},
      {"origin with a path", {{"origin", "http://127.0.0.1:8765/"}}, false},
      {"origin whose name only starts like ours",
       {{"origin", "http://127.0.0.1:8765.evil.example"}},
       false},
      {"good origin, rebound host",
       {{"host", "evil.example:8765"}, {"origin", "http://127.0.0.1:8765"}},
       false},
      {"cross-site fetch", {{"host", "127.0.0.1:8765"}, {"sec-fetch-site", "cross-site"}}, false},
      {"cross-site in capitals", {{"sec-fetch-site", "Cross-Site"}}, false},
      {"cross-site with our own origin",
       {{"host", "127.0.0.1:8765"},
        {"origin", "http://127.0.0.1:8765"},
        {"sec-fetch-site", "cross-site"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.method = "POST";
    request.path = "/api/delete-queue";
    request.headers = c.headers;
    Response res;
    EXPECT_EQ(guardRequest(request, port, res), c.allowed);
    if (c.allowed) {
      // Untouched, for the route's handler to fill.
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.body, "");
      EXPECT_TRUE(res.headers.empty());
    } else {
      EXPECT_EQ(res.status, 403);
      EXPECT_EQ(res.contentType, "text/plain; charset=utf-8");
      EXPECT_EQ(res.body, "403 forbidden: Tarnwick answers only its own page\n");
    }
  }
}

// A refused request never reaches a handler: dispatch answers with the guard's 403 alone.
TEST(GuardRequest, DispatchRefusesBeforeAnyRouteRuns) {
  App app;
  bool raised = false;
  app.raiseWindow = [&] {
    raised = true;
    return true;
  };
  Request request;
  request.method = "POST";
  request.path = "/api/show-window";
  request.headers = {{"host", "evil.example:8765"}};
  Response refused;
  dispatch(app, request, port, refused);
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(raised);

  request.headers = {{"host", "127.0.0.1:8765"}};
  Response answered;
  dispatch(app, request, port, answered);
  EXPECT_EQ(answered.status, 200);
  EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace tarnwick

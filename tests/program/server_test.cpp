/*
 * Checks the server mostly from the outside: a test starts its own instance of the built program,
 * sends requests over loopback and compares status, headers and often the exact body bytes. One
 * test instead calls the port search directly in the test process. Where framing or connection
 * reuse matters, raw bytes are sent with two requests in one write, so the second answer shows
 * where the first one ended. The port tests first look for a run of free ports, then occupy some
 * of them before the search starts.
 */
#include "app/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "app/routes.h"
#include "core/os.h"
#include "raw_socket.h"
#include "running_binary.h"

extern char** environ;

namespace tarnwick::testing {
namespace {

// Compared as text, so key order, spacing and the closing newline all count.
const std::string emptyState = "{\"batches\":[],\"history\":[],\"links\":[]}\n";

// Holds ports first..first+count-1 busy for as long as it lives.
struct BusyPorts {
  // Owned listening sockets; a port stays busy only while its descriptor is open.
  std::vector<int> fds;
  BusyPorts(int first, int count) {
    for (int port = first; port < first + count; ++port) {
      int fd = listenOnLoopback(port);
      if (fd < 0) throw std::runtime_error("port already taken: " + std::to_string(port));
      fds.push_back(fd);
    }
  }
  ~BusyPorts() {
    for (int fd : fds) ::close(fd);
  }
};

// A run of `count` consecutive ports that are all free right now.
int freePortRun(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Starts fall in 20000..49999, and the process id spreads out test processes running side by
    // side. With pid 1000, the first attempt gives 20000 + 131000 % 30000 = 31000 and the second
    // 31977.
    int first = 20000 + (::getpid() * 131 + attempt * 977) % 30000;
    bool allFree = true;
    for (int port = first; port < first + count && allFree; ++port) {
      int fd = listenOnLoopback(port);
      allFree = fd >= 0;
      if (fd >= 0) ::close(fd);
    }
    if (allFree) return first;
  }
  throw std::runtime_error("no run of free ports");
}

TEST(PortSearch, ReportsThePortItBound) {
  int first = freePortRun(2);
  {
    // Only the first of the two ports is held, so a search from there has to step over it and land
    // on the second.
    BusyPorts busy(first, 1);
    Listener listener = findFreePort(first);
    ASSERT_GE(listener.fd, 0);
    EXPECT_EQ(listener.port, first + 1);
    ::close(listener.fd);
  }
  // Ports outside 1..65535 are never listened on, so the system never picks one for us.
  for (int port : {0, -1, 65536}) EXPECT_EQ(listenOnLoopback(port), -1) << port;
}

TEST(Server, FreshStartAnswersEmptyState) {
  RunningBinary tw;
  HttpAnswer answer = tw.get("/api/state");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json");
  EXPECT_EQ(answer.body, emptyState);
}

TEST(Server, RoutesByExactPathForEveryMethod) {
  RunningBinary tw;
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;  // exact, or "" to check the page
  } cases[] = {
      {"GET", "/api/state", 200, emptyState.c_str()},
      {"POST", "/api/state", 200, emptyState.c_str()},
      {"PROPFIND", "/api/state", 200, emptyState.c_str()},
      {"GET", "/api/state?x=1", 200, emptyState.c_str()},
      {"GET", "/api/state/", 404, "404 page not found\n"},
      {"GET", "/index.html", 404, "404 page not found\n"},
      {"DELETE", "/nope", 404, "404 page not found\n"},
      {"GET", "/api/add", 200,
       "{\"added\":0,\"addedIds\":[],\"ok\":true,\"skippedDuplicatesOrInvalid\":0}\n"},
      {"GET", "/", 200, ""},
      {"GET", "/?from=window", 200, ""},
  };
  for (const Case& c : cases) {
    // The body is empty even for /api/add, which therefore adds nothing, and the rows can share
    // one instance without changing the state they compare.
    HttpAnswer answer = tw.request(c.method, c.path, "");
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    if (*c.body) {
      EXPECT_EQ(answer.body, c.body) << c.method << " " << c.path;
    } else {
      EXPECT_EQ(answer.contentType, "text/html; charset=utf-8");
      EXPECT_NE(answer.body.find("<title>Tarnwick by Velmora</title>"), std::string::npos);
    }
    if (c.status == 404) EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
  }
}

// The state answer goes out compressed when the request allows gzip, and reads back as the
// plain answer; a request that refuses gzip, or names no coding, gets the plain bytes. The state
// is larger than one part of what the server writes at a time, and the connection serves the
// next request after it. Raw exchanges: the test client would decompress on its own.
TEST(Server, CompressesTheStateAnswerWhenTheClientAcceptsGzip) {
  RunningBinary tw;
  std::string urls;
  for (int i = 0; i < 700; ++i) urls += "https://site" + std::to_string(i) + ".example/page\n";
  ASSERT_EQ(tw.post("/api/add", orderedJson{{"text", urls}}.dump()).status, 200);
  std::string plain = tw.get("/api/state").body;
  // These two checks secure the premise: all 700 links were stored, and the plain answer exceeds
  // 131072 bytes, about 187 per link.
  ASSERT_EQ(orderedJson::parse(plain)["links"].size(), 700u);
  ASSERT_GT(plain.size(), 128u * 1024);

  std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(tw.port);
  // The empty entry leaves out the Accept-Encoding header altogether, which differs from sending
  // it with q=0.
  for (const char* acceptEncoding : {"gzip, deflate, br", "gzip;q=0", ""}) {
    std::string out = rawExchange(
        tw.port, "GET /api/state HTTP/1.1" + host +
                     (*acceptEncoding ? "\r\nAccept-Encoding: " : "") + acceptEncoding +
                     "\r\n\r\nGET /api/nothing HTTP/1.1" + host + "\r\nConnection: close\r\n\r\n");
    size_t headEnd = out.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << out;
    // Keeps the line break after the last header, so a search for a whole header line between two
    // breaks also matches the last one.
    std::string head = out.substr(0, headEnd + 2);
    size_t lengthAt = head.find("\r\nContent-Length: ");
    ASSERT_NE(lengthAt, std::string::npos) << head;
    // 18 is the length of the searched text, line break included; stoul stops at the carriage
    // return after the digits.
    size_t length = std::stoul(head.substr(lengthAt + 18));
    ASSERT_LE(headEnd + 4 + length, out.size()) << head;
    std::string body = out.substr(headEnd + 4, length);
    // The second answer must start right after the announced length, so a wrong Content-Length or
    // stray bytes would fail here.
    EXPECT_TRUE(out.substr(headEnd + 4 + length).starts_with("HTTP/1.1 404")) << acceptEncoding;
    EXPECT_NE(head.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos) << head;
    bool compressed = head.find("\r\nContent-Encoding: gzip\r\n") != std::string::npos;
    EXPECT_EQ(compressed, acceptEncoding == std::string("gzip, deflate, br")) << acceptEncoding;
    if (compressed) {
      EXPECT_LT(body.size(), plain.size() / 4);
      EXPECT_EQ(gunzipText(body), plain);
    } else {
      EXPECT_EQ(body, plain) << acceptEncoding;
    }
  }
}

TEST(Server, ReadsChunkedBodiesAndKeepsConnectionsAlive) {
  RunningBinary tw;
  std::string body = R"({"text":"example.com/chunked"})";
  char size[16];
  // A chunk's size is written in hexadecimal: this 30-byte body is announced as 1e.
  std::snprintf(size, sizeof size, "%zx", body.size());
  // The zero-size chunk ends the first body. Any of its bytes left unread would be taken for the
  // start of the GET that follows.
  std::string out = rawExchange(
      tw.port, "POST /api/add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(tw.port) +
                   "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body +
                   "\r\n0\r\n\r\nGET /api/nothing HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out.find("\"added\":1"), std::string::npos) << out;
  EXPECT_NE(out.find("HTTP/1.1 404"), std::string::npos) << out;  // second request, same connection
}

TEST(Server, ServesEveryConnectionOnItsOwnThread) {
  RunningBinary tw;
  // A client that never finishes its request must not hold up anyone else.
  int stalled = connectLoopback(tw.port);
  ASSERT_GE(stalled, 0);
  ::send(stalled, "POST /api/add HTTP/1.1\r\nContent-Length: 100\r\n\r\n{", 49, MSG_NOSIGNAL);
  // The stalled socket is still open here, with most of its promised 100 bytes unsent, so a server
  // handling one connection at a time would not answer.
  EXPECT_EQ(tw.get("/api/state").body, emptyState);
  ::close(stalled);
}

TEST(Server, GuardRefusesForeignPagesAndChangesNothing) {
  RunningBinary tw;
  std::string port = std::to_string(tw.port);
  std::string add = R"({"text":"example.com/guarded"})";
  struct Case {
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {{{"Host", "evil.example:" + port}}, 403},
      {{{"Host", "127.0.0.1:1"}}, 403},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://127.0.0.1:" + port + ".evil.example"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}, 200},
      {{{"Origin", "http://127.0.0.1:" + port}, {"Sec-Fetch-Site", "same-origin"}}, 200},
  };
  int added = 0;
  for (const Case& c : cases) {
    HttpAnswer answer = tw.request("POST", "/api/add", add, c.headers);
    EXPECT_EQ(answer.status, c.status)
        << c.headers.begin()->first << ": " << c.headers.begin()->second;
    if (answer.status == 200) ++added;
    // Gives the next accepted request a new link. The first case sends "guarded", the following
    // ones "guarded0" until one is accepted, and the last "guarded1", so the two accepted requests
    // leave two links.
    add = R"({"text":"example.com/guarded)" + std::to_string(added) + "\"}";
  }
  orderedJson state = orderedJson::parse(tw.get("/api/state").body);
  EXPECT_EQ(state["links"].size(), 2u);
}

TEST(Server, PortSearchSkipsBusyPorts) {
  int first = freePortRun(4);  // two held busy, one for each copy
  BusyPorts busy(first, 2);
  // With first = 31000, ports 31000 and 31001 are held, this copy takes 31002, and the second,
  // starting its search at 31002, ends on 31003.
  RunningBinary tw({{"TARNWICK_PORT", std::to_string(first)}}, "", first + 2);
  EXPECT_EQ(tw.get("/api/state").status, 200);

  // A second copy goes on to the next port; the first keeps its own.
  RunningBinary second({{"TARNWICK_PORT", std::to_string(first + 2)}}, "", first + 3);
  EXPECT_EQ(second.get("/api/state").status, 200);
}

TEST(Server, NoFreePortEndsWithTheStartupMessage) {
  // The outcome depends on the search giving up within these 20 ports; a longer one could find a
  // free port beyond them.
  int first = freePortRun(20);
  BusyPorts busy(first, 20);
  TempDir dir;
  // The child gets these variables and none of the test's own, which keeps its data and home in
  // the temporary directory.
  std::string env[] = {"TARNWICK_PORT=" + std::to_string(first), "TARNWICK_DATA_DIR=" + dir.path,
                       "TARNWICK_NO_BROWSER=1", "HOME=" + dir.path, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  // The pointers lead into the strings of env, which must stay alive and unchanged until the
  // spawn; the null entry ends the list.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string errPath = dir.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard error to a file that can be read once it has exited.
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0644);
  std::string binary = TARNWICK_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, so any other result ends the wait. On a
  // timeout the child is killed and reaped before the test fails, leaving no process behind.
  if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; })) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "still running with every port busy";
  }
  ASSERT_TRUE(WIFEXITED(status));
  // Finding no port still counts as an orderly exit with code 0; only the message tells it apart.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string message =
      "Tarnwick could not find a free local port. Please close other copies of the tool and try "
      "again.";
  EXPECT_NE(readFile(errPath).find(message), std::string::npos) << readFile(errPath);
}

}  // namespace
}  // namespace tarnwick::testing

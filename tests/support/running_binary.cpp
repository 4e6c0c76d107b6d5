/*
 * Runs the real program against a private folder and port and talks to it over HTTP. The
 * constructor seeds the data file, settles the port, spawns the process and polls /api/state until
 * it answers 200, so a constructed object is ready for requests. Calls made through the object end
 * in httpRequest, which uses a new client each time and reports a failed exchange as status 0.
 */
#include "running_binary.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tarnwick::testing {

// The port field stays zero, so bind lets the system pick an unused port and getsockname reads
// back which one. The socket is closed again to leave the number to the program under test.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

RunningBinary::RunningBinary(const std::map<std::string, std::string>& extraEnv,
                             const std::string& dataFile, int expectPort) {
  if (!dataFile.empty()) writeFile(dir.file("tarnwick_data.json"), dataFile);
  port = expectPort ? expectPort : freeLoopbackPort();
  stderrPath = dir.file("stderr.txt");

  // The program writes a desktop launcher on its first run: keep it inside the test's HOME.
  EnvironmentChanges env = {
      {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DESKTOP_DIR", std::nullopt},
      {"TARNWICK_DATA_DIR", dir.path},   {"TARNWICK_PORT", std::to_string(port)},
      {"TARNWICK_NO_BROWSER", "1"},      {"HOME", dir.path}};
  // Assignment lets a test replace the defaults above, even HOME. A test that overrides
  // TARNWICK_PORT must pass the same number as expectPort, because the polling below asks on
  // `port`.
  for (const auto& [key, value] : extraEnv) env[key] = value;
  program.emplace(TARNWICK_BINARY, env, stderrPath);
  pid = program->pid;

  // During startup a refused connection gives status 0, which counts as "not yet".
  if (waitUntil([&] { return get("/api/state").status == 200; })) return;
  stop();
  throw std::runtime_error("tarnwick did not answer on port " + std::to_string(port));
}

RunningBinary::~RunningBinary() { stop(); }

void RunningBinary::stop() {
  // Destroying the StartedProgram kills and reaps the process; on an empty optional this does
  // nothing, so stop may be called repeatedly.
  program.reset();
  pid = -1;
}

HttpAnswer RunningBinary::get(const std::string& path) const { return request("GET", path, ""); }

HttpAnswer RunningBinary::post(const std::string& path, const std::string& body) const {
  return request("POST", path, body);
}

HttpAnswer RunningBinary::request(const std::string& method, const std::string& path,
                                  const std::string& body,
                                  const std::map<std::string, std::string>& headers) const {
  return httpRequest(port, method, path, body, headers);
}

HttpAnswer httpRequest(int port, const std::string& method, const std::string& path,
                       const std::string& body, const std::map<std::string, std::string>& headers) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(300, 0);
  httplib::Headers sent;
  for (const auto& [name, value] : headers) sent.emplace(name, value);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = sent;
  req.body = body;
  if (!body.empty() && !req.has_header("Content-Type"))
    req.set_header("Content-Type", "application/json");
  HttpAnswer answer;
  auto result = client.send(req);
  if (!result) return answer;
  answer.status = result->status;
  for (const auto& [name, value] : result->headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[lower] = value;
  }
  // Indexing adds an empty "content-type" entry when the server sent none.
  answer.contentType = answer.headers["content-type"];
  answer.body = result->body;
  return answer;
}

}  // namespace tarnwick::testing

#include "running_binary.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick::testing {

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

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  // The program writes a desktop launcher on its first run: keep it inside the test's HOME.
  env.erase("XDG_CONFIG_HOME");
  env.erase("XDG_DESKTOP_DIR");
  env["TARNWICK_DATA_DIR"] = dir.path;
  env["TARNWICK_PORT"] = std::to_string(port);
  env["TARNWICK_NO_BROWSER"] = "1";
  env["HOME"] = dir.path;
  for (const auto& [key, value] : extraEnv) env[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string binary = TARNWICK_BINARY;
  char* argv[] = {binary.data(), nullptr};
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + binary);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (get("/api/state").status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  throw std::runtime_error("tarnwick did not answer on port " + std::to_string(port));
}

RunningBinary::~RunningBinary() { stop(); }

void RunningBinary::stop() {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

HttpAnswer RunningBinary::get(const std::string& path) const { return request("GET", path, ""); }

HttpAnswer RunningBinary::post(const std::string& path, const std::string& body) const {
  return request("POST", path, body);
}

HttpAnswer RunningBinary::request(const std::string& method, const std::string& path,
                                  const std::string& body,
                                  const std::map<std::string, std::string>& headers) const {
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
  answer.contentType = answer.headers["content-type"];
  answer.body = result->body;
  return answer;
}

}  // namespace tarnwick::testing

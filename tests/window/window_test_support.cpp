/*
 * Looks at a running program from outside, over HTTP and through /proc. The state helpers share
 * one request with short timeouts and turn a missing answer into 0 or an empty string, so a test
 * can poll while the program starts. The process helpers read links under /proc, and the search by
 * executable is built on them.
 */
#include "window_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace tarnwick::testing {

namespace {

httplib::Result getState(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(5, 0);
  return client.Get("/api/state");
}

}  // namespace

int stateStatus(int port) {
  auto result = getState(port);
  return result ? result->status : 0;
}

std::string stateText(int port) {
  auto result = getState(port);
  return result ? result->body : "";
}

namespace {

std::string readLink(const std::string& path) {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the text is cut by the returned length; a failure gives
  // -1 and becomes an empty string.
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

}  // namespace

std::string processExe(pid_t pid) { return readLink("/proc/" + std::to_string(pid) + "/exe"); }

std::string processCwd(pid_t pid) { return readLink("/proc/" + std::to_string(pid) + "/cwd"); }

pid_t processRunning(const std::string& exePath) {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries of /proc that are not processes: "self" stops strtol at its first letter,
    // while "1234" is read to its end.
    if (*end != '\0' || pid <= 0) continue;
    if (processExe(static_cast<pid_t>(pid)) == exePath) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  closedir(proc);
  return found;
}

void writeScript(const std::string& path, const std::string& body) {
  writeFile(path, body);
  ::chmod(path.c_str(), 0755);
}

}  // namespace tarnwick::testing

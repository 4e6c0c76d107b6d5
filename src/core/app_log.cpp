#include "core/app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace tarnwick {

std::string appLogPath(const App& app) {
  std::string folder = dataFolder(app);
  if (folder.empty()) return "app.log";
  return folder.back() == '/' ? folder + "app.log" : folder + "/app.log";
}

void logApp(const App& app, const std::string& message) {
  int fd = ::open(appLogPath(app).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // One write call, so lines from different threads never interleave.
  std::string line = std::string(stamp) + "  " + message + "\n";
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void debugLog(const App& app, const std::string& message) { logApp(app, message); }

}  // namespace tarnwick

#include "core/app_log.h"

#include "core/os.h"

namespace tarnwick {

std::string appLogPath(const App& app) {
  std::string folder = dataFolder(app);
  if (folder.empty()) return "app.log";
  return folder.back() == '/' ? folder + "app.log" : folder + "/app.log";
}

void logApp(const App& app, const std::string& message) {
  // A log line that cannot be written is dropped: there is nowhere else to tell it.
  (void)appendToFile(appLogPath(app), localTimeText("%Y-%m-%d %H:%M:%S") + "  " + message + "\n");
}

}  // namespace tarnwick

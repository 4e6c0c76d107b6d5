// A program started by a test with an environment of the test's choosing.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The environment of this process with `changes` applied; an empty optional removes the name.
// DISPLAY and WAYLAND_DISPLAY are always removed: no window can be made. So is
// DBUS_SESSION_BUS_ADDRESS: no notification reaches the desktop of whoever runs the tests.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A program started by a test and killed by the destructor unless it has ended.
struct StartedProgram {
  pid_t pid = -1;
  StartedProgram(const std::string& binary, const EnvironmentChanges& changes,
                 const std::string& stderrPath, const std::vector<std::string>& arguments = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  void stop();
  // True once the program has ended (then `pid` is -1).
  bool hasEnded();
};

}  // namespace tarnwick::testing

// Helpers for the window host's tests: the real program started from any path with an
// environment of the test's choosing, and what it runs and answers.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "started_program.h"

namespace tarnwick::testing {

// Status of GET /api/state on 127.0.0.1:port, 0 when nothing answers.
int stateStatus(int port);
// Its body, "" when nothing answers.
std::string stateText(int port);

// The process whose executable is `exePath`, or -1.
pid_t processRunning(const std::string& exePath);

// What /proc says of a process: its executable and its working folder.
std::string processExe(pid_t pid);
std::string processCwd(pid_t pid);

// Writes an executable shell script.
void writeScript(const std::string& path, const std::string& body);

}  // namespace tarnwick::testing

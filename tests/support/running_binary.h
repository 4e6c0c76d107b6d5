// The real tarnwick binary started for a test: its own data folder and port, TARNWICK_NO_BROWSER
// set, and no display, so it serves in the background until the test ends.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "started_program.h"
#include "test_support.h"

namespace tarnwick::testing {

struct HttpAnswer {
  int status = 0;  // 0 when no answer came
  std::string contentType;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct RunningBinary {
  TempDir dir;  // holds the data file and app.log
  int port = 0;
  std::optional<StartedProgram> program;
  pid_t pid = -1;
  std::string stderrPath;

  // Starts the binary with `extraEnv` added to the environment (and DISPLAY removed); waits
  // until it answers on `expectPort` (by default a free port it is told to use through
  // TARNWICK_PORT). `dataFile`, when given, is written into the folder first.
  explicit RunningBinary(const std::map<std::string, std::string>& extraEnv = {},
                         const std::string& dataFile = "", int expectPort = 0);
  ~RunningBinary();
  RunningBinary(const RunningBinary&) = delete;
  RunningBinary& operator=(const RunningBinary&) = delete;

  HttpAnswer get(const std::string& path) const;
  HttpAnswer post(const std::string& path, const std::string& body) const;
  HttpAnswer request(const std::string& method, const std::string& path, const std::string& body,
                     const std::map<std::string, std::string>& headers = {}) const;
  std::string dataFileText() const { return readFile(dir.file("tarnwick_data.json")); }
  void stop();
};

// One request to 127.0.0.1:`port` on a connection of its own; status 0 when no answer came.
HttpAnswer httpRequest(int port, const std::string& method, const std::string& path,
                       const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {});

// A port on 127.0.0.1 that nothing listens on right now.
int freeLoopbackPort();

}  // namespace tarnwick::testing

// What the benchmarks share: timing, a generated state, a temporary folder, and the real
// program started headless on a port of its own.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.h"

namespace tarnwick::bench {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start);

template <class Work>
double medianMillis(int rounds, Work work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    work(i);
    times.push_back(millisSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The baseline of every save figure: a durable copy of `bytes` to `path` done the plain way, one
// step after the other (write, fsync, rename over the old file, fsync of the folder).
void durableCopy(const std::string& path, const std::string& bytes);

// A queue of `count` checked links of one list, about 600 bytes each in the data file.
State stateOfLinks(int count);

struct TempFolder {
  std::string path;
  TempFolder();
  ~TempFolder();
};

struct Program {
  pid_t pid = -1;
  int port = 0;
  double answeredMillis = 0;  // from the start to the first answer of GET /api/state
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts `binary` on `folder` (its data folder and home), without a display or a browser,
// with `extra` added to its environment, and returns once it answers GET /api/state; exits
// the benchmark when it never does. The program is killed when the benchmark ends.
Program startProgram(const std::string& binary, const std::string& folder,
                     const Environment& extra = {});
void killProgram(const Program& program);
// Starts `argv` (argv[0] a program found on PATH) with its output sent to /dev/null; killed
// with the benchmark.
pid_t startProcess(const std::vector<std::string>& argv);
// A port on 127.0.0.1 that nothing listens on right now.
int freePort();

// One kept-alive connection to a server on 127.0.0.1, as lean as a load tool's: each request
// goes out in one write and each answer is read into a buffer that is reused, so that the
// figures are the server's rather than the clients'.
class KeptConnection {
 public:
  struct Answer {
    int status = 0;  // 0: the connection failed
    bool gzipped = false;
    std::string_view head;  // the status line and headers, as sent
    std::string_view body;
    // The value of a header, "" when there is none; `name` in lower case.
    std::string header(std::string_view name) const;
  };

  explicit KeptConnection(int port) : port_(port) {}
  ~KeptConnection() { closeSocket(); }
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // One request and its answer, valid until the next exchange. A kept connection the server
  // has closed is tried once more on a new one.
  Answer exchange(const std::string& request);

 private:
  bool connectSocket();
  void closeSocket();
  bool sendAll(std::string_view bytes);
  bool readMore();
  bool readAnswer(Answer& answer);

  int port_;
  int fd_ = -1;
  std::string buffer_;  // grows to the largest answer once, then is reused
  size_t used_ = 0;
};

double percentile(std::vector<double> values, double p);

// The resident memory of a process, in bytes.
double residentBytes(pid_t pid);
// The processor time a process has used so far (user and system), in seconds.
double cpuSeconds(pid_t pid);
// The text of a gzip member, as a browser would read it: at once into a buffer of its final
// size. "" when the bytes are not one whole member.
std::string gunzip(const std::string& member);

}  // namespace tarnwick::bench

// What a small answer costs the server: 50 kept-alive clients asking for a 9 kB state as fast as
// they can, beside a minimal Python server (http.server, a thread per connection) answering the
// same bytes to the same clients in the same run. Then the page's poll of that state when
// nothing changed (?since=<the version it holds>, answered 304).
//
//   server_bench [seconds per figure, 5 by default]
//   BASELINE_BINARY=<an older tarnwick> adds its figures for the state answer.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/os.h"
#include "store/state_codec.h"

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

constexpr int clients = 50;

struct Figures {
  int64_t answers = 0;
  int64_t errors = 0;
  std::vector<double> millis;
  double seconds = 0;
  double serverCPU = 0;
};

// Every client asks `request` again and again for `seconds`; an answer is right when its status
// is `status` and its body has `bodySize` bytes.
Figures runClients(int port, pid_t server, const std::string& request, int status, size_t bodySize,
                   int seconds) {
  Figures figures;
  std::mutex mu;
  double cpuBefore = cpuSeconds(server);
  auto start = Clock::now();
  auto deadline = start + std::chrono::seconds(seconds);
  auto client = [&] {
    KeptConnection connection(port);
    std::vector<double> millis;
    int64_t errors = 0;
    while (Clock::now() < deadline) {
      auto asked = Clock::now();
      KeptConnection::Answer answer = connection.exchange(request);
      millis.push_back(millisSince(asked));
      if (answer.status != status || answer.body.size() != bodySize) ++errors;
    }
    std::lock_guard lock(mu);
    figures.answers += static_cast<int64_t>(millis.size());
    figures.errors += errors;
    figures.millis.insert(figures.millis.end(), millis.begin(), millis.end());
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < clients; ++n) threads.emplace_back(client);
  for (auto& thread : threads) thread.join();
  figures.seconds = millisSince(start) / 1000;
  figures.serverCPU = cpuSeconds(server) - cpuBefore;
  return figures;
}

void print(const char* who, const Figures& f, double baseline) {
  double rate = static_cast<double>(f.answers) / f.seconds;
  std::printf("  %-34s %8.0f answers/s", who, rate);
  if (baseline > 0) {
    std::printf(" = %4.2f x Python (goal >= 2)", rate / baseline);
  } else {
    std::printf("   (baseline)              ");
  }
  std::printf("  p50 %5.2f ms  p99 %5.2f ms  %5.3f ms processor each  errors %lld\n",
              percentile(f.millis, 0.5), percentile(f.millis, 0.99),
              f.serverCPU * 1000 / static_cast<double>(std::max<int64_t>(f.answers, 1)),
              static_cast<long long>(f.errors));
}

// The smallest benchmark state whose answer has at least `bytes` bytes, compressed or plain.
State stateOfAnswerSize(size_t bytes, bool gzipped) {
  for (int links = 1;; links += gzipped ? 8 : 1) {
    State state = stateOfLinks(links);
    StateText text = gatherStateAnswer(state, "");
    if ((gzipped ? text.gzip() : text.join()).size() >= bytes) return state;
  }
}

std::string get(const std::string& path, int port, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
         "\r\n";
}

// Starts the Python baseline answering `body`; returns once it answers.
pid_t startPython(const std::string& folder, const std::string& body, int port) {
  std::string bodyFile = folder + "/answer.bin";
  replaceFileDurably(bodyFile, body);
  pid_t python = startProcess(
      {"python3", BENCH_DIR "/fixed_answer_server.py", std::to_string(port), bodyFile});
  KeptConnection probe(port);
  auto waited = Clock::now();
  while (probe.exchange(get("/", port)).status != 200) {
    if (millisSince(waited) > 20000) {
      std::fprintf(stderr, "the Python server did not answer\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return python;
}

// The program over a state whose answer is 9 kB as asked (plain, or compressed as the page asks
// for it), beside Python answering the same bytes; then, once, the page's poll that finds
// nothing new.
void figuresOf(bool gzipped, int seconds, bool withPoll) {
  std::string accept = gzipped ? "Accept-Encoding: gzip, deflate, br, zstd\r\n" : "";
  TempFolder folder;
  replaceFileDurably(folder.path + "/tarnwick_data.json",
                     encodeStateFile(stateOfAnswerSize(9 * 1024, gzipped)));
  Program program = startProgram(executableFolder() + "/../tarnwick", folder.path);
  KeptConnection probe(program.port);
  KeptConnection::Answer whole = probe.exchange(get("/api/state", program.port, accept));
  std::string body(whole.body);
  std::string version = whole.header("etag");
  version = version.substr(2, version.size() - 3);

  std::printf(
      "%d kept-alive clients as fast as they can, %d s each: GET /api/state of %zu bytes (%s)\n",
      clients, seconds, body.size(), gzipped ? "compressed, as the page asks" : "plain");
  int pythonPort = freePort();
  pid_t python = startPython(folder.path, body, pythonPort);
  Figures baseline =
      runClients(pythonPort, python, get("/api/state", pythonPort), 200, body.size(), seconds);
  double baselineRate = static_cast<double>(baseline.answers) / baseline.seconds;
  print("Python http.server, the same bytes", baseline, 0);
  kill(python, SIGKILL);
  waitpid(python, nullptr, 0);

  Figures state = runClients(program.port, program.pid, get("/api/state", program.port, accept),
                             200, body.size(), seconds);
  print("tarnwick", state, baselineRate);
  if (withPoll) {
    Figures unchanged =
        runClients(program.port, program.pid,
                   get("/api/state?since=" + version, program.port, accept), 304, 0, seconds);
    print("tarnwick ?since=<current>: 304", unchanged, baselineRate);
  }
  killProgram(program);

  if (const char* older = std::getenv("BASELINE_BINARY")) {
    Program old = startProgram(older, folder.path);
    Figures figures = runClients(old.port, old.pid, get("/api/state", old.port, accept), 200,
                                 body.size(), seconds);
    print("BASELINE_BINARY", figures, baselineRate);
    killProgram(old);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::printf("on %ld cores\n", sysconf(_SC_NPROCESSORS_ONLN));
  figuresOf(false, seconds, false);
  figuresOf(true, seconds, true);
}

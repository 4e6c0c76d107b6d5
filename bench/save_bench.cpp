// What a change costs until it is on disk, and how the program answers while changes are saved.
//
// 1. In process: a state of 100,000 links. One add (answered once saved) beside one durable
//    write of the same file and beside one whole save (encoding and write), and the two copies
//    of the state the saver could take under `mu`: the state itself or its encoding.
// 2. The real binary on loopback with a 1 MB data file: 100 clients, half asking for the state
//    and half adding one link each time, for 30 s (10 s with --short). Prints the latencies,
//    the errors, ids handed out twice, and acknowledged links missing from the data file after
//    the program is killed; beside it, one durable write of a 1 MB file.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/os.h"
#include "store/state_codec.h"
#include "store/store.h"

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

State stateOfLinks(int count) {
  State state;
  state.Batches.push_back({1, "Benchmark list"});
  state.NextBatchID = 2;
  for (int i = 0; i < count; ++i) {
    Link l;
    l.ID = state.NextID++;
    l.URL = "https://blog" + std::to_string(i % 997) + ".example/posts/" + std::to_string(i);
    l.Host = "blog" + std::to_string(i % 997) + ".example";
    l.BatchID = 1;
    l.BatchName = "Benchmark list";
    l.TargetURL = "https://target.example/";
    l.Verdict = "not_indexable";
    l.Reasons = std::vector<std::string>{"The page does not link to your website."};
    l.HTTPStatus = 200;
    l.FinalURL = l.URL;
    l.Status = "queued";
    l.IndexStatus = "unknown";
    l.CreatedAt = "2025-03-07 14:05";
    state.Links.push_back(std::move(l));
  }
  return state;
}

struct TempFolder {
  std::string path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "save-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// Times one change to the state: made under `mu`, handed to the saver, answered once saved.
template <class Change>
double timedChange(App& app, Change change) {
  auto start = Clock::now();
  changeThenWaitSaved(app, [&] {
    change();
    saveLocked(app);
  });
  return millisSince(start);
}

void printRatio(const char* what, double millis, double baseline, double goal) {
  std::printf("  %-44s %8.1f ms  = %5.2f x the copy   (goal <= %.1f)\n", what, millis,
              millis / baseline, goal);
}

void inProcessFigures() {
  constexpr int linkCount = 100000;
  constexpr int rounds = 7;
  TempFolder folder;
  App app;
  app.settings.dataDir = folder.path;
  loadState(app);
  app.state = stateOfLinks(linkCount);
  std::string bytes = encodeStateFile(State(stateOfLinks(linkCount)));
  double copy = medianMillis(rounds, [&](int) { replaceFileDurably(app.dataFile, bytes); });

  // The first save encodes every link; later saves only the links that changed.
  double firstSave = timedChange(app, [] {});
  double save = medianMillis(rounds, [&](int i) {
    timedChange(app, [&] { app.state.Links.edit(static_cast<size_t>(i)).PingDetail = "changed"; });
  });
  double add = medianMillis(rounds, [&](int i) {
    addLinks(app, "", "", "https://new" + std::to_string(i) + ".example/");
  });
  std::printf(
      "state of %d links, %.1f MB; baseline: a durable copy of the same bytes (write,\n"
      "fsync, rename, fsync of the folder) %.1f ms = %.1f ms per MB\n",
      linkCount, static_cast<double>(bytes.size()) / 1e6, copy,
      copy / (static_cast<double>(bytes.size()) / 1e6));
  printRatio("a save after one change, per MB", save, copy, 1.5);
  printRatio("the first save, every link encoded, per MB", firstSave, copy, 1.5);
  printRatio("one add, answered once saved", add, copy, 1.2);

  // 10,000 new URLs pasted into a queue of 10,000.
  constexpr int queued = 10000;
  app.state = stateOfLinks(queued);
  app.queueKeys = {};
  timedChange(app, [] {});
  std::string paste;
  for (int i = 0; i < queued; ++i) paste += "https://paste" + std::to_string(i) + ".example/a\n";
  auto start = Clock::now();
  addLinks(app, "Pasted", "https://target.example/", paste);
  double pasteMillis = millisSince(start);
  std::string result = encodeStateFile(app.state);
  double resultCopy = medianMillis(rounds, [&](int) { replaceFileDurably(app.dataFile, result); });
  std::printf("a queue of %d links; baseline: a durable copy of the result (%.1f MB) %.1f ms\n",
              queued, static_cast<double>(result.size()) / 1e6, resultCopy);
  printRatio("adding 10,000 URLs, answered once saved", pasteMillis, resultCopy, 2.0);
}

// --- The real binary under load.

struct Program {
  pid_t pid = -1;
  int port = 0;
};

// A port the system has just handed out on 127.0.0.1, closed again for the program to take.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

Program startProgram(const std::string& binary, const std::string& folder) {
  Program program{-1, freePort()};
  std::string port = std::to_string(program.port);
  program.pid = fork();
  if (program.pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("HOME", folder.c_str(), 1);
    setenv("TARNWICK_DATA_DIR", folder.c_str(), 1);
    setenv("TARNWICK_PORT", port.c_str(), 1);
    setenv("TARNWICK_NO_BROWSER", "1", 1);
    std::freopen("/dev/null", "w", stderr);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  httplib::Client client("127.0.0.1", program.port);
  client.set_connection_timeout(1, 0);
  for (int i = 0; i < 200; ++i) {
    if (auto res = client.Get("/api/state"); res && res->status == 200) return program;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "%s did not answer on port %d\n", binary.c_str(), program.port);
  std::exit(1);
}

void killProgram(const Program& program) {
  kill(program.pid, SIGKILL);
  waitpid(program.pid, nullptr, 0);
}

struct LoadFigures {
  std::vector<double> stateMillis, addMillis;
  int64_t errors = 0;
  std::vector<int64_t> ackedIds;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

LoadFigures runClients(int port, int clients, int seconds) {
  LoadFigures figures;
  std::mutex figuresMu;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  auto client = [&](int n) {
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(120, 0);
    LoadFigures mine;
    for (int request = 0; Clock::now() < deadline; ++request) {
      auto start = Clock::now();
      if (n % 2 == 0) {
        auto res = http.Get("/api/state");
        if (!res || res->status != 200) ++mine.errors;
        mine.stateMillis.push_back(millisSince(start));
        continue;
      }
      nlohmann::json body = {
          {"listName", "client " + std::to_string(n)},
          {"text", "https://c" + std::to_string(n) + ".example/p" + std::to_string(request)}};
      auto res = http.Post("/api/add", body.dump(), "application/json");
      mine.addMillis.push_back(millisSince(start));
      nlohmann::json answer =
          res && res->status == 200 ? nlohmann::json::parse(res->body, nullptr, false) : nullptr;
      if (!answer.is_object() || answer.value("added", 0) != 1) {
        ++mine.errors;
        continue;
      }
      for (auto& id : answer["addedIds"]) mine.ackedIds.push_back(id.get<int64_t>());
    }
    std::lock_guard lock(figuresMu);
    auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(figures.stateMillis, mine.stateMillis);
    append(figures.addMillis, mine.addMillis);
    append(figures.ackedIds, mine.ackedIds);
    figures.errors += mine.errors;
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < clients; ++n) threads.emplace_back(client, n);
  for (auto& thread : threads) thread.join();
  return figures;
}

// Ids of the links in the data file, queue only (the benchmark archives nothing).
std::set<int64_t> idsInDataFile(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  char chunk[65536];
  for (size_t n; file && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  if (file) std::fclose(file);
  std::set<int64_t> ids;
  nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
  if (!state.is_object()) return ids;
  for (auto& link : state["links"]) ids.insert(link["id"].get<int64_t>());
  return ids;
}

void loadFigures(int seconds) {
  constexpr int clients = 100;
  std::string binary = executableFolder() + "/../tarnwick";
  TempFolder folder;
  std::string dataFile = folder.path + "/tarnwick_data.json";
  State state = stateOfLinks(2300);
  state.ShortcutCreated = true;
  std::string bytes = encodeStateFile(state);
  double write = medianMillis(7, [&](int) { replaceFileDurably(dataFile, bytes); });

  Program program = startProgram(binary, folder.path);
  LoadFigures figures = runClients(program.port, clients, seconds);
  killProgram(program);

  std::set<int64_t> unique(figures.ackedIds.begin(), figures.ackedIds.end());
  std::set<int64_t> saved = idsInDataFile(dataFile);
  int64_t missing =
      std::count_if(unique.begin(), unique.end(), [&](int64_t id) { return !saved.contains(id); });
  std::printf("real binary, %.1f MB data file at the start, %d clients for %d s\n",
              static_cast<double>(bytes.size()) / 1e6, clients, seconds);
  std::printf("  one durable write of the file       %8.1f ms  (baseline)\n", write);
  std::printf("  GET /api/state  %6zu answers      p50 %8.1f ms  p99 %8.1f ms\n",
              figures.stateMillis.size(), percentile(figures.stateMillis, 0.5),
              percentile(figures.stateMillis, 0.99));
  std::printf("  POST /api/add   %6zu answers      p50 %8.1f ms  p99 %8.1f ms\n",
              figures.addMillis.size(), percentile(figures.addMillis, 0.5),
              percentile(figures.addMillis, 0.99));
  std::printf("  errors %lld, ids handed out twice %zu, acknowledged but not in the file %lld\n",
              static_cast<long long>(figures.errors), figures.ackedIds.size() - unique.size(),
              static_cast<long long>(missing));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool brief = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  inProcessFigures();
  if (argc > 1 && std::strcmp(argv[argc - 1], "--no-clients") == 0) return 0;
  loadFigures(brief ? 10 : 30);
}

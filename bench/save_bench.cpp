// What a change costs until it is on disk, and how the program answers while changes are saved.
//
// 1. In process: a state of 100,000 links. One add (answered once saved) beside one durable
//    write of the same file and beside one whole save (encoding and write), and the two copies
//    of the state the saver could take under `mu`: the state itself or its encoding.
// 2. The real binary on loopback with a 1 MB and a 30 MB data file: 100 kept-alive clients, half
//    asking for the state (plain, as curl or a load tool asks; compressed; and as the page asks,
//    compressed with the version it holds, ?since=<version>) and half adding one link each time,
//    for 30 s (10 s with --short). Prints the latencies,
//    the errors, ids handed out twice, and acknowledged links missing from the data file after
//    the program is killed; beside it, one durable write of the file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

#include "bench_support.h"
#include "core/os.h"
#include "core/text.h"
#include "store/state_codec.h"
#include "store/store.h"

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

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
  double copy = medianMillis(rounds, [&](int) { durableCopy(app.dataFile, bytes); });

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
  std::string paste;
  for (int i = 0; i < queued; ++i) paste += "https://paste" + std::to_string(i) + ".example/a\n";
  std::vector<double> pastes;
  for (int round = 0; round < rounds; ++round) {
    app.state = stateOfLinks(queued);
    app.queueKeys = {};
    timedChange(app, [] {});  // the queue as saved, its links' texts remembered
    auto start = Clock::now();
    addLinks(app, "Pasted", "https://target.example/", paste);
    pastes.push_back(millisSince(start));
  }
  std::sort(pastes.begin(), pastes.end());
  double pasteMillis = pastes[pastes.size() / 2];
  std::string result = encodeStateFile(app.state);
  double resultCopy = medianMillis(rounds, [&](int) { durableCopy(app.dataFile, result); });
  std::printf("a queue of %d links; baseline: a durable copy of the result (%.1f MB) %.1f ms\n",
              queued, static_cast<double>(result.size()) / 1e6, resultCopy);
  printRatio("adding 10,000 URLs, answered once saved", pasteMillis, resultCopy, 2.0);
}

// --- The real binary under load.

struct LoadFigures {
  std::vector<double> stateMillis, addMillis;
  int64_t errors = 0;
  std::vector<int64_t> ackedIds;
  int64_t unchanged = 0, changes = 0;  // of the page's polls: 304s and change answers
};

enum class Reading { plain, compressed, asThePage };

// A whole state answer: plain, it ends the queue's list and the map; compressed, it is a gzip
// member whose last four bytes give the length of the text (the last answer of each reader is
// also decompressed whole and checked the same way).
bool wholeStateAnswer(const KeptConnection::Answer& answer, bool gzipped) {
  if (answer.status != 200 || answer.gzipped != gzipped) return false;
  if (!gzipped) return answer.body.ends_with("]}\n");
  return answer.body.size() > 18 && answer.body.starts_with("\x1f\x8b\x08");
}

// A poll as the page makes it: 304, or an answer of the version in its ETag, compressed.
bool pollAnswer(const KeptConnection::Answer& answer, std::string& version, LoadFigures& mine) {
  std::string tag = answer.header("etag");
  if (tag.size() < 4 || (answer.status != 304 && answer.status != 200)) return false;
  if (answer.status == 304) {
    ++mine.unchanged;
    return tag == "\"v" + version + "\"";
  }
  if (!answer.gzipped || !answer.body.starts_with("\x1f\x8b\x08")) return false;
  if (!version.empty()) ++mine.changes;
  version = tag.substr(2, tag.size() - 3);
  return true;
}

LoadFigures runClients(int port, int clients, int seconds, Reading reading) {
  bool gzipReaders = reading != Reading::plain;
  LoadFigures figures;
  std::mutex figuresMu;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  auto client = [&](int n) {
    KeptConnection connection(port);
    LoadFigures mine;
    std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::string stateRequest =
        "GET /api/state HTTP/1.1\r\n" + host +
        std::string(gzipReaders ? "Accept-Encoding: gzip, deflate, br, zstd\r\n" : "") + "\r\n";
    std::string lastState;
    std::string version;  // the version a page holds
    for (int request = 0; Clock::now() < deadline; ++request) {
      auto start = Clock::now();
      if (n % 2 == 0 && reading == Reading::asThePage) {
        KeptConnection::Answer answer = connection.exchange(
            version.empty() ? stateRequest
                            : "GET /api/state?since=" + version + stateRequest.substr(14));
        mine.stateMillis.push_back(millisSince(start));
        if (!pollAnswer(answer, version, mine)) ++mine.errors;
        continue;
      }
      if (n % 2 == 0) {
        KeptConnection::Answer answer = connection.exchange(stateRequest);
        mine.stateMillis.push_back(millisSince(start));
        if (!wholeStateAnswer(answer, gzipReaders)) ++mine.errors;
        if (gzipReaders) lastState.assign(answer.body);
        continue;
      }
      std::string body = nlohmann::json{{"listName", "client " + std::to_string(n)},
                                        {"text", "https://c" + std::to_string(n) + ".example/p" +
                                                     std::to_string(request)}}
                             .dump();
      KeptConnection::Answer answer = connection.exchange(
          "POST /api/add HTTP/1.1\r\n" + host +
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body);
      mine.addMillis.push_back(millisSince(start));
      nlohmann::json parsed = answer.status == 200
                                  ? nlohmann::json::parse(answer.body, nullptr, false)
                                  : nlohmann::json();
      if (!parsed.is_object() || parsed.value("added", 0) != 1) {
        ++mine.errors;
        continue;
      }
      for (auto& id : parsed["addedIds"]) mine.ackedIds.push_back(id.get<int64_t>());
    }
    if (!lastState.empty() && !gunzip(lastState).ends_with("]}\n")) ++mine.errors;
    std::lock_guard lock(figuresMu);
    auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(figures.stateMillis, mine.stateMillis);
    append(figures.addMillis, mine.addMillis);
    append(figures.ackedIds, mine.ackedIds);
    figures.errors += mine.errors;
    figures.unchanged += mine.unchanged;
    figures.changes += mine.changes;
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

void loadFigures(int seconds, int linkCount, Reading reading, const char* goalText) {
  constexpr int clients = 100;
  std::string binary = executableFolder() + "/../tarnwick";
  TempFolder folder;
  std::string dataFile = folder.path + "/tarnwick_data.json";
  std::string bytes = encodeStateFile(stateOfLinks(linkCount));
  double write = medianMillis(7, [&](int) { durableCopy(dataFile, bytes); });

  Program program = startProgram(binary, folder.path);
  double clientsBefore = cpuSeconds(getpid());
  double programBefore = cpuSeconds(program.pid);
  LoadFigures figures = runClients(program.port, clients, seconds, reading);
  double programCPU = cpuSeconds(program.pid) - programBefore;
  double clientsCPU = cpuSeconds(getpid()) - clientsBefore;
  // Beside a large file the adds are in the journal at first; the data file holds them once the
  // program wrote it anew, after the clients stopped.
  std::string journal = dataFile + ".journal";
  for (int wait = 0; wait < 2000 && std::filesystem::exists(journal); ++wait) usleep(10'000);
  killProgram(program);

  std::vector<double> all = figures.stateMillis;
  all.insert(all.end(), figures.addMillis.begin(), figures.addMillis.end());
  std::set<int64_t> unique(figures.ackedIds.begin(), figures.ackedIds.end());
  std::set<int64_t> saved = idsInDataFile(dataFile);
  int64_t missing =
      std::count_if(unique.begin(), unique.end(), [&](int64_t id) { return !saved.contains(id); });
  std::printf(
      "real binary, %.1f MB data file at the start, %d clients for %d s, half GET "
      "/api/state (%s), half POST /api/add\n",
      static_cast<double>(bytes.size()) / 1e6, clients, seconds,
      reading == Reading::plain        ? "plain, as curl or a load tool asks"
      : reading == Reading::compressed ? "compressed, whole"
                                       : "as the page asks: compressed, since the version held");
  std::printf("  one durable write of the file       %8.1f ms  (baseline)\n", write);
  std::printf("  GET /api/state  %6zu answers      p50 %8.1f ms  p99 %8.1f ms\n",
              figures.stateMillis.size(), percentile(figures.stateMillis, 0.5),
              percentile(figures.stateMillis, 0.99));
  if (reading == Reading::asThePage) {
    std::printf("                  of them %lld changes since the version held, %lld 304s\n",
                static_cast<long long>(figures.changes), static_cast<long long>(figures.unchanged));
  }
  std::printf("  POST /api/add   %6zu answers      p50 %8.1f ms  p99 %8.1f ms\n",
              figures.addMillis.size(), percentile(figures.addMillis, 0.5),
              percentile(figures.addMillis, 0.99));
  std::printf("  all requests    p99 %8.1f ms  = %5.2f x the write   (goal <= %s)\n",
              percentile(all, 0.99), percentile(all, 0.99) / write, goalText);
  std::printf("  processor time: the program %.1f s, the clients %.1f s, of %d s on %ld cores\n",
              programCPU, clientsCPU, seconds, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf(
      "  errors %lld (goal 0), ids handed out twice %zu (goal 0), acknowledged but not in "
      "the file %lld\n",
      static_cast<long long>(figures.errors), figures.ackedIds.size() - unique.size(),
      static_cast<long long>(missing));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool brief = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  inProcessFigures();
  if (argc > 1 && std::strcmp(argv[argc - 1], "--no-clients") == 0) return 0;
  int seconds = brief ? 10 : 30;
  for (Reading reading : {Reading::plain, Reading::compressed, Reading::asThePage}) {
    loadFigures(seconds, 1650, reading, "50 ms");
    loadFigures(seconds, 50000, reading, "2 x the write");
  }
}

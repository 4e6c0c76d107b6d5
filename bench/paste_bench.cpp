// A large paste as the page sends it: 10,000 URLs pasted into a queue of 10,000 links through
// POST /api/add on the real binary, timed from outside (the request sent, the save, the answer
// with 10,000 ids read), beside one durable write of the data file it leaves.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/os.h"
#include "store/state_codec.h"

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

constexpr int queued = 10000;
constexpr int pasted = 10000;
constexpr int rounds = 7;

std::string readFile(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  char chunk[65536];
  for (size_t n; file && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  if (file) std::fclose(file);
  return text;
}

// URLs as long as links to blog posts usually are.
std::string pasteBody() {
  std::string text;
  for (int i = 0; i < pasted; ++i) {
    text += "https://www.pasted-site-" + std::to_string(i) + ".example/blog/a-post-about-tents-" +
            std::to_string(i) + "\\n";
  }
  return R"({"listName":"Pasted","targetUrl":"https://target.example/","text":")" + text + "\"}";
}

std::string post(int port, const std::string& body) {
  return "POST /api/add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string binary = executableFolder() + "/../tarnwick";
  std::string start = encodeStateFile(stateOfLinks(queued));
  std::string body = pasteBody();
  std::vector<double> pastes;
  std::string result;
  TempFolder folder;
  std::string dataFile = folder.path + "/tarnwick_data.json";
  std::string journal = dataFile + ".journal";
  for (int round = 0; round < rounds; ++round) {
    // A journal of the last round would be written against this very file and be applied.
    std::remove(journal.c_str());
    replaceFileDurably(dataFile, start);
    Program program = startProgram(binary, folder.path);
    KeptConnection connection(program.port);
    // One small change first: the queue as a running program holds it, saved once.
    connection.exchange(post(program.port, R"({"text":"https://warm.example/"})"));
    std::string request = post(program.port, body);
    auto sent = Clock::now();
    KeptConnection::Answer answer = connection.exchange(request);
    pastes.push_back(millisSince(sent));
    if (answer.status != 200 || answer.body.find("\"added\":10000,") == std::string_view::npos) {
      std::fprintf(stderr, "the paste was not answered as added: %d %.200s\n", answer.status,
                   std::string(answer.body).c_str());
      return 1;
    }
    // Beside a large file the paste is in the journal at first; the result is the data file
    // the program writes in its place soon after.
    for (int wait = 0; wait < 2000 && std::filesystem::exists(journal); ++wait) usleep(10'000);
    killProgram(program);
    result = readFile(dataFile);
  }
  std::sort(pastes.begin(), pastes.end());
  double paste = pastes[pastes.size() / 2];
  std::string copyPath = folder.path + "/copy.json";
  double write = medianMillis(rounds, [&](int) { durableCopy(copyPath, result); });
  std::printf(
      "%d URLs pasted into a queue of %d through POST /api/add (%.0f kB request, answer with "
      "%d ids), timed from outside; median of %d\n",
      pasted, queued, static_cast<double>(body.size()) / 1000, pasted, rounds);
  std::printf("  one durable write of the result (%.1f MB)  %8.1f ms  (baseline)\n",
              static_cast<double>(result.size()) / 1e6, write);
  std::printf(
      "  the paste, answered once saved             %8.1f ms  = %4.2f x the write  "
      "(goal <= 2)\n",
      paste, paste / write);
}

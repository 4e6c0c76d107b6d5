// The program with a 10 MB data file: the time from its start to its first answer beside
// reading and decoding the same file with nlohmann alone (into its own value tree), and its
// resident memory once idle beside the size of the file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/os.h"
#include "store/state_codec.h"

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

constexpr int rounds = 7;
constexpr int idleSeconds = 3;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string binary = executableFolder() + "/../tarnwick";
  TempFolder folder;
  std::string dataFile = folder.path + "/tarnwick_data.json";
  std::string bytes = encodeStateFile(stateOfLinks(16500));
  replaceFileDurably(dataFile, bytes);
  double megabytes = static_cast<double>(bytes.size()) / 1e6;

  // The baseline is a process of its own too: a fresh process pays for every page of memory it
  // touches, which a benchmark repeating in one warm process would not.
  std::string decoder = executableFolder() + "/nlohmann_decode";
  double decode = medianMillis(rounds, [&](int) {
    if (std::system((decoder + " " + dataFile).c_str()) != 0) std::abort();
  });
  double warmDecode = medianMillis(rounds, [&](int) {
    nlohmann::json value = nlohmann::json::parse(readFile(dataFile));
    if (!value.is_object()) std::abort();
  });
  double ours = medianMillis(rounds, [&](int) {
    if (!decodeStateFile(readFile(dataFile))) std::abort();
  });
  State decoded = *decodeStateFile(bytes);
  double firstAnswer = medianMillis(rounds, [&](int) {
    State fresh = decoded;  // a copy remembers no texts yet
    if (gatherStateAnswer(fresh, "").join().empty()) std::abort();
  });
  std::vector<double> starts;
  std::vector<double> memory;
  for (int i = 0; i < rounds; ++i) {
    Program program = startProgram(binary, folder.path);
    starts.push_back(program.answeredMillis);
    if (i < 3) {
      std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
      memory.push_back(residentBytes(program.pid));
    }
    killProgram(program);
  }
  std::sort(starts.begin(), starts.end());
  std::sort(memory.begin(), memory.end());
  double start = starts[starts.size() / 2];
  double resident = memory[memory.size() / 2];
  auto line = [](const char* what, double millis) {
    std::printf("  %-52s %8.1f ms", what, millis);
  };
  std::printf("a %.1f MB data file, headless program, median of %d starts\n", megabytes, rounds);
  line("a process reading and decoding it with nlohmann alone", decode);
  std::printf("  (baseline)\n");
  line("the same inside a warm process", warmDecode);
  std::printf("\n");
  line("decoding it into the state, warm process", ours);
  std::printf("\n");
  line("the first state answer (every link encoded)", firstAnswer);
  std::printf("\n");
  line("start of the program to its first answer", start);
  std::printf("  = %5.2f x   (goal <= 1.2)\n", start / decode);
  std::printf("  %-52s %8.1f MB  = %5.2f x the file   (goal <= 3)\n",
              "resident memory 3 s after the first answer", resident / 1e6,
              resident / static_cast<double>(bytes.size()));
}

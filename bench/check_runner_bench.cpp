// Checks 600 loopback pages through the check runner, with a state that also holds 20,000
// history links (every finished check saves the whole state), and fetches the same pages with
// `curl --parallel --parallel-max 6` for comparison. Prints pages per second.
//
// Two runner figures: pages that fail a test before the search (the same fetches curl does,
// plus each host's robots.txt once), and pages that pass every test, which adds one search
// request per page to a results page on loopback.
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "checking/checking.h"
#include "store/state_codec.h"
#include "store/store.h"

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int pageCount = 600;
constexpr int historyLinks = 20000;
constexpr int rounds = 3;  // of the quick figures; the one with history runs once

// `extraHead` lands inside the head, which is how main makes the noindex variant. The closing link
// points to the same address that link() sets as TargetURL.
std::string pageBody(const std::string& extraHead) {
  std::string body = "<!doctype html><html><head><title>A post</title>" + extraHead +
                     "<meta charset=\"utf-8\"></head><body>";
  for (int i = 0; i < 120; ++i)
    body += "<p>Paragraph " + std::to_string(i) + " of an ordinary blog post with a link.</p>";
  return body + "<a href=\"https://target.example/\">target</a></body></html>";
}

// A queued link that has not been checked yet. The caller picks the id and must keep it unique
// within the state.
Link link(int64_t id, const std::string& url) {
  Link l;
  l.ID = id;
  l.URL = url;
  l.Host = "127.0.0.1";
  l.BatchID = 1;
  l.BatchName = "Benchmark list";
  l.TargetURL = "https://target.example/";
  l.Verdict = verdictUnchecked;
  l.Status = statusQueued;
  l.IndexStatus = indexUnknown;
  l.CreatedAt = "2025-03-07 14:05";
  return l;
}

// Adds 40 archived groups of finished links, starting from link() and overwriting the fields that
// a completed check and ping would have filled.
void fillHistory(State& state) {
  for (int g = 0; g < 40; ++g) {
    HistoryGroup group;
    group.ID = g + 1;
    group.Name = "Archived list " + std::to_string(g + 1);
    group.ArchivedAt = "2025-02-01 10:00";
    std::vector<Link> links;
    // 20000 / 40 gives 500 links a group; the division must come out even for the total to match
    // historyLinks.
    for (int i = 0; i < historyLinks / 40; ++i) {
      // Groups start 1000 ids apart and hold 500, so ids never overlap: the first runs from 100000
      // to 100499, the last from 139000 to 139499. All lie above the queue's 1 to 600.
      Link l = link(100000 + g * 1000 + i, "https://blog" + std::to_string(i) +
                                               ".example.com/2025/02/a-post-about-things-" +
                                               std::to_string(i));
      l.Verdict = verdictIndexable;
      l.Reasons = std::vector<std::string>{
          "All checks passed - page is live (HTTP 200), public, no noindex, not blocked by "
          "robots.txt, and not yet indexed"};
      l.HTTPStatus = 200;
      l.FinalURL = l.URL;
      l.Status = statusPinged;
      l.PingAttempts = 1;
      l.PingedAt = "2025-02-01 09:00";
      l.PingDetail = "Accepted by 5 of 5 services";
      l.IndexStatus = indexNotIndexed;
      l.IndexDetail = "Not indexed yet";
      links.push_back(l);
    }
    group.Links = links;
    state.History.push_back(group);
  }
}

// Builds a fresh App on each call, so no verdict from an earlier round carries over. `path`
// selects the passing or the failing pages, and `searchURL` keeps the search requests on loopback.
double runnerPagesPerSecond(const std::string& base, const std::string& path,
                            const std::string& searchURL, const std::string& folder,
                            bool withHistory) {
  App app;
  app.dataFile = folder + "/tarnwick_data.json";
  app.settings.searchURL = searchURL;
  if (withHistory) fillHistory(app.state);
  std::vector<int64_t> ids;
  for (int i = 1; i <= pageCount; ++i) {
    app.state.Links.push_back(link(i, base + path + std::to_string(i)));
    ids.push_back(i);
  }
  app.state.NextID = pageCount + 1;
  uint64_t change = 0;
  {
    // The lock is held only while the save is requested; the block ends before waitSaved so that
    // the wait happens without it.
    std::lock_guard lock(app.mu);
    change = saveLocked(app);
  }
  // Waiting here keeps the first save of the state out of the measured time, which then covers
  // runChecks alone.
  waitSaved(app, change);
  auto start = Clock::now();
  runChecks(app, ids);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The rate divides by all 600 pages, so a link left unchecked is reported to show that the
  // figure is not comparable.
  for (const Link& l : app.state.Links) {
    if (l.Verdict == verdictUnchecked) std::fprintf(stderr, "unchecked: %s\n", l.URL.c_str());
  }
  // For example, 600 pages in 4 seconds give 150 pages a second.
  return pageCount / seconds;
}

double curlPagesPerSecond(const std::string& base, const std::string& path,
                          const std::string& folder) {
  std::string config = folder + "/curl.config";
  {
    // The inner block closes the stream, so the whole config is on disk before curl reads it. Each
    // url is paired with its own output line, which discards that page.
    std::ofstream out(config);
    for (int i = 1; i <= pageCount; ++i)
      out << "url = \"" << base << path << i << "\"\noutput = \"/dev/null\"\n";
  }
  std::string command =
      "curl --silent --no-progress-meter --parallel --parallel-max 6 --compressed --noproxy '*' "
      "-A 'Mozilla/5.0' --config '" +
      config + "'";
  // The measured time includes starting the shell and curl, not just the transfers.
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) std::fprintf(stderr, "curl exited with %d\n", status);
  return pageCount / seconds;
}

struct SaveCost {
  // Timed on a separate encodeStateFile call, not taken from inside the save.
  double encodeMs = 0;
  // From requesting the save until waitSaved returns.
  double saveMs = 0;
  double fileMiB = 0;
};

// What one save of the state with the history costs, and how much of it is encoding.
SaveCost saveCost(const std::string& folder) {
  App app;
  app.dataFile = folder + "/tarnwick_data.json";
  fillHistory(app.state);
  // These links only give the state the same queue length as a runner round; nothing fetches them.
  for (int i = 1; i <= pageCount; ++i) app.state.Links.push_back(link(i, "http://127.0.0.1/p"));
  SaveCost cost;
  auto start = Clock::now();
  std::string text = encodeStateFile(app.state);
  cost.encodeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  cost.fileMiB = text.size() / 1048576.0;
  // Restarting the clock keeps the separate encoding above out of saveMs.
  start = Clock::now();
  uint64_t change = 0;
  {
    std::lock_guard lock(app.mu);
    change = saveLocked(app);
  }
  waitSaved(app, change);
  cost.saveMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return cost;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; with three
// values it returns the one at index 1, and with an even count the upper of the middle two.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// Serves the pages from a thread of this process, measures curl and the runner against them, then
// measures the cost of a save and the runner with history.
int main() {
  // Loopback pages only: no proxy may carry them anywhere.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"})
    ::unsetenv(name);

  const std::string passing = pageBody("");
  const std::string failing = pageBody("<meta name=\"robots\" content=\"noindex\">");
  httplib::Server server;
  // Each kept-alive connection occupies a pool thread, so 16 threads leave room beyond the six
  // parallel connections. The server takes ownership of the pool.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // The number only makes URLs distinct; every page has the same body. The handlers capture the
  // bodies by reference, so these must outlive the serving thread.
  server.Get(R"(/pass/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(passing, "text/html");
  });
  server.Get(R"(/noindex/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(failing, "text/html");
  });
  server.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
    // Only /admin is disallowed, so both page paths remain open to the checks.
    res.set_content("User-agent: *\nDisallow: /admin\n", "text/plain");
  });
  server.Get("/search", [](const httplib::Request&, httplib::Response& res) {
    std::string page;
    // Ten hits on other hosts, so the results never name the page being checked.
    for (int i = 0; i < 10; ++i)
      page += "<li class=\"b_algo\"><h2><a href=\"https://result" + std::to_string(i) +
              ".example/\">result</a></h2><p>snippet</p></li>";
    res.set_content(page, "text/html");
  });
  // Binding before the thread starts makes the port known here, for use in every URL.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::string folder = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return 1;

  std::vector<double> runnerFailing, runnerPassing, curl;
  for (int round = 0; round < rounds; ++round) {
    // The three measurements alternate within each round, so a slow spell of the machine is less
    // likely to fall on one of them alone.
    curl.push_back(curlPagesPerSecond(base, "/noindex/", folder));
    runnerFailing.push_back(
        runnerPagesPerSecond(base, "/noindex/", base + "/search", folder, false));
    runnerPassing.push_back(runnerPagesPerSecond(base, "/pass/", base + "/search", folder, false));
  }
  double curlRate = median(curl);
  // Time for the same pages is the inverse of pages per second: the ratio of times is the
  // inverse ratio of rates.
  auto ratioLine = [&](const char* what, double rate, const char* goal) {
    // With curl at 300 pages/s and the runner at 240, the printed ratio is 300 / 240 = 1.25,
    // meaning the runner needs a quarter more time.
    std::printf("  %-54s %8.1f pages/s  time = %5.2f x curl's   (goal <= %s)\n", what, rate,
                curlRate / rate, goal);
  };
  std::printf("check runner benchmark: %d loopback pages of %.1f KiB, 6 at a time, median of %d\n",
              pageCount, failing.size() / 1024.0, rounds);
  std::printf("  %-54s %8.1f pages/s  (baseline)\n", "curl --parallel --parallel-max 6", curlRate);
  ratioLine("runner, empty history, pages failing a test", median(runnerFailing), "1.05");
  std::printf("  %-54s %8.1f pages/s  (one search request more per page than curl)\n",
              "runner, empty history, pages passing every test", median(runnerPassing));
  // Shows the quick figures before the slower part with history begins.
  std::fflush(stdout);

  SaveCost cost = saveCost(folder);
  std::printf(
      "  one save of the state with %d history links: %.0f ms (%.0f ms encoding), %.1f MiB\n",
      historyLinks, cost.saveMs, cost.encodeMs, cost.fileMiB);
  std::fflush(stdout);
  std::vector<double> withHistory;
  // The history case also runs `rounds` times, and its median is compared with the curl rate
  // measured earlier.
  for (int round = 0; round < rounds; ++round) {
    withHistory.push_back(runnerPagesPerSecond(base, "/noindex/", base + "/search", folder, true));
  }
  ratioLine("runner, 20,000 history links, pages failing a test", median(withHistory), "1.10");

  std::filesystem::remove_all(folder);
  // Stopping makes listen_after_bind return, so the join can finish. Both must happen before
  // main's locals, which the handlers refer to, are destroyed.
  server.stop();
  serving.join();
  return 0;
}

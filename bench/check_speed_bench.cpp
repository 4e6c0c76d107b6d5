// Page checks as a user's machine runs them, against curl at its best.
//
// The real binary, started headless on a data folder of its own, checks 600 pages on four
// loopback origins. Every page passes every test (200, no noindex, robots.txt 404), so each
// check is one page request and one search request; the search goes, as the program always
// sends it, to https://www.bing.com/search through HTTPS_PROXY, here a loopback forward proxy
// whose CONNECT tunnels end at a local TLS server trusted through SSL_CERT_FILE and answering
// a results page without hits. The time is that of POST /api/check for the 600 ids; the
// processor time is the program's own (utime + stime). Once with an empty history, once with
// 20,000 history links in the data file, five runs each (CHECK_SPEED_RUNS=n for another number).
//
// The baseline is `curl --parallel --parallel-max 6` making the same requests (the four
// robots.txt, the 600 pages and the 600 search URLs the program asks for) with the same
// headers, through the same proxy and CA, over HTTP/1.1, in the same run of the benchmark:
// five runs beside each case. Times are the median run's; processor times are summed over
// the runs, because the kernel tells a process's own in steps of 10 ms, about a tenth of one
// run's. It is fair because the servers no longer
// hold curl back:
// - TCP_NODELAY on every server socket and on the proxy's tunnels. Without it, the second
//   write of an answer on a kept-alive connection waits for the client's delayed ACK (about
//   40 ms), so six connections top out near 150 answers/s whoever the client is; a client that
//   opens a fresh connection for each request escapes it and looked faster than it is.
// - No cap on the requests of a kept-alive connection (httplib closes after 5 by default), and
//   a listen backlog above six (httplib's 5 drops a burst of six connects, which retry after 1 s).
// - Pages compressed once. httplib compresses each text answer anew, and to curl
//   --compressed it offers brotli at its slowest level: tens of ms of the servers' processor
//   time per page on a machine of two cores. Both clients offer gzip alone and get the same
//   bytes.
// The servers' and the proxy's own processor time counts against neither client, and both
// see it alike. The connections to the search host are counted at the proxy (CONNECT
// tunnels) and at the TLS server (completed handshakes).
#include <httplib.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/deflate.h"
#include "core/http_client.h"
#include "core/json_io.h"
#include "core/os.h"
#include "core/settings.h"
#include "index/search.h"
#include "loopback_servers.h"
#include "store/state_codec.h"
#include "test_support.h"

using namespace tarnwick;
using namespace tarnwick::bench;
using testing::LoopbackProxy;
using testing::LoopbackServer;
using testing::TestCA;

namespace {

constexpr int pageCount = 600;
constexpr int originCount = 4;
constexpr int parallel = 6;  // the program's check workers
constexpr int historyLinks = 20000;
const int runs = [] {
  const char* asked = std::getenv("CHECK_SPEED_RUNS");
  int n = asked ? std::atoi(asked) : 0;
  return n > 0 ? n : 5;
}();
constexpr int checkLimitSeconds = 120;  // one run of the program or of curl
constexpr int wholeLimitSeconds = 900;  // the whole benchmark

constexpr double cpuRatioGoal = 1.2;
constexpr int searchConnectionsGoal = 12;

// --- The outside world

struct Page {
  std::string text;
  std::string gzip;
};

Page compressedOnce(const std::string& text) {
  GzipWriter writer;
  writer.add(text);
  return {text, writer.finish()};
}

std::string blogPost() {
  std::string body =
      "<!doctype html><html><head><title>A post</title><meta charset=\"utf-8\"></head><body>";
  for (int i = 0; i < 120; ++i)
    body += "<p>Paragraph " + std::to_string(i) + " of an ordinary blog post with a link.</p>";
  return body + "<a href=\"https://target.example/\">target</a></body></html>";
}

// The results page's shape when the engine found nothing (see the search page reader).
std::string resultsWithoutHits() {
  return "<!DOCTYPE html><html lang=\"en\"><head><title>Search</title></head><body>"
         "<div id=\"b_content\"><main><ol id=\"b_results\"><li class=\"b_no\"><h1>There are no "
         "results for this question.</h1></li></ol></main></div></body></html>";
}

void answerWith(const httplib::Request& req, httplib::Response& res, const Page& page) {
  if (!acceptsGzip(req.get_header_value("Accept-Encoding"))) {
    res.set_content(page.text, "text/html; charset=utf-8");
    return;
  }
  // httplib compresses a text answer itself whenever the request offers an encoding; hiding
  // the offer once it is read keeps it from compressing the compressed page again. The request
  // is httplib's own mutable record, handed to handlers as const.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  res.set_header("Content-Encoding", "gzip");
  res.set_content(page.gzip, "text/html; charset=utf-8");
}

// What the servers answered during one run.
struct Served {
  std::atomic<int> pages{0};
  std::atomic<int> robots{0};
  std::atomic<int> searches{0};  // for the exact-phrase query of one of the pages
  std::atomic<int> strangers{0};

  void reset() { pages = robots = searches = strangers = 0; }
};

// Kept-alive connections as real servers keep them: no cap on their requests, each answer
// written at once.
void likeARealServer(httplib::Server& server) {
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1'000'000);
  server.set_keep_alive_timeout(5);
}

struct World {
  std::string searchURL = Settings{}.searchURL;
  std::string searchHost = searchURL.substr(8, searchURL.find('/', 8) - 8);  // after https://
  TestCA ca{{searchHost}, testing::KeyType::ecdsa};
  std::string roots = ca.caFile;  // what SSL_CERT_FILE and curl's --cacert name
  Page post = compressedOnce(blogPost());
  Page results = compressedOnce(resultsWithoutHits());
  Served served;
  std::set<std::string> expectedQueries;  // the q parameter of each page's search
  std::vector<std::unique_ptr<LoopbackServer>> origins;
  std::unique_ptr<LoopbackServer> search;
  std::vector<std::string> pageURLs;
  std::vector<std::string> robotsURLs;
  std::vector<std::string> searchURLs;

  // Requests for anything the world does not serve: a fault of the client or of the world.
  void countStrangers(httplib::Server& server) {
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      if (res.status == 404 && req.path != "/robots.txt") ++served.strangers;
    });
  }

  World() {
    for (int i = 0; i < originCount; ++i) {
      origins.push_back(std::make_unique<LoopbackServer>([this](httplib::Server& server) {
        likeARealServer(server);
        server.Get(R"(/\d+/\d+/a-post-\d+)",
                   [this](const httplib::Request& req, httplib::Response& res) {
                     ++served.pages;
                     answerWith(req, res, post);
                   });
        // No robots.txt: a 404, which allows everything.
        server.Get("/robots.txt", [this](const httplib::Request&, httplib::Response& res) {
          ++served.robots;
          res.status = 404;
        });
        countStrangers(server);
      }));
      robotsURLs.push_back(origins.back()->url("/robots.txt"));
    }
    search = std::make_unique<LoopbackServer>(
        [this](httplib::Server& server) {
          likeARealServer(server);
          countStrangers(server);
          server.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            ++(expectedQueries.contains(req.get_param_value("q")) ? served.searches
                                                                  : served.strangers);
            answerWith(req, res, results);
          });
        },
        &ca);
    // Pages interleaved over the origins, as a list of backlinks from several sites comes.
    for (int i = 0; i < pageCount; ++i) {
      pageURLs.push_back(origins[i % originCount]->url("/2025/03/a-post-" + std::to_string(i)));
      searchURLs.push_back(searchQueryURL(searchURL, pageURLs.back()));
      expectedQueries.insert("\"" + pageURLs.back() + "\"");
    }
  }

  SSL_CTX* tls() const { return dynamic_cast<httplib::SSLServer&>(*search->server).ssl_context(); }
  long handshakes() const { return SSL_CTX_sess_accept_good(tls()); }
  long resumed() const { return SSL_CTX_sess_hits(tls()); }  // of those, sessions resumed
};

// A proxy of one run: whatever host a CONNECT names, the tunnel ends at the search server.
// Nothing else may come through it (loopback pages go direct).
std::unique_ptr<LoopbackProxy> proxyTo(const World& world) {
  return std::make_unique<LoopbackProxy>(
      [](const std::string&, const std::string&) {
        return LoopbackProxy::Answer{502, ""};
      },
      world.search->port);
}

// --- One run

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;
  double worldCpuSeconds = 0;  // of the servers and the proxy, which run in this process
  int tunnels = 0;
  int otherProxyRequests = 0;
  long handshakes = 0;
  long resumed = 0;
  int pages = 0;
  int robots = 0;
  int searches = 0;
  int strangers = 0;
};

// Starts the counting of one run; `finish` fills in what the servers and the proxy saw.
struct RunCount {
  World& world;
  long handshakesBefore;
  long resumedBefore;
  double worldCpuBefore = cpuSeconds(getpid());

  explicit RunCount(World& w)
      : world(w), handshakesBefore(w.handshakes()), resumedBefore(w.resumed()) {
    w.served.reset();
  }

  void finish(Run& run, LoopbackProxy& proxy) const {
    run.worldCpuSeconds = cpuSeconds(getpid()) - worldCpuBefore;
    for (const std::string& line : proxy.requestLines())
      ++(line.starts_with("CONNECT ") ? run.tunnels : run.otherProxyRequests);
    run.handshakes = world.handshakes() - handshakesBefore;
    run.resumed = world.resumed() - resumedBefore;
    run.pages = world.served.pages;
    run.robots = world.served.robots;
    run.searches = world.served.searches;
    run.strangers = world.served.strangers;
  }
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "check speed benchmark: %s\n", why.c_str());
  std::exit(1);
}

Environment proxyEnvironment(const World& world, const std::string& proxyURL) {
  return {{"HTTPS_PROXY", proxyURL},     {"https_proxy", proxyURL}, {"HTTP_PROXY", proxyURL},
          {"http_proxy", proxyURL},      {"NO_PROXY", ""},          {"no_proxy", ""},
          {"SSL_CERT_FILE", world.roots}};
}

void fillHistory(State& state) {
  constexpr int groups = 40;
  for (int g = 0; g < groups; ++g) {
    HistoryGroup group;
    group.ID = state.NextGroupID++;
    group.Name = "Archived list " + std::to_string(g + 1);
    group.ArchivedAt = "2025-02-01 10:00";
    RecordList<Link> links;
    for (int i = 0; i < historyLinks / groups; ++i) {
      Link l;
      l.ID = state.NextID++;
      l.URL = "https://blog" + std::to_string(i) + ".example.com/2025/02/a-post-about-things-" +
              std::to_string(i);
      l.Host = "blog" + std::to_string(i) + ".example.com";
      l.BatchID = g + 1;
      l.BatchName = group.Name;
      l.TargetURL = "https://target.example/";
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
      l.CreatedAt = "2025-01-30 14:05";
      links.push_back(std::move(l));
    }
    group.Links = std::move(links);
    state.History.push_back(std::move(group));
  }
}

orderedJson postJSON(httplib::Client& client, const std::string& path, const orderedJson& body) {
  auto res = client.Post(path, encodeJSON(body), "application/json");
  if (!res) fail("POST " + path + " had no answer: " + httplib::to_string(res.error()));
  if (res->status != 200) fail("POST " + path + " answered " + std::to_string(res->status));
  return parseFirstJSONValue(res->body);
}

// The ids of `answer`'s links that did not come out indexable, with the first one's reasons.
std::string notIndexable(const orderedJson& answer) {
  int count = 0;
  std::string first;
  for (const auto& link : answer.value("links", orderedJson::array())) {
    if (link.value("verdict", "") == verdictIndexable) continue;
    if (count++ == 0) first = link.dump();
  }
  return count == 0 ? "" : std::to_string(count) + " links, the first: " + first;
}

// CHECK_SPEED_PERF=<folder>: each check of the program is recorded by `perf record` into
// <folder>/check-<n>.data, from the moment the check is asked for until it is answered; the
// start-up and the loading of the data file stay out of it.
pid_t startPerf(pid_t program) {
  static int runNumber = 0;
  const char* folder = std::getenv("CHECK_SPEED_PERF");
  if (!folder || !*folder) return -1;
  std::string out = std::string(folder) + "/check-" + std::to_string(++runNumber) + ".data";
  pid_t perf = fork();
  if (perf == 0) {
    std::string pid = std::to_string(program);
    execlp("perf", "perf", "record", "-q", "-F", "10000", "--call-graph=dwarf", "-p", pid.c_str(),
           "-o", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(300'000);  // perf attaches to every thread before the check starts
  return perf;
}

void stopPerf(pid_t perf) {
  if (perf <= 0) return;
  kill(perf, SIGINT);
  waitpid(perf, nullptr, 0);
}

Run programRun(World& world, const std::string& binary, bool withHistory) {
  TempFolder folder;
  if (withHistory) {
    State state;
    fillHistory(state);
    testing::writeFile(folder.path + "/tarnwick_data.json", encodeStateFile(state));
  }
  auto proxy = proxyTo(world);
  Program program = startProgram(binary, folder.path, proxyEnvironment(world, proxy->url()));
  httplib::Client client("127.0.0.1", program.port);
  client.set_read_timeout(checkLimitSeconds, 0);

  std::string text;
  for (const std::string& url : world.pageURLs) text += url + "\n";
  orderedJson added = postJSON(client, "/api/add",
                               {{"text", text}, {"listName", "Speed check"}, {"targetUrl", ""}});
  orderedJson ids = added.value("addedIds", orderedJson::array());
  if (ids.size() != pageCount) fail("the program added " + std::to_string(ids.size()) + " links");

  Run run;
  RunCount count(world);
  pid_t perf = startPerf(program.pid);
  double cpuBefore = cpuSeconds(program.pid);
  auto start = Clock::now();
  orderedJson answer = postJSON(client, "/api/check", {{"ids", ids}});
  run.seconds = millisSince(start) / 1000;
  run.cpuSeconds = cpuSeconds(program.pid) - cpuBefore;
  stopPerf(perf);
  killProgram(program);
  count.finish(run, *proxy);
  if (std::string wrong = notIndexable(answer); !wrong.empty())
    fail("checks that did not pass every test: " + wrong);
  return run;
}

void writeCurlConfig(const World& world, const std::string& path) {
  std::ofstream out(path);
  auto entry = [&](const std::string& url) {
    out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  };
  for (const std::string& url : world.robotsURLs) entry(url);
  for (int i = 0; i < pageCount; ++i) {
    entry(world.pageURLs[i]);
    entry(world.searchURLs[i]);
  }
}

// `extra` goes before the config: options for every request.
Run curlRun(World& world, const std::string& config, const std::vector<std::string>& extra = {}) {
  auto proxy = proxyTo(world);
  Environment env = proxyEnvironment(world, proxy->url());
  std::vector<std::string> args = {"curl",
                                   "--parallel",
                                   "--parallel-max",
                                   std::to_string(parallel),
                                   "--no-progress-meter",
                                   "--http1.1",
                                   "--compressed",
                                   "-H",
                                   "Accept-Encoding: gzip",
                                   "-A",
                                   browserUserAgent,
                                   "-H",
                                   std::string("Accept: ") + pageAccept,
                                   "-H",
                                   std::string("Accept-Language: ") + searchAcceptLanguage,
                                   "--cacert",
                                   world.roots,
                                   "--noproxy",
                                   "127.0.0.1",
                                   "--max-time",
                                   std::to_string(checkLimitSeconds)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"--config", config});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Run run;
  RunCount count(world);
  static int curlNumber = 0;
  ++curlNumber;
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (const char* folder = std::getenv("CHECK_SPEED_PERF"); folder && *folder) {
      // Recorded beside the program's runs; perf's own processor time then counts as curl's.
      std::string out = std::string(folder) + "/curl-" + std::to_string(curlNumber) + ".data";
      std::vector<const char*> perfArgs = {
          "perf", "record", "-q", "-F", "10000", "--call-graph=dwarf", "-o", out.c_str(), "--"};
      perfArgs.insert(perfArgs.end(), argv.begin(), argv.end());
      execvp("perf", const_cast<char* const*>(perfArgs.data()));
      _exit(127);
    }
    execvp("curl", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = millisSince(start) / 1000;
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  count.finish(run, *proxy);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail("curl ended with status " + std::to_string(status));
  return run;
}

// --- Figures

Run medianRun(std::vector<Run> all) {
  std::sort(all.begin(), all.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return all[all.size() / 2];
}

double perSecond(const Run& run) { return pageCount / run.seconds; }
double cpuMillisPerPage(const Run& run) { return run.cpuSeconds * 1000 / pageCount; }
const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

void printRequests(const char* who, const Run& run) {
  std::printf(
      "    %-8s requests answered: %d pages, %d robots.txt, %d searches, %d others; "
      "%d CONNECT tunnels, %d other proxy requests, %ld TLS handshakes (%ld of them resumed)\n",
      who, run.pages, run.robots, run.searches, run.strangers, run.tunnels, run.otherProxyRequests,
      run.handshakes, run.resumed);
}

void printCase(const char* name, const std::vector<Run>& program, const std::vector<Run>& curl,
               double timeGoal) {
  Run p = medianRun(program);
  Run c = medianRun(curl);
  auto cpuMillisPerPageOfAll = [](const std::vector<Run>& all) {
    double seconds = 0;
    for (const Run& run : all) seconds += run.cpuSeconds;
    return seconds * 1000 / (pageCount * static_cast<double>(all.size()));
  };
  double timeRatio = p.seconds / c.seconds;
  double cpuRatio = cpuMillisPerPageOfAll(program) / cpuMillisPerPageOfAll(curl);
  int connections = std::max(p.tunnels, static_cast<int>(p.handshakes));
  std::printf("%s (median of %d runs each; processor time of all %d)\n", name, runs, runs);
  std::printf("  %-34s %8s %8s\n", "", "program", "curl");
  std::printf("  %-34s %8.1f %8.1f\n", "pages per second", perSecond(p), perSecond(c));
  std::printf("  %-34s %8.3f %8.3f\n", "seconds for 600 pages", p.seconds, c.seconds);
  std::printf("  %-34s %8.3f %8.3f\n", "processor ms per page", cpuMillisPerPageOfAll(program),
              cpuMillisPerPageOfAll(curl));
  std::printf("  %-34s %8.3f %8.3f\n", "servers' and proxy's ms per page",
              p.worldCpuSeconds * 1000 / pageCount, c.worldCpuSeconds * 1000 / pageCount);
  std::printf("  %-34s %8d %8d\n", "CONNECT tunnels to the search host", p.tunnels, c.tunnels);
  std::printf("  %-34s %8ld %8ld\n", "TLS handshakes at the search host", p.handshakes,
              c.handshakes);
  std::printf("  time / curl's           %6.2f   goal <= %.2f   %s\n", timeRatio, timeGoal,
              verdict(timeRatio <= timeGoal));
  std::printf("  processor time / curl's %6.2f   goal <= %.2f   %s\n", cpuRatio, cpuRatioGoal,
              verdict(cpuRatio <= cpuRatioGoal));
  std::printf("  connections to search   %6d   goal <= %d     %s\n", connections,
              searchConnectionsGoal, verdict(connections <= searchConnectionsGoal));
  std::printf("  every run:\n");
  for (const Run& run : program)
    std::printf("    program %.3f s  %.1f pages/s  %.3f ms processor/page\n", run.seconds,
                perSecond(run), cpuMillisPerPage(run));
  for (const Run& run : curl)
    std::printf("    curl    %.3f s  %.1f pages/s  %.3f ms processor/page\n", run.seconds,
                perSecond(run), cpuMillisPerPage(run));
  printRequests("program", p);
  printRequests("curl", c);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // The benchmark stops by itself, whatever hangs; its programs and curls die with it.
  ::alarm(wholeLimitSeconds);
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_DIR", "CURL_HOME"})
    ::unsetenv(name);
  std::string binary = executableFolder() + "/../tarnwick";

  World world;
  TempFolder folder;
  std::string config = folder.path + "/curl.config";
  writeCurlConfig(world, config);

  std::printf(
      "check speed benchmark: the real program checks %d pages (%.1f KiB, gzip %.1f KiB) on %d "
      "loopback origins, each passing every test: one page request and one search through a "
      "proxy to a TLS results page; %d at a time. Baseline: curl --parallel --parallel-max %d, "
      "the same %d requests.\n",
      pageCount, world.post.text.size() / 1024.0, world.post.gzip.size() / 1024.0, originCount,
      parallel, parallel, 2 * pageCount + originCount);
  std::fflush(stdout);

  struct Case {
    const char* name;
    bool withHistory;
    double timeGoal;  // of the program's time over curl's
  };
  for (const Case& c :
       {Case{"empty history", false, 1.05}, Case{"20,000 history links", true, 1.10}}) {
    std::vector<Run> program, curl;
    for (int i = 0; i < runs; ++i) {
      curl.push_back(curlRun(world, config));
      program.push_back(programRun(world, binary, c.withHistory));
    }
    printCase(c.name, program, curl, c.timeGoal);
  }

  // What the roots cost where there are as many as a system trusts: both clients parse them
  // for each new connection unless they keep them. Not a goal, a reading aid.
  const std::string systemRoots = "/etc/ssl/certs/ca-certificates.crt";
  if (std::ifstream system(systemRoots); system) {
    world.roots = folder.path + "/roots.pem";
    std::ofstream(world.roots) << system.rdbuf() << testing::readFile(world.ca.caFile);
    Run programWithMany = programRun(world, binary, false);
    Run curlWithMany = curlRun(world, config);
    std::printf(
        "for reference, with the system's roots beside the test CA in SSL_CERT_FILE (one run "
        "each, empty history): program %.3f, curl %.3f processor ms per page\n",
        cpuMillisPerPage(programWithMany), cpuMillisPerPage(curlWithMany));
    world.roots = world.ca.caFile;
  }

  // How much of the gap is the connections: curl made to open one for each request, as a
  // client without reuse does. Not a goal, a reading aid.
  Run fresh = curlRun(world, config, {"-H", "Connection: close"});
  std::printf(
      "for reference, curl with a new connection for each request (-H 'Connection: close'): "
      "%.1f pages/s, %.3f processor ms per page, servers' and proxy's %.3f ms per page, %d "
      "tunnels, %ld TLS handshakes\n",
      perSecond(fresh), cpuMillisPerPage(fresh), fresh.worldCpuSeconds * 1000 / pageCount,
      fresh.tunnels, fresh.handshakes);
  return 0;
}

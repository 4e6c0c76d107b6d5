// The real binary killed with SIGKILL at random moments while it takes changes, restarted on the
// same folder each time and compared with a model of every change it acknowledged. A change
// whose answer never arrived may or may not be there, but only whole. Prints its figures; fails
// when an acknowledged change is lost, a change is torn, or an id is handed out twice.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/json_io.h"
#include "loopback_servers.h"
#include "raw_socket.h"
#include "running_binary.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// One keep-alive connection: a request, then its whole answer, and so on.
class KeepAliveClient {
 public:
  explicit KeepAliveClient(int port) : port_(port), fd_(connectLoopback(port)) {}
  ~KeepAliveClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeepAliveClient(const KeepAliveClient&) = delete;
  KeepAliveClient& operator=(const KeepAliveClient&) = delete;

  // The parsed body of a 200 answer; nothing when the connection broke or the answer was not
  // whole JSON.
  std::optional<orderedJson> exchange(const std::string& method, const std::string& path,
                                      const std::string& body = "") {
    if (fd_ < 0) return std::nullopt;
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nContent-Type: application/json\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!sendAll(fd_, request)) return broken();
    size_t headEnd;
    while ((headEnd = received_.find("\r\n\r\n")) == std::string::npos) {
      if (!receiveMore()) return broken();
    }
    std::string head = received_.substr(0, headEnd);
    size_t lengthAt = head.find("Content-Length: ");
    if (!head.starts_with("HTTP/1.1 200") || lengthAt == std::string::npos) return broken();
    size_t length = std::stoul(head.substr(lengthAt + 16));
    while (received_.size() < headEnd + 4 + length) {
      if (!receiveMore()) return broken();
    }
    std::string answer = received_.substr(headEnd + 4, length);
    received_.erase(0, headEnd + 4 + length);
    orderedJson parsed = orderedJson::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !answer.ends_with("\n")) return broken();
    return parsed;
  }

 private:
  bool receiveMore() {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, 30000) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    received_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  std::nullopt_t broken() {
    ::close(fd_);
    fd_ = -1;
    return std::nullopt;
  }

  int port_;
  int fd_;
  std::string received_;
};

// The program on one data folder, started again after every kill. With a proxy, every page it
// checks is asked of that proxy (on loopback), never of the network.
struct KilledProgram {
  TempDir dir;
  int port = freeLoopbackPort();
  std::optional<StartedProgram> program;
  std::string proxyURL;
  bool journal = false;  // every change saved in the journal, however small the data file

  std::optional<std::string> proxy() const {
    return proxyURL.empty() ? std::nullopt : std::optional(proxyURL);
  }
  bool start() {
    EnvironmentChanges env = {
        {"TARNWICK_DATA_DIR", dir.path},
        {"TARNWICK_PORT", std::to_string(port)},
        {"TARNWICK_NO_BROWSER", "1"},
        {"HOME", dir.path},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DESKTOP_DIR", std::nullopt},
        {"HTTP_PROXY", proxy()},
        {"HTTPS_PROXY", proxy()},
        {"TARNWICK_WATCH_HOST_GAP_MS", "0"},
        {"TARNWICK_JOURNAL_FROM_BYTES", journal ? std::optional("0") : std::nullopt}};
    program.emplace(TARNWICK_BINARY, env, dir.file("stderr.txt"));
    return waitUntil([&] { return httpRequest(port, "GET", "/api/state").status == 200; });
  }
  void kill() { program.reset(); }  // SIGKILL, then reaps it

  // A data file that could not be read is set aside under this name by the next start.
  bool dataFileWasTorn() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos) return true;
    }
    return false;
  }
};

// Kills the program after a random pause, on a thread of its own, while the clients work.
class Killer {
 public:
  Killer(KilledProgram& target, std::mt19937& random) {
    auto pause = std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 200)(random));
    thread_ = std::thread([&target, pause] {
      std::this_thread::sleep_for(pause);
      target.kill();
    });
  }
  ~Killer() { thread_.join(); }

 private:
  std::thread thread_;
};

// Where a link is: in the queue (with its list) or in a history group. Ids and lists that the
// model could not learn yet are 0.
struct Place {
  int64_t id = 0;
  bool inQueue = true;
  int64_t group = 0;
  int64_t batch = 0;
};
using Snapshot = std::map<std::string, Place>;  // by URL

bool anyLinkLookedAt(const orderedJson& state) {
  auto looked = [](const orderedJson& links) {
    return std::any_of(links.begin(), links.end(),
                       [](const orderedJson& link) { return link.contains("watch"); });
  };
  if (looked(state["links"])) return true;
  return std::any_of(state["history"].begin(), state["history"].end(),
                     [&](const orderedJson& group) { return looked(group["links"]); });
}

Snapshot snapshotOf(const orderedJson& state) {
  Snapshot links;
  for (const auto& link : state["links"])
    links[link["url"]] = {link["id"], true, 0, link["batchId"]};
  for (const auto& group : state["history"]) {
    for (const auto& link : group["links"]) links[link["url"]] = {link["id"], false, group["id"]};
  }
  return links;
}

struct Figures {
  int kills = 0;
  int acknowledged = 0;
  int torn = 0;
  int lost = 0;
  int duplicateIds = 0;
  int unexpected = 0;  // links that no change made
  int looked = 0;      // states read with at least one link a watch run or a re-check looked at

  void print(const std::string& run) const {
    std::cout << run << ": kills " << kills << ", acknowledged changes " << acknowledged
              << ", torn " << torn << ", lost " << lost << ", duplicate ids " << duplicateIds
              << ", unexpected " << unexpected << ", states with watched looks " << looked
              << std::endl;
  }
};

// Enough kills, more acknowledged changes than kills, and not one change torn, lost, made
// twice or made up.
void expectNothingLost(const Figures& figures) {
  EXPECT_GE(figures.kills, 50);
  EXPECT_GT(figures.acknowledged, figures.kills);
  EXPECT_EQ(figures.torn, 0);
  EXPECT_EQ(figures.lost, 0);
  EXPECT_EQ(figures.duplicateIds, 0);
  EXPECT_EQ(figures.unexpected, 0);
}

// Every id ever seen belongs to one URL for good: ids are never handed out twice. Each id
// that is counts once, however often it is seen again.
class IdLedger {
 public:
  void note(const Snapshot& links, Figures& figures) {
    std::set<int64_t> now;
    for (const auto& [url, place] : links) {
      if (place.id == 0) continue;
      if (!now.insert(place.id).second) reused(place.id, figures);
      note(place.id, url, figures);
    }
  }
  void note(int64_t id, const std::string& url, Figures& figures) {
    std::lock_guard lock(mu_);
    auto [it, fresh] = owners_.emplace(id, url);
    if (!fresh && it->second != url && reused_.insert(id).second) ++figures.duplicateIds;
  }

 private:
  void reused(int64_t id, Figures& figures) {
    std::lock_guard lock(mu_);
    if (reused_.insert(id).second) ++figures.duplicateIds;
  }

  std::mutex mu_;
  std::map<int64_t, std::string> owners_;
  std::set<int64_t> reused_;
};

// A change sent but not answered: the URLs it would touch, where it leaves them if it ran, and
// whether it would give them new ids.
struct Unanswered {
  std::map<std::string, std::optional<Place>> after;  // nullopt: deleted
  bool newIds = false;
  bool oneChange = true;  // false: each URL is a change of its own
};

bool samePlace(const Place& expected, const Place& found, bool newId) {
  if (expected.inQueue != found.inQueue) return false;
  if (newId) return true;
  if (expected.id != 0 && expected.id != found.id) return false;
  return expected.group == 0 || expected.group == found.group;
}

// Compares the state found after a restart with the model and the change in flight.
void compare(const Snapshot& model, const Unanswered& inFlight, const Snapshot& found,
             Figures& figures) {
  int ran = 0, notRan = 0;
  for (const auto& [url, after] : inFlight.after) {
    auto before = model.find(url);
    auto now = found.find(url);
    bool asBefore = before == model.end()
                        ? now == found.end()
                        : now != found.end() && samePlace(before->second, now->second, false);
    bool asAfter = !after ? now == found.end()
                          : now != found.end() && samePlace(*after, now->second, inFlight.newIds);
    if (asAfter) {
      ++ran;
    } else if (asBefore) {
      ++notRan;
    } else {
      ++figures.lost;
    }
  }
  if (inFlight.oneChange && ran && notRan) ++figures.torn;  // a change only partly made
  for (const auto& [url, place] : model) {
    if (inFlight.after.contains(url)) continue;
    auto now = found.find(url);
    if (now == found.end() || !samePlace(place, now->second, false)) ++figures.lost;
  }
  for (const auto& [url, place] : found) {
    if (!model.contains(url) && !inFlight.after.contains(url)) ++figures.unexpected;
  }
}

std::string addBody(const std::vector<std::string>& urls, int n) {
  std::string text;
  for (const auto& url : urls) text += url + "\n";
  return encodeJSON(orderedJson{{"listName", "List " + std::to_string(n % 4)}, {"text", text}});
}

// One client on one keep-alive connection sends a random stream of every kind of change, and
// reads the state after each answer to learn the ids and groups the server chose.
class ChangeStream {
 public:
  // `watching`: the stream also turns watches of lists on and asks for watch runs, so that runs
  // store their outcomes while the other changes go on.
  ChangeStream(std::mt19937& random, IdLedger& ledger, Figures& figures, bool watching = false)
      : random_(random), ledger_(ledger), figures_(figures), watching_(watching) {}

  // Runs until the connection breaks; returns the change then in flight.
  Unanswered run(KeepAliveClient& client) {
    for (;;) {
      Unanswered change;
      std::string sent = nextChange(change);
      size_t space = sent.find(' ');
      std::optional<orderedJson> answer =
          client.exchange("POST", sent.substr(0, space), sent.substr(space + 1));
      if (!answer) return change;
      acknowledge(change, *answer);
      std::optional<orderedJson> state = client.exchange("GET", "/api/state");
      if (!state) return {};
      if (anyLinkLookedAt(*state)) ++figures_.looked;
      learn(snapshotOf(*state));
    }
  }

  const Snapshot& model() const { return model_; }
  void adopt(const Snapshot& found) { model_ = found; }

 private:
  template <class Pick>
  std::vector<std::string> urlsWhere(Pick pick) const {
    std::vector<std::string> urls;
    for (const auto& [url, place] : model_) {
      if (pick(place)) urls.push_back(url);
    }
    return urls;
  }
  const Place* any(bool inQueue) {
    auto urls = urlsWhere([&](const Place& p) { return p.inQueue == inQueue; });
    if (urls.empty()) return nullptr;
    return &model_[urls[std::uniform_int_distribution<size_t>(0, urls.size() - 1)(random_)]];
  }

  // "<path> <body>" of a random change, with what it would do in `change`.
  std::string nextChange(Unanswered& change) {
    int roll = std::uniform_int_distribution<int>(0, 99)(random_);
    const Place* queued = any(true);
    const Place* archived = any(false);
    if (roll < 12 && queued && queued->batch) {
      int64_t batch = queued->batch;
      bool remove = roll < 6;
      for (const auto& url : urlsWhere([&](const Place& p) { return p.batch == batch; }))
        change.after[url] =
            remove ? std::nullopt : std::optional<Place>(Place{model_[url].id, false});
      std::string body = "{\"scope\":\"batch\",\"batchId\":" + std::to_string(batch) + "}";
      return (remove ? "/api/delete-queue " : "/api/archive ") + body;
    }
    if (roll < 24 && archived && archived->group) {
      int64_t group = archived->group;
      for (const auto& url : urlsWhere([&](const Place& p) { return p.group == group; }))
        change.after[url] = std::nullopt;
      return "/api/delete-history {\"groupId\":" + std::to_string(group) + "}";
    }
    if (roll < 40 && archived && archived->group) {
      for (const auto& [url, place] : model_) {
        if (&place != archived) continue;
        change.after[url] = Place{0, true};
        change.newIds = true;
      }
      return "/api/restore {\"groupId\":" + std::to_string(archived->group) +
             ",\"linkId\":" + std::to_string(archived->id) + "}";
    }
    if (roll < 44 && queued) {
      for (const auto& url : urlsWhere([](const Place& p) { return p.inQueue; }))
        change.after[url] = Place{model_[url].id, false};
      return std::string("/api/archive {\"scope\":\"all\"}");
    }
    // A watch turned on is due at once: the scheduler starts its run.
    if (watching_ && roll < 54 && queued && queued->batch)
      return "/api/watch {\"scope\":\"batch\",\"days\":1,\"id\":" + std::to_string(queued->batch) +
             "}";
    if (watching_ && roll < 58 && archived && archived->group)
      return "/api/watch-run {\"scope\":\"group\",\"id\":" + std::to_string(archived->group) + "}";
    int count = std::uniform_int_distribution<int>(1, 3)(random_);
    for (int i = 0; i < count; ++i)
      change.after["https://k" + std::to_string(nextURL_++) + ".example/page"] = Place{0, true};
    change.newIds = true;
    // In the order of `after`, so that the answer's ids come in that order too.
    std::vector<std::string> urls;
    for (const auto& [url, place] : change.after) urls.push_back(url);
    return "/api/add " + addBody(urls, nextURL_);
  }

  void acknowledge(const Unanswered& change, const orderedJson& answer) {
    ++figures_.acknowledged;
    std::vector<int64_t> ids;
    if (answer.contains("addedIds")) ids = answer["addedIds"].get<std::vector<int64_t>>();
    size_t next = 0;
    for (const auto& [url, after] : change.after) {
      if (!after) {
        model_.erase(url);
        continue;
      }
      Place place = *after;
      if (answer.contains("addedIds")) {
        // The answer lists the new ids in the order of the text, which is URL order here.
        place.id = next < ids.size() ? ids[next++] : -1;
        ledger_.note(place.id, url, figures_);
      }
      model_[url] = place;
    }
  }

  // The live state after an answer must agree with the model; it fills in what the model could
  // not know (groups, lists, ids of restored links).
  void learn(const Snapshot& live) {
    Figures check;
    compare(model_, {}, live, check);
    figures_.lost += check.lost;
    figures_.unexpected += check.unexpected;
    ledger_.note(live, figures_);
    model_ = live;
  }

  std::mt19937& random_;
  IdLedger& ledger_;
  Figures& figures_;
  Snapshot model_;
  int nextURL_ = 0;
  bool watching_;
};

std::optional<Snapshot> stateAfterRestart(KilledProgram& target, Figures& figures) {
  if (!target.start()) {
    ++figures.torn;
    return std::nullopt;
  }
  if (target.dataFileWasTorn()) ++figures.torn;
  HttpAnswer state = httpRequest(target.port, "GET", "/api/state");
  orderedJson parsed = orderedJson::parse(state.body, nullptr, false);
  if (state.status != 200 || parsed.is_discarded()) return std::nullopt;
  return snapshotOf(parsed);
}

std::mt19937 seeded(const char* run) {
  unsigned seed = std::random_device{}();
  std::cout << run << ": seed " << seed << std::endl;
  return std::mt19937(seed);
}

constexpr int killsPerRun = 60;

enum class Saves { whole, inTheJournal };

// One client's changes, with or without watch runs storing outcomes beside them.
void killWhileChanging(const char* run, bool watching, Saves saves = Saves::whole) {
  std::mt19937 random = seeded(run);
  Figures figures;
  IdLedger ledger;
  KilledProgram target;
  // Every page the watch runs ask for answers at once, without the link: each look is a miss.
  LoopbackProxy proxy([](const std::string&, const std::string&) {
    return LoopbackProxy::Answer{200, "<html><body>No links here</body></html>"};
  });
  if (watching) target.proxyURL = proxy.url();
  target.journal = saves == Saves::inTheJournal;
  ASSERT_TRUE(target.start());
  ChangeStream stream(random, ledger, figures, watching);
  for (int round = 0; round < killsPerRun; ++round) {
    Unanswered inFlight;
    {
      Killer killer(target, random);
      KeepAliveClient client(target.port);
      inFlight = stream.run(client);
    }
    ++figures.kills;
    std::optional<Snapshot> found = stateAfterRestart(target, figures);
    ASSERT_TRUE(found) << "the program did not come back";
    compare(stream.model(), inFlight, *found, figures);
    ledger.note(*found, figures);
    stream.adopt(*found);
  }
  figures.print(run);
  expectNothingLost(figures);
  if (watching) EXPECT_GT(figures.looked, 0) << "no watch run stored a look";
}

TEST(KilledProgram, KeepsEveryAcknowledgedChangeOfOneKeptAliveConnection) {
  killWhileChanging("one connection", false);
}

TEST(KilledProgram, KeepsEveryAcknowledgedChangeWhileWatchRunsStoreTheirLooks) {
  killWhileChanging("with watch runs", true);
}

// The same with every change saved in the journal and written into the data file behind it,
// so that kills fall before, during and after those writes.
TEST(KilledProgram, KeepsEveryAcknowledgedChangeSavedInTheJournal) {
  killWhileChanging("journal", true, Saves::inTheJournal);
}

// Four clients add at once, each on its own connection; each keeps the adds it was answered.
TEST(KilledProgram, KeepsEveryAcknowledgedAddOfFourClientsAddingAtOnce) {
  std::mt19937 random = seeded("four clients");
  Figures figures;
  IdLedger ledger;
  KilledProgram target;
  ASSERT_TRUE(target.start());
  Snapshot model;
  std::atomic<int> nextURL{0};
  for (int round = 0; round < killsPerRun; ++round) {
    std::mutex mu;
    Unanswered inFlight;  // one add per client at most
    {
      Killer killer(target, random);
      std::vector<std::thread> clients;
      for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
          KeepAliveClient client(target.port);
          for (;;) {
            std::string url = "https://c" + std::to_string(nextURL++) + ".example/";
            {
              std::lock_guard lock(mu);
              inFlight.after[url] = Place{0, true};
            }
            std::optional<orderedJson> answer =
                client.exchange("POST", "/api/add", addBody({url}, 0));
            if (!answer) return;
            std::lock_guard lock(mu);
            inFlight.after.erase(url);
            ++figures.acknowledged;
            if ((*answer)["addedIds"].size() != 1) {
              ++figures.lost;
              continue;
            }
            int64_t id = (*answer)["addedIds"][0];
            model[url] = Place{id, true};
            ledger.note(id, url, figures);
          }
        });
      }
      for (auto& client : clients) client.join();
    }
    ++figures.kills;
    std::optional<Snapshot> found = stateAfterRestart(target, figures);
    ASSERT_TRUE(found) << "the program did not come back";
    inFlight.newIds = true;
    inFlight.oneChange = false;
    compare(model, inFlight, *found, figures);
    ledger.note(*found, figures);
    model = *found;
  }
  figures.print("four clients");
  expectNothingLost(figures);
}

}  // namespace
}  // namespace tarnwick::testing

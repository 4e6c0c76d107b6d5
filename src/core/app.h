// The one application context: the state with its lock, the caches with theirs, and the
// addresses of the outside services. `main` makes one and hands it to every handler;
// tests make their own over a temporary folder with loopback addresses.
//
// Locks: `mu` guards `state`, `saving`, `queueKeys` and `versions` (every change is handed to the
// saver before it is released), `robotsMu` guards `robotsCache` and `robotsFetching`, `sitePingMu`
// guards `sitePingLast`, `watching.mu` guards the watch runs going on. Each is held only for a
// lookup or an update, never across network work, and no two of them are ever held together. The
// saver's own locks come beside `mu` in one order only: `saving.journal.mu` before `mu`, and `mu`
// before `saving.finishedMu`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/host_gate.h"
#include "core/records.h"
#include "core/settings.h"

namespace tarnwick {

struct JournalBase;

// The journal beside a large data file (store/journal.h). Its file is written and removed only
// with `mu` here held, which is taken before `App::mu`; `base` and `pending` change only with
// both held, so either is enough to read them.
struct JournalProgress {
  std::mutex mu;
  std::shared_ptr<const JournalBase> base;     // the data file on disk; null: no journal is used
  std::shared_ptr<const JournalBase> pending;  // the data file being written in its place
  bool onDisk = false;                         // a journal file may be there (under `mu` here)
  uint64_t lastBytes = 0;                      // the size of the last journal written
  // Writing the journal's changes into a new data file, in the background: guarded by
  // `App::mu`, and `wake` waits on it.
  bool wanted = false;  // the journal holds changes the data file does not
  std::chrono::steady_clock::time_point firstUnwritten, lastJournal;
  std::condition_variable wake;
  std::thread compactor;  // started when the journal is first written
};

// Where the one writer of the data file stands (store.h runs it). Changes are numbered; the
// members down to `writer` are guarded by `mu`, and `changes` waits on it.
struct SaveProgress {
  uint64_t changed = 0;   // the newest change handed to the saver
  uint64_t pressing = 0;  // the newest change that must not wait (`saveLocked`, `waitSaved`)
  uint64_t saves = 0;     // save attempts made, each covering every change before it
  bool stopping = false;
  std::condition_variable changes;  // the writer waits here for a change
  std::thread writer;               // started with the first change
  // Waiters for a save have a lock of their own: the many requests one save answers wake
  // together, and on `mu` they would queue behind each other and hold up every other request.
  std::mutex finishedMu;
  std::condition_variable finished;
  uint64_t attempted = 0;  // the newest change a finished save (written or failed) included;
                           // written by the writer under `finishedMu`
  JournalProgress journal;
};

// The duplicate keys of the queue's links (store.h keeps them), so that an add into a long
// queue does not work out every key again. Guarded by `mu`; brought up to date with the queue
// before each use from the queue's change number (`RecordList::changeNumber`), whatever changed
// it meanwhile. A queue link's URL is set when it joins and never edited.
struct QueueKeys {
  std::unordered_map<int64_t, std::string> keyOfLink;
  std::unordered_map<std::string, int64_t> linksWithKey;
  uint64_t queueChange = 0;  // the queue's change number the keys were brought up to
  size_t queueSize = 0;      // and its size then
};

// What the state's answers have told of the parts of the state that are not record lists, so
// that an answer can tell a page what changed since the version it holds (src/store keeps it;
// see `stateVersionLocked`). The record lists tell their own changes (`RecordList::changedAt`);
// everything else a state answer holds is compared here with what it was at the last answer, and
// what differs gets a version of its own then. Guarded by `mu`.
struct StateVersions {
  // A history group as the last answer saw it.
  struct SeenGroup {
    int64_t id = 0;
    std::string name;
    std::string archivedAt;
    std::optional<WatchSetting> watch;
    uint64_t linksOrigin = 0;  // `RecordList::origin` of its links; 0 while it has none
    uint64_t joined = 0;       // the version from which it is in the history
    uint64_t changed = 0;      // the version of the last change of its own members
  };
  struct RemovedGroup {
    uint64_t version = 0;
    int64_t id = 0;
  };
  bool started = false;
  uint64_t knownFrom = 0;  // the oldest version whose changes can be told
  // False once a data file brought lists holding one id twice: a page cannot be told by id
  // which of them changed, and gets the whole state.
  bool idsUnique = true;
  uint64_t queueOrigin = 0;
  std::vector<SeenGroup> groups;           // in history order
  std::deque<RemovedGroup> removedGroups;  // oldest first, at most `removalsKept`
  std::string problem;
};

// Where the watch stands (src/watch runs it): the runs going on, each by its list or group, and
// the scheduler's thread. `mu` here guards `running`, `gate`, `notifying`, `stopping` and
// `wake`, and is never held together with the state's `mu`.
struct WatchRunSlot;  // one run going on, with what its waiters are answered
struct WatchProgress {
  std::mutex mu;
  std::condition_variable changed;  // a run or a notification ended, something may be due, or
                                    // the program stops
  std::map<std::string, std::shared_ptr<WatchRunSlot>> running;
  std::unique_ptr<HostGate> gate;  // shared by every run, made with the first
  int notifying = 0;               // desktop notifications still being shown
  bool stopping = false;
  bool wake = false;  // the scheduler should look at what is due now
  std::thread scheduler;
};

// One Disallow rule of a robots.txt group for all crawlers, with the lines it came from as
// written there, so that the user can be shown what blocked a page.
struct RobotsRule {
  std::string Path;       // the value, trimmed
  std::string AgentLine;  // "User-agent: *" as the file writes it
  std::string RuleLine;   // "Disallow: /private" as the file writes it
  bool operator==(const RobotsRule&) const = default;
};

struct App {
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Stops the watch scheduler (after the run it is in), lets the writer save what is still
  // waiting, then joins it, and then the compactor, which writes what a journal holds into
  // the data file first.
  ~App();

  Settings settings;
  State state;
  std::mutex mu;
  std::string dataFile;
  // Set when the data file exists but does not decode: the first save sets it aside
  // instead of writing over it.
  bool setAsideUnreadableFile = false;
  // What the state answer tells the user as "problem"; both guarded by `mu`. `saveProblem` is
  // the failure of the latest save ("" once a save succeeds); `setAsideNotice` says where an
  // unreadable data file was kept, for the life of the process.
  std::string saveProblem;
  std::string setAsideNotice;

  // Disallow rules of the all-crawlers group, by host as written in the page URL, and the hosts
  // whose robots.txt is being fetched (`robotsFetched` tells when one of those ends).
  std::map<std::string, std::vector<RobotsRule>> robotsCache;
  std::set<std::string> robotsFetching;
  std::condition_variable robotsFetched;
  std::mutex robotsMu;

  // When the last site ping for a target (its dedupe key) was started.
  std::map<std::string, std::chrono::steady_clock::time_point> sitePingLast;
  std::mutex sitePingMu;
  // The monotonic clock of the site-ping throttle; tests put their own in its place.
  std::function<std::chrono::steady_clock::time_point()> monotonicNow = [] {
    return std::chrono::steady_clock::now();
  };

  // Called under `mu` after a check stored its outcome on a queue link, with the link as it was
  // before: counts the check as a look when the link's list is watched. Set by `main`; none in
  // tests of the layers below.
  std::function<void(App& app, const Link& before, Link& link)> lookAtRecheckLocked;

  // Brings the program's window to the front; callable from any thread. False when there is
  // no window to show (the page is in the browser). Set by `main` before the server starts.
  std::function<bool()> raiseWindow;

  SaveProgress saving;
  QueueKeys queueKeys;
  StateVersions versions;
  WatchProgress watching;
};

// Lets the writer save every change still waiting and the compactor write a journal into the
// data file, then joins both: the App's destructor does it, and a process that ends without
// destroying its App calls it last, so that it leaves the data file alone behind.
void stopSavers(App& app);

// The folder of the data file, where app.log and the web view data live ("" for none).
std::string dataFolder(const App& app);

}  // namespace tarnwick

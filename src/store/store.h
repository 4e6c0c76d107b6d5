// The link store: where the data file lives, loading and saving the state, time stamps,
// lookups by id, and adding links.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace tarnwick {

// What decides where the data folder is.
struct DataFolderFacts {
  std::string dataDir;           // TARNWICK_DATA_DIR
  std::string executableFolder;  // "" when it cannot be told
  bool executableFolderWritable = false;
  bool installed = false;  // the executable is an installed copy's (`installedLibraryFolder`)
  std::string dataHome;    // XDG_DATA_HOME
  std::string home;        // `homeFolder`
};

// TARNWICK_DATA_DIR when set. Else a portable copy (its folder writable, not installed) keeps
// its data beside itself; an installed copy, or one in a folder the user cannot write to, in
// "$XDG_DATA_HOME/tarnwick" (an absolute XDG_DATA_HOME only), else "~/.local/share/tarnwick".
// With none of these known, the executable's folder, else the working folder ("").
std::string chooseDataFolder(const DataFolderFacts& facts);

// "<chosen data folder>/tarnwick_data.json"; a folder under the user's data home is created
// (0700) when missing.
std::string dataPath(const Settings& settings);

// Sets `dataFile` and `state`. A missing or unreadable file gives the default state; a file
// that exists but does not decode is renamed to "<data file>.unreadable-YYYYMMDD-HHMMSS"
// first, so that the next save cannot destroy it. A journal beside the file is applied when
// it was written against this file (and written into the file soon after); one written
// against another file is removed by the first save; one that cannot be read is renamed to
// "<data file>.journal.unreadable-YYYYMMDD-HHMMSS" at once. Writes nothing else.
void loadState(App& app);

// Hands the state, just changed, to the saver and returns the number of this change. The
// saver is one thread (started with the first change) that writes the newest state whole
// through "<data file>.tmp", flushed to disk, then renamed over the data file; changes made
// while it writes share its next save. A failure keeps the state in memory for the next save,
// which writes everything; it is told in app.log (once while it repeats) and by
// `problemLocked` until a save succeeds. Caller holds `mu`; nothing is written before it
// releases `mu`, so a change must not be acknowledged before `waitSaved` returns.
uint64_t saveLocked(App& app);

// The same for a change that nobody waits for yet, such as a check's outcome while the check
// goes on: the saver may wait up to `saveDeferral` for more such changes, so that a long check
// writes a large data file about once a second rather than after every outcome. A later
// `saveLocked` or a `waitSaved` for it ends the wait.
uint64_t saveSoonLocked(App& app);
inline constexpr std::chrono::milliseconds saveDeferral{1000};

// Beside a data file of `Settings::journalFromBytes` or more, a save writes the journal
// (journal.h) and the compactor writes the state into a new data file once changes have paused
// for `compactionQuiet`, or `compactionLongest` after the first it has not written, and before
// the program ends.
inline constexpr std::chrono::milliseconds compactionQuiet{2000};
inline constexpr std::chrono::milliseconds compactionLongest{10000};

// "<data file>.journal".
std::string journalPath(const App& app);

// "<path>.unreadable-YYYYMMDD-HHMMSS": where a file that cannot be read is kept aside.
std::string unreadableName(const std::string& path);

// Has the compactor write a journal that loading applied into the data file at once. Caller
// holds `mu`.
void compactJournalSoonLocked(App& app);

// Returns once a save that includes change `change` has reached the disk or failed (0: at
// once); a change of `saveSoonLocked` is then saved without waiting. Caller does not hold `mu`.
void waitSaved(App& app, uint64_t change);

// Runs `change` under `mu`, then waits with `mu` released until everything changed so far has
// had its save: for handlers that answer from inside `change` and must not be answered before
// their change is on disk.
template <class Change>
void changeThenWaitSaved(App& app, Change&& change) {
  uint64_t newest = 0;
  {
    std::lock_guard lock(app.mu);
    change();
    newest = app.saving.changed;
  }
  waitSaved(app, newest);
}

// What the user must know about the data file ("" when all is well): the latest save's
// failure, else that an unreadable data file was set aside. Caller holds `mu`.
std::string problemLocked(const App& app);

// The state's version now (see `newStateVersion`): brings `app.versions` up to date with the
// state first, giving a version of its own to every change the record lists do not record
// themselves (a history group that joined, left or changed its name, time or watch; the
// problem text; a list put in the place of another). Caller holds `mu`.
uint64_t stateVersionLocked(App& app);

// Local time to the minute, e.g. "2025-03-07 14:05".
std::string nowStr();

// The queue link with this id, or null. Caller holds `mu`; the pointer is only valid until
// `mu` is released.
const Link* findQueueLinkLocked(const App& app, int64_t id);
// The same link, to be changed: its remembered texts are forgotten (see `RecordList::edit`).
Link* editQueueLinkLocked(App& app, int64_t id);

// What a slow step (a check, a search) needs of a link, copied under `mu` so that the step
// runs without it; the link is found again by its id to store the result.
struct LinkAddress {
  int64_t ID = 0;
  std::string URL;
  std::string TargetURL;
};

// Brings `queueKeys` up to date with the queue. Caller holds `mu`.
void syncQueueKeysLocked(App& app);

// Works out now what the first change after the start would otherwise wait for: the duplicate
// key of every queue link (for the first add) and the data file's text of every link (for the
// first save), each under `mu`, taken once for each. For a large state each is a pause of a
// tenth of a second or more that the first add would add to its answer. `main` runs it on a
// thread of its own once the server answers.
void prepareFirstChange(App& app);

// Whether a queue link has the duplicate key `key` (see `dedupeKey`). Caller holds `mu`.
bool queueHasKeyLocked(App& app, const std::string& key);

struct AddedLinks {
  std::vector<int64_t> IDs;  // the new links, in the order of the text
  int64_t Skipped = 0;       // entries that were not URLs, duplicates, or found no id left
};

// Adds every URL of `text` (entries separated by line feeds, carriage returns and commas) that
// is not in the queue yet to one new list, named `listName` or "List - <now>" when that is
// blank, each aimed at `targetURL`. Both names are trimmed. Saves even when nothing was added,
// and returns once that save has reached the disk or failed. Takes `mu` itself.
AddedLinks addLinks(App& app, std::string_view listName, std::string_view targetURL,
                    std::string_view text);

}  // namespace tarnwick

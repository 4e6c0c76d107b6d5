// The saver: the one writer of the data file. Changes are made under `mu` and handed over with
// `saveLocked`; one thread, started with the first change, writes the newest state whole and
// wakes the requests that wait for their change to be on disk.
//
// Beside a large data file the writer saves a change in the journal instead (journal.h), and a
// second thread, the compactor, writes the state into a new data file a little later, when the
// changes pause; nobody waits for it. Only one of the two ever writes the data file: the writer
// while there is no journal base, the compactor once there is (a base is never dropped).
//
// Threads and locks: the writer holds `mu` only to gather the state's text (encoding the
// links that changed since the last save) and to record how the save went; writing and
// flushing run unlocked. Waiters wait on `SaveProgress::finishedMu`, never on `mu`. The journal
// file is written under `saving.journal.mu`, taken before `mu` and holding it only while the
// journal's text is made.
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "core/app_log.h"
#include "core/os.h"
#include "store/journal.h"
#include "store/state_codec.h"
#include "store/store.h"

namespace tarnwick {

namespace {

std::string failure(const std::string& what, int error) {
  return what + " (" + std::generic_category().message(error) + ")";
}

// Keeps a damaged file under another name before anything is written over it; it may still
// hold the user's lists. Nothing when it was set aside or is gone, else why it could not be.
std::optional<std::string> setAsideUnreadableLocked(App& app) {
  std::string kept = unreadableName(app.dataFile);
  std::string keptName = kept.substr(kept.rfind('/') + 1);
  if (std::rename(app.dataFile.c_str(), kept.c_str()) == 0) {
    app.setAsideUnreadableFile = false;
    app.setAsideNotice = "Your earlier data file could not be read. It was kept as " + keptName +
                         ", and Tarnwick started with an empty state.";
    logApp(app, app.setAsideNotice);
    return std::nullopt;
  }
  if (errno == ENOENT) {
    app.setAsideUnreadableFile = false;
    return std::nullopt;
  }
  return failure("the unreadable data file " + app.dataFile + " could not be set aside", errno);
}

// Tells a failed save in app.log (once while it repeats) and in the state answer, and clears
// the problem when a save succeeds.
void recordSaveLocked(App& app, const std::optional<std::string>& reason) {
  if (!reason) {
    app.saveProblem.clear();
    return;
  }
  std::string problem = "Save failed: " + *reason +
                        " - changes are kept in memory and saved again with the next change";
  if (problem != app.saveProblem) logApp(app, problem);
  app.saveProblem = std::move(problem);
}

std::string failureText(const FileFailure& failed) {
  return failed.file + " could not be " + failed.step + " (" + failed.reason + ")";
}

// Writes the gathered text, holding no lock.
std::optional<std::string> writeStateText(const std::string& path, const StateText& text,
                                          ReplacedFile& replaced) {
  std::optional<FileFailure> failed = replaceFileDurably(path, text.pieces(), 0644, replaced);
  if (!failed) return std::nullopt;
  return failureText(*failed);
}

// --- The journal

// Writes the journal of the state as it is now, with an entry for the data file on disk and
// one for the file being written in its place.
std::optional<std::string> writeJournalLocked(App& app, std::unique_lock<std::mutex>& lock) {
  JournalProgress& journal = app.saving.journal;
  std::vector<const JournalBase*> bases{journal.base.get()};
  if (journal.pending) bases.push_back(journal.pending.get());
  StateText text = journalText(app.state, bases);
  journal.lastBytes = text.size();
  lock.unlock();
  std::optional<FileFailure> failed = replaceFileDurably(journalPath(app), text.pieces(), 0644);
  text = {};  // its shared texts are let go outside `mu` too
  lock.lock();
  if (failed) return failureText(*failed);
  journal.onDisk = true;
  return std::nullopt;
}

// Saves the state in the journal. Takes the journal's lock, then `mu` (released meanwhile).
std::optional<std::string> saveInJournal(App& app, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::lock_guard journalLock(app.saving.journal.mu);
  lock.lock();
  return writeJournalLocked(app, lock);
}

void compactJournal(App& app);

// Asks the compactor to write the journal's changes into a new data file. Caller holds `mu`.
void wantCompactionLocked(App& app, bool atOnce = false) {
  JournalProgress& journal = app.saving.journal;
  auto now = std::chrono::steady_clock::now();
  if (!journal.wanted) journal.firstUnwritten = now;
  journal.lastJournal = now;
  if (atOnce) journal.firstUnwritten = journal.lastJournal = now - compactionLongest;
  journal.wanted = true;
  if (!journal.compactor.joinable()) {
    try {
      journal.compactor = std::thread(compactJournal, std::ref(app));
    } catch (const std::system_error&) {
      // The journal stays; the next start writes it into the data file.
      return;
    }
  }
  journal.wake.notify_all();
}

// After the writer wrote the data file whole: the file becomes the journal's base when `base`
// was captured for it, and a journal written against another file is removed. Takes the
// journal's lock, then `mu`.
void adoptBase(App& app, std::shared_ptr<const JournalBase> base) {
  JournalProgress& journal = app.saving.journal;
  std::lock_guard journalLock(journal.mu);
  if (base) {
    std::lock_guard lock(app.mu);
    journal.base = std::move(base);
  }
  if (journal.onDisk && !removeFileDurably(journalPath(app))) journal.onDisk = false;
}

// Writes the state `text` (taken at change `taken`, with `next` captured from it) into the data
// file: first a journal with an entry for the new file too, then the file, then the journal
// against the new file alone, or none when nothing changed since `taken`.
std::optional<std::string> writeNewBase(App& app, StateText text, std::shared_ptr<JournalBase> next,
                                        uint64_t taken) {
  JournalProgress& journal = app.saving.journal;
  std::vector<std::string_view> pieces = text.pieces();
  next->bytes = text.size();
  next->crc = crcOfPieces(pieces);
  {
    std::lock_guard journalLock(journal.mu);
    std::unique_lock lock(app.mu);
    journal.pending = next;
    if (std::optional<std::string> failed = writeJournalLocked(app, lock)) {
      journal.pending = nullptr;
      return failed;
    }
  }
  ReplacedFile replaced;
  std::optional<FileFailure> failed = replaceFileDurably(app.dataFile, pieces, 0644, replaced);
  std::lock_guard journalLock(journal.mu);
  std::unique_lock lock(app.mu);
  journal.pending = nullptr;
  if (failed) return failureText(*failed);
  journal.base = std::move(next);
  if (app.saving.changed != taken) return writeJournalLocked(app, lock);
  lock.unlock();
  std::optional<FileFailure> notRemoved = removeFileDurably(journalPath(app));
  // A journal left behind names the old file and is never applied to the new one.
  if (!notRemoved) journal.onDisk = false;
  return std::nullopt;
}

// The compactor thread: writes the state into a new data file once the journal has had no
// change for `compactionQuiet`, or `compactionLongest` after its first, and at once when the
// program ends. Started with the first journal; ends with the App.
void compactJournal(App& app) {
  SaveProgress& saving = app.saving;
  JournalProgress& journal = saving.journal;
  std::unique_lock lock(app.mu);
  for (;;) {
    journal.wake.wait(lock, [&] { return saving.stopping || journal.wanted; });
    if (!journal.wanted) return;
    if (!saving.stopping) {
      auto due = std::min(journal.lastJournal + compactionQuiet,
                          journal.firstUnwritten + compactionLongest);
      if (std::chrono::steady_clock::now() < due) {
        journal.wake.wait_until(lock, due);
        continue;
      }
    }
    journal.wanted = false;
    const uint64_t taken = saving.changed;
    StateText text = gatherStateFile(app.state);
    std::shared_ptr<JournalBase> next = captureJournalBase(app.state);
    lock.unlock();
    std::optional<std::string> reason = writeNewBase(app, std::move(text), next, taken);
    lock.lock();
    if (!reason) continue;
    recordSaveLocked(app, reason);
    // Tried again after the next pause; at the end the journal stays for the next start.
    if (saving.stopping) return;
    if (!journal.wanted) wantCompactionLocked(app);
  }
}

// The saver thread. Changes that arrive while it writes wait together and share the next save.
// Ends when the App is being destroyed and every change has had its save.
void writeChanges(App& app) {
  SaveProgress& saving = app.saving;
  std::unique_lock lock(app.mu);
  for (;;) {
    saving.changes.wait(lock, [&] { return saving.stopping || saving.changed > saving.attempted; });
    if (saving.changed == saving.attempted) return;
    if (saving.pressing <= saving.attempted) {
      saving.changes.wait_for(lock, saveDeferral, [&] {
        return saving.stopping || saving.pressing > saving.attempted;
      });
    }
    const uint64_t included = saving.changed;
    std::optional<std::string> reason;
    ReplacedFile replaced;
    StateText written;  // the data file's text, when this save writes it whole
    std::shared_ptr<JournalBase> base;
    bool wroteWhole = false;
    if (app.setAsideUnreadableFile) reason = setAsideUnreadableLocked(app);
    if (!reason && saving.journal.base) {
      reason = saveInJournal(app, lock);
      // A journal past a quarter of the file costs more to write each time than it saves.
      JournalProgress& journal = saving.journal;
      if (!reason) wantCompactionLocked(app, journal.lastBytes > journal.base->bytes / 4);
    } else if (!reason) {
      written = gatherStateFile(app.state);
      if (written.size() >= app.settings.journalFromBytes) base = captureJournalBase(app.state);
      lock.unlock();
      reason = writeStateText(app.dataFile, written, replaced);
      lock.lock();
      wroteWhole = !reason;
    }
    recordSaveLocked(app, reason);
    ++saving.saves;
    {
      std::lock_guard finishedLock(saving.finishedMu);
      saving.attempted = included;
    }
    saving.finished.notify_all();
    // After the answers: the file's CRC for the journal's base, and a stale journal removed,
    // before the next change is saved. The text's pieces are let go here too, outside `mu`.
    if (wroteWhole || !written.shared.empty()) {
      lock.unlock();
      if (wroteWhole && base) {
        base->bytes = written.size();
        base->crc = crcOfPieces(written.pieces());
      }
      if (wroteWhole) adoptBase(app, std::move(base));
      written = {};
      lock.lock();
    }
    // The file this save replaced is freed once the changes it held are answered. Not on a
    // thread of its own: freeing its blocks beside the next save's flush slows that flush more
    // than it gains (60 MB: a save after one change 73 -> 120 ms).
    if (replaced.held()) {
      lock.unlock();
      replaced.release();
      lock.lock();
    }
  }
}

}  // namespace

std::string journalPath(const App& app) { return app.dataFile + ".journal"; }

void compactJournalSoonLocked(App& app) { wantCompactionLocked(app, true); }

uint64_t saveLocked(App& app) {
  app.saving.pressing = app.saving.changed + 1;
  return saveSoonLocked(app);
}

uint64_t saveSoonLocked(App& app) {
  SaveProgress& saving = app.saving;
  // The writer waits for a first change after a finished save, or for one that presses; while
  // it defers or writes, it sees later changes by itself. Waking it for each of a check's
  // outcomes would cost a wake-up and a turn on `mu` per page.
  const bool writerIdle = saving.changed == saving.attempted;
  ++saving.changed;
  if (!saving.writer.joinable()) {
    try {
      saving.writer = std::thread(writeChanges, std::ref(app));
    } catch (const std::system_error& e) {
      // Told as a failed save: the change stays in memory and the next one starts the saver.
      recordSaveLocked(app, std::string("the saver could not be started (") + e.what() + ")");
      {
        std::lock_guard finishedLock(saving.finishedMu);
        saving.attempted = saving.changed;
      }
      saving.finished.notify_all();
      return saving.changed;
    }
  }
  if (writerIdle || saving.pressing > saving.attempted) saving.changes.notify_one();
  return saving.changed;
}

void waitSaved(App& app, uint64_t change) {
  {
    std::lock_guard lock(app.saving.finishedMu);
    if (app.saving.attempted >= change) return;
  }
  {
    std::lock_guard lock(app.mu);
    if (app.saving.pressing < change) {
      app.saving.pressing = change;
      app.saving.changes.notify_one();
    }
  }
  std::unique_lock lock(app.saving.finishedMu);
  app.saving.finished.wait(lock, [&] { return app.saving.attempted >= change; });
}

std::string problemLocked(const App& app) {
  return app.saveProblem.empty() ? app.setAsideNotice : app.saveProblem;
}

}  // namespace tarnwick

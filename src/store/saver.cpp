// The saver: the one writer of the data file. Changes are made under `mu` and handed over with
// `saveLocked`; one thread, started with the first change, writes the newest state whole and
// wakes the requests that wait for their change to be on disk.
//
// Threads and locks: the saver thread holds `mu` only to gather the state's text (encoding the
// links that changed since the last save) and to record how the save went; writing and
// flushing run unlocked. Waiters wait on `SaveProgress::finishedMu`, never on `mu`.
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "core/app_log.h"
#include "core/os.h"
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
  std::string kept = app.dataFile + ".unreadable-" + localTimeText("%Y%m%d-%H%M%S");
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

// Writes the gathered text, holding no lock; the pieces are released here too, so that not
// even their release falls under `mu`.
std::optional<std::string> writeStateText(const std::string& path, StateText text,
                                          ReplacedFile& replaced) {
  std::optional<FileFailure> failed = replaceFileDurably(path, text.pieces(), 0644, replaced);
  if (!failed) return std::nullopt;
  return failed->file + " could not be " + failed->step + " (" + failed->reason + ")";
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
    if (app.setAsideUnreadableFile) reason = setAsideUnreadableLocked(app);
    if (!reason) {
      StateText text = gatherStateFile(app.state);
      lock.unlock();
      reason = writeStateText(app.dataFile, std::move(text), replaced);
      lock.lock();
    }
    recordSaveLocked(app, reason);
    ++saving.saves;
    {
      std::lock_guard finishedLock(saving.finishedMu);
      saving.attempted = included;
    }
    saving.finished.notify_all();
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

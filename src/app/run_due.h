// `tarnwick --run-due`: the watch runs that are due, without a window, for a scheduler of the
// system (cron, a systemd timer, the Task Scheduler) to start.
#pragma once

#include "core/app.h"
#include "core/os.h"

namespace tarnwick {

// Runs what is due and returns the exit code: when another copy holds the data folder it asks
// that copy to run them and waits for its answer; otherwise it loads the data file and runs
// them here, with no server or window. Prints each run's app.log line on standard output;
// returns 1, with the reason on standard error, when the data file cannot be read, a save
// fails or the running copy does not answer, else 0.
int runDueFromCommandLine(App& app, DataFolderLock& lock);

}  // namespace tarnwick

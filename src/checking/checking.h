// Page checking: the check of one backlink page (page_check.h), robots.txt rules (robots.h),
// and the check runner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "checking/page_check.h"
#include "core/app.h"
#include "core/host_gate.h"
#include "store/store.h"

namespace tarnwick {

// At most this many page checks of one run are in progress at once.
inline constexpr int checkWorkers = 6;

// Checks the queue links with these ids (ids that match no queue link are skipped) and writes
// each outcome on its link, saved, the moment its check ends; an outcome whose link has left
// the queue meanwhile is dropped. Returns when every check has ended. The caller must not
// hold `mu`.
void runChecks(App& app, const std::vector<int64_t>& ids);

// --- Paced runs

// The longest a paced run waits for a host that asked for a pause; a host held longer has its
// links left for a later run.
inline constexpr std::chrono::minutes longestPoliteWait{10};

// What a paced run does with the outcome of a look, called under `mu`: writes it on the link
// wherever it lives and tells whether that changed anything to save. Never called with an
// outcome that met a hold (`checkOutcome::RetryAfter`).
using StoreOutcomeLocked =
    std::function<bool(const LinkAddress& item, const checkOutcome& outcome)>;

struct PacedRunSummary {
  std::vector<int64_t> Checked;   // the items whose outcome went to the callback, in that order
  std::vector<LinkAddress> Left;  // neither checked nor stored: for a later run
};

// Checks every item once, as `runChecks` does, with every request through `pacing.Gate`: per
// host one request open at a time and starts the gate's gap apart. Work is handed out round
// the hosts, one item of a host at a time, so that the workers do not all queue behind one
// host. An item whose check met a hold of at most `pacing.LongestWait` is checked again once it
// has passed; a longer one leaves that item and the items still waiting of the held host (and
// so does a fourth hold of one item in the run). Each other outcome goes to `store` as soon as
// its check ends, and is saved when `store` says it changed something. Returns when every item
// is checked or left and the last save is done. The caller must not hold `mu`.
PacedRunSummary runPacedChecks(App& app, std::vector<LinkAddress> items, const Pacing& pacing,
                               const StoreOutcomeLocked& store);

// Writes one outcome on a link. Caller holds `mu`.
void applyCheckOutcomeLocked(Link& link, const checkOutcome& outcome);
// Writes what the outcome shows of the page only (verdict, reasons, status, final URL, target
// link, evidence): the link's submission and index status are kept. Caller holds `mu`.
void applyPageOutcomeLocked(Link& link, const checkOutcome& outcome);

}  // namespace tarnwick

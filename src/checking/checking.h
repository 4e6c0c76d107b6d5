// Page checking: the check of one backlink page (page_check.h), robots.txt rules (robots.h),
// and the check runner.
#pragma once

#include <cstdint>
#include <vector>

#include "checking/page_check.h"
#include "core/app.h"

namespace tarnwick {

// At most this many page checks of one run are in progress at once.
inline constexpr int checkWorkers = 6;

// Checks the queue links with these ids (ids that match no queue link are skipped) and writes
// each outcome on its link, saved, the moment its check ends; an outcome whose link has left
// the queue meanwhile is dropped. Returns when every check has ended. The caller must not
// hold `mu`.
void runChecks(App& app, const std::vector<int64_t>& ids);

// Writes one outcome on a link. Caller holds `mu`.
void applyCheckOutcomeLocked(Link& link, const checkOutcome& outcome);
// Writes what the outcome shows of the page only (verdict, reasons, status, final URL, target
// link, evidence): the link's submission and index status are kept. Caller holds `mu`.
void applyPageOutcomeLocked(Link& link, const checkOutcome& outcome);

}  // namespace tarnwick

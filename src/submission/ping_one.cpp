// One queue link to every ping service, then its target website.
#include <mutex>

#include "core/app_log.h"
#include "store/store.h"
#include "store/url.h"
#include "submission/submission.h"

namespace tarnwick {

namespace {

// Why a link may not be submitted, or "" when it may. Decided on a copy taken before any
// ping, so two requests for one ready link can both go ahead; the page sends one at a time.
std::string refusalFor(const Link& l) {
  if (l.Verdict == verdictIndexable) return l.Status == statusPinged ? "Already submitted" : "";
  if (l.Verdict == verdictUnchecked) return "Not submitted - check this URL first";
  if (l.Verdict == verdictAlreadyIndexed) return "Not submitted - already indexed";
  if (l.Reasons && !l.Reasons->empty()) return "Not submitted - " + l.Reasons->front();
  return "Not submitted - not indexable";
}

// The link as it is now, when it is still in the queue.
std::optional<Link> queueLinkLocked(const App& app, int64_t id) {
  const Link* link = findQueueLinkLocked(app, id);
  if (!link) return std::nullopt;
  return *link;
}

// Writes what the services answered on the link, when it is still in the queue. A link that
// no service took stays ready for another run. The number of the change, 0 for none.
uint64_t recordPingLocked(App& app, int64_t id, const multiPingResult& result) {
  Link* link = editQueueLinkLocked(app, id);
  // A link archived or deleted meanwhile keeps nothing.
  if (!link) return 0;
  if (result.Accepted > 0) {
    link->Status = statusPinged;
    link->PingAttempts += 1;
    link->PingedAt = nowStr();
  }
  link->PingDetail = detail(result);
  return saveLocked(app);
}

}  // namespace

PingOneResult pingOne(App& app, int64_t id) {
  Link copy;
  {
    std::lock_guard lock(app.mu);
    std::optional<Link> found = queueLinkLocked(app, id);
    if (!found) return {PingOneOutcome::NotFound, "Link not found.", std::nullopt, ""};
    copy = std::move(*found);
  }

  std::string refusal = refusalFor(copy);
  if (!refusal.empty()) {
    std::lock_guard lock(app.mu);
    return {PingOneOutcome::Refused, refusal, queueLinkLocked(app, copy.ID), ""};
  }

  multiPingResult result = pingURLMulti(app.settings, copy);
  logApp(app, "ping-one " + copy.URL + ": " + logDetail(result));

  uint64_t recorded = 0;
  {
    std::lock_guard lock(app.mu);
    recorded = recordPingLocked(app, copy.ID, result);
  }
  if (result.Accepted == 0) {
    waitSaved(app, recorded);
    std::lock_guard lock(app.mu);
    return {PingOneOutcome::NotAccepted, detail(result), queueLinkLocked(app, copy.ID), ""};
  }

  // The site is pinged even when the link has left the queue meanwhile.
  std::string sitePinged;
  std::string target = trimSpace(copy.TargetURL);
  if (!target.empty() && sitePingDue(app, target)) {
    multiPingResult site = pingSiteOnce(app.settings, target);
    logApp(app, "site ping " + target + ": " + logDetail(site));
    sitePinged = target;
  }

  waitSaved(app, recorded);
  std::lock_guard lock(app.mu);
  return {PingOneOutcome::Submitted, detail(result), queueLinkLocked(app, copy.ID), sitePinged};
}

}  // namespace tarnwick

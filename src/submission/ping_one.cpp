// "/api/ping-one": one queue link to every ping service, then its target website.
// `mu` is held to copy the link, to write the outcome back (found afresh by id) and to build
// the answer; never while pings run.
#include "core/app_log.h"
#include "store/state_codec.h"
#include "store/store.h"
#include "store/url.h"
#include "submission/submission.h"

namespace tarnwick {

namespace {

struct pingOneReq {
  int64_t ID = 0;
};

void decodeRecord(JsonFields& f, pingOneReq& req) { f.integer("id", req.ID); }

// Why a link may not be submitted, or "" when it may. Decided on a copy taken before any
// ping, so two requests for one ready link can both go ahead; the page sends one at a time.
std::string refusalFor(const Link& l) {
  if (l.Verdict == verdictIndexable) return l.Status == statusPinged ? "Already submitted" : "";
  if (l.Verdict == verdictUnchecked) return "Not submitted - check this URL first";
  if (l.Verdict == verdictAlreadyIndexed) return "Not submitted - already indexed";
  if (l.Reasons && !l.Reasons->empty()) return "Not submitted - " + l.Reasons->front();
  return "Not submitted - not indexable";
}

// Adds the link as it is now, when it is still in the queue, and writes the answer.
void answerLocked(App& app, int64_t id, AnswerMap answer, Response& res) {
  int64_t idx = findLinkIdx(app, id);
  if (idx >= 0) answer["link"] = linkJSON(app.state.Links[static_cast<size_t>(idx)]);
  writeJSON(res, answer);
}

}  // namespace

void handlePingOne(App& app, const Request& request, Response& res) {
  pingOneReq req;
  readBodyJSON(request, &req);

  Link copy;
  {
    std::lock_guard lock(app.mu);
    int64_t idx = findLinkIdx(app, req.ID);
    if (idx < 0) {
      writeJSON(res, AnswerMap{{"detail", "Link not found."}, {"ok", false}});
      return;
    }
    copy = app.state.Links[static_cast<size_t>(idx)];
  }

  std::string refusal = refusalFor(copy);
  if (!refusal.empty()) {
    std::lock_guard lock(app.mu);
    answerLocked(app, copy.ID, {{"detail", refusal}, {"ok", false}, {"skipped", true}}, res);
    return;
  }

  multiPingResult result = pingURLMulti(app.settings, copy);
  debugLog(app, "ping-one " + copy.URL + ": " + logDetail(result));

  if (result.Accepted == 0) {
    std::lock_guard lock(app.mu);
    int64_t idx = findLinkIdx(app, copy.ID);
    if (idx >= 0) {
      app.state.Links[static_cast<size_t>(idx)].PingDetail = notSubmittedDetail;
      saveLocked(app);
    }
    answerLocked(app, copy.ID, {{"detail", notSubmittedDetail}, {"ok", false}}, res);
    return;
  }

  {
    std::lock_guard lock(app.mu);
    int64_t idx = findLinkIdx(app, copy.ID);
    // A link archived or deleted meanwhile keeps nothing, but its site is still pinged.
    if (idx >= 0) {
      Link& link = app.state.Links[static_cast<size_t>(idx)];
      link.Status = statusPinged;
      link.PingAttempts += 1;
      link.PingedAt = nowStr();
      link.PingDetail = submittedDetail;
      saveLocked(app);
    }
  }

  AnswerMap answer{{"detail", submittedDetail}, {"ok", true}};
  std::string target = trimSpace(copy.TargetURL);
  if (!target.empty() && sitePingDue(app, target)) {
    multiPingResult site = pingSiteOnce(app.settings, target);
    debugLog(app, "site ping " + target + ": " + logDetail(site));
    answer["sitePing"] = orderedJson{{"target", target}};
  }

  std::lock_guard lock(app.mu);
  answerLocked(app, copy.ID, std::move(answer), res);
}

}  // namespace tarnwick

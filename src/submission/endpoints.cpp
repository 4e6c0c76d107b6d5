/*
 * Answers a request to submit one link by passing the id from the body to pingOne and turning its
 * result into JSON.
 */
#include "submission/endpoints.h"

#include "store/state_codec.h"
#include "submission/submission.h"

namespace tarnwick {

void decodeRecord(JsonFields& f, PingOneReq& body) { f.integer("id", body.ID); }

void handlePingOne(App& app, const Request& request, Response& res) {
  PingOneReq body;
  readBodyJSON(request, &body);
  PingOneResult result = pingOne(app, body.ID);

  // NotFound, Refused and NotAccepted all give a false "ok"; "skipped" is what tells a refusal
  // from the other two.
  AnswerMap answer{{"detail", result.Detail}, {"ok", result.Outcome == PingOneOutcome::Submitted}};
  if (result.Outcome == PingOneOutcome::Refused) answer["skipped"] = true;
  if (result.LinkNow) answer["link"] = linkJSON(*result.LinkNow);
  if (!result.SitePingTarget.empty()) {
    answer["sitePing"] = orderedJson{{"target", result.SitePingTarget}};
  }
  writeJSON(res, answer);
}

}  // namespace tarnwick

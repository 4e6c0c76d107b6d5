/*
 * Runs the index checks a client asks for and answers with the state as it stands afterwards, not
 * just the checked links.
 */
#include "index/endpoints.h"

#include <mutex>

#include "index/index_status.h"
#include "store/endpoints.h"
#include "store/state_codec.h"

namespace tarnwick {

void decodeRecord(JsonFields& f, historyCheckReq& body) {
  f.integer("groupId", body.GroupID);
  f.integers("ids", body.IDs);
}

void handleCheckIndex(App& app, const Request& request, Response& res) {
  idsReq body;
  readBodyJSON(request, &body);
  // An empty id list checks nothing here, whereas for a history group it selects every submitted
  // link.
  checkIndex(app, body.IDs);
  writeQueueAnswer(app, request, res);
}

void handleCheckIndexHistory(App& app, const Request& request, Response& res) {
  historyCheckReq body;
  readBodyJSON(request, &body);
  checkIndexHistory(app, body.GroupID, body.IDs);
  // Locked only now, because checkIndexHistory takes mu itself.
  std::lock_guard lock(app.mu);
  orderedJson history = orderedJson::array();
  for (const HistoryGroup& group : app.state.History) history.push_back(historyGroupJSON(group));
  writeJSON(res, AnswerMap{{"history", history}, {"ok", true}});
}

}  // namespace tarnwick

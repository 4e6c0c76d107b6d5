#include "checking/endpoints.h"

#include <mutex>

#include "checking/checking.h"
#include "store/endpoints.h"
#include "store/state_codec.h"

namespace tarnwick {

void handleCheck(App& app, const Request& req, Response& res) {
  idsReq request;
  readBodyJSON(req, &request);
  runChecks(app, request.IDs);
  std::lock_guard lock(app.mu);
  orderedJson answer = orderedJson::object();
  answer["links"] = linksJSON(app.state.Links);
  answer["ok"] = true;
  writeJSON(res, answer);
}

}  // namespace tarnwick

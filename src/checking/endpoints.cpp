#include "checking/endpoints.h"

#include <mutex>

#include "checking/checking.h"
#include "store/endpoints.h"
#include "store/state_codec.h"

namespace tarnwick {

void handleCheck(App& app, const Request& request, Response& res) {
  idsReq body;
  readBodyJSON(request, &body);
  runChecks(app, body.IDs);
  std::lock_guard lock(app.mu);
  orderedJson answer = orderedJson::object();
  answer["links"] = linksJSON(app.state.Links);
  answer["ok"] = true;
  writeJSON(res, answer);
}

}  // namespace tarnwick

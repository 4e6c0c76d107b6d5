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
  StateText text;
  {
    std::lock_guard lock(app.mu);
    text = gatherLinksAnswer(app.state.Links);
  }
  res.status = 200;
  res.contentType = "application/json";
  res.body = text.join();
}

}  // namespace tarnwick

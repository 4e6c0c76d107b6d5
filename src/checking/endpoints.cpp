/*
 * Turns a posted list of ids into a finished check run, then answers with the queue.
 */
#include "checking/endpoints.h"

#include "checking/checking.h"
#include "store/endpoints.h"

namespace tarnwick {

void handleCheck(App& app, const Request& request, Response& res) {
  idsReq body;
  readBodyJSON(request, &body);
  runChecks(app, body.IDs);
  writeQueueAnswer(app, request, res);
}

}  // namespace tarnwick

// Placeholder answers until this subsystem lands; delete this file when it does.
#include "submission/submission.h"

namespace tarnwick {

void handlePingOne(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

}  // namespace tarnwick

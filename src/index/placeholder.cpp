// Placeholder answers until this subsystem lands; delete this file when it does.
#include "index/index_status.h"

namespace tarnwick {

void handleCheckIndex(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

void handleCheckIndexHistory(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

}  // namespace tarnwick

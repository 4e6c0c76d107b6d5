// Placeholder answers until this subsystem lands; delete this file when it does.
#include "checking/checking.h"

namespace tarnwick {

void handleCheck(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

}  // namespace tarnwick

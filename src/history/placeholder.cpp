// Placeholder answers until this subsystem lands; delete this file when it does.
#include "history/history.h"

namespace tarnwick {

void handleArchive(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

void handleRestore(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

void handleDeleteHistory(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

void handleDeleteQueue(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

}  // namespace tarnwick

// Placeholder answers until this subsystem lands; delete this file when it does.
#include "exports/exports.h"

namespace tarnwick {

// Reads neither the app nor the request and answers with a JSON object whose "ok" is false, so the
// client gets an error body in place of a file.
void handleExportIndexed(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

void handleExportReport(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

void handleExportGroup(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

// JSON here as well, not an RSS document.
void handleRSS(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

void handleHub(App&, const Request&, Response& res) {
  writeJSON(res, AnswerMap{{"error", "not available yet"}, {"ok", false}});
}

}  // namespace tarnwick

// Exports: TXT and CSV downloads, the RSS discovery feed and the link hub page.
#pragma once

#include "shell/app.h"
#include "shell/http.h"

namespace tarnwick {

void handleExportIndexed(App& app, const Request& req, Response& res);
void handleExportReport(App& app, const Request& req, Response& res);
void handleExportGroup(App& app, const Request& req, Response& res);
void handleRSS(App& app, const Request& req, Response& res);
void handleHub(App& app, const Request& req, Response& res);

}  // namespace tarnwick

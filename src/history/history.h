// History: archiving queue links into groups, restoring, deleting.
#pragma once

#include "shell/app.h"
#include "shell/http.h"

namespace tarnwick {

void handleArchive(App& app, const Request& req, Response& res);
void handleRestore(App& app, const Request& req, Response& res);
void handleDeleteHistory(App& app, const Request& req, Response& res);
void handleDeleteQueue(App& app, const Request& req, Response& res);

}  // namespace tarnwick

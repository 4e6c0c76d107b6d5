// Index lookup: the search query and the index status endpoints.
#pragma once

#include "shell/app.h"
#include "shell/http.h"

namespace tarnwick {

void handleCheckIndex(App& app, const Request& req, Response& res);
void handleCheckIndexHistory(App& app, const Request& req, Response& res);

}  // namespace tarnwick

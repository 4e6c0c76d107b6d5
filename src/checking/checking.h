// Page checking: the check of one backlink page, robots.txt rules, the check runner.
#pragma once

#include "shell/app.h"
#include "shell/http.h"

namespace tarnwick {

void handleCheck(App& app, const Request& req, Response& res);

}  // namespace tarnwick

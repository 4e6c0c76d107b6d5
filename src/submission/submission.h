// Submission: XML-RPC pings, the fan-out to every service, the site ping, the submit endpoint.
#pragma once

#include "shell/app.h"
#include "shell/http.h"

namespace tarnwick {

void handlePingOne(App& app, const Request& req, Response& res);

}  // namespace tarnwick

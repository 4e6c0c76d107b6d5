// The check runner's HTTP face.
#pragma once

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// {"ids": [...]} -> {"links": the whole queue once every check has ended, "ok": true}.
void handleCheck(App& app, const Request& request, Response& res);

}  // namespace tarnwick

// The submit endpoint.
#pragma once

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// {"id"} -> {"detail", "link" while the link is in the queue, "ok", "sitePing": {"target"}
// when the target website was pinged, "skipped": true when the link was refused}.
void handlePingOne(App& app, const Request& request, Response& res);

}  // namespace tarnwick

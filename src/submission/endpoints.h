// The submit endpoint.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// The request body {"id"}.
struct PingOneReq {
  int64_t ID = 0;
};
void decodeRecord(JsonFields& f, PingOneReq& body);

// {"id"} -> {"detail", "link" while the link is in the queue, "ok", "sitePing": {"target"}
// when the target website was pinged, "skipped": true when the link was refused}.
void handlePingOne(App& app, const Request& request, Response& res);

}  // namespace tarnwick

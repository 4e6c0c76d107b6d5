// The weblogUpdates XML-RPC client: one request body, one POST to one address, one service
// with its fallback. Knows nothing of links or the state; every failure is a plain "false".
// Stateless and lock-free: any number of workers may call these at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/ping_services.h"
#include "core/settings.h"

namespace tarnwick {

inline constexpr const char* pingMethod = "weblogUpdates.ping";
inline constexpr const char* extendedPingMethod = "weblogUpdates.extendedPing";

// Replies are read up to this many bytes; anything after it is never looked at.
inline constexpr size_t pingReplyCap = 64 * 1024;

// The complete request body. "weblogUpdates.extendedPing" carries four string params (title,
// page, changes, feed); any other method carries two (title, page) and ignores the rest.
// Every value is escaped and kept even when empty; one line feed follows the declaration and
// there is no other white space.
std::string pingPayload(std::string_view method, std::string_view title, std::string_view pageURL,
                        std::string_view changesURL = {}, std::string_view rssURL = {});

// Whether a reply means the service took the ping: status 200 and, within the first
// `pingReplyCap` bytes, "<methodResponse" without "<fault>". Plain substring tests, so an
// error reported only through flerror still counts as accepted.
bool pingReplyAccepted(long status, std::string_view body);

// One POST of `payload` as "text/xml" to `endpoint` within `timeLimits.ping` (5 s), no browser
// identity.
bool pingCall(const std::string& endpoint, const std::string& payload, const Settings& settings);

// The service's Endpoint, then, only when that did not accept, its Fallback (if any).
bool pingServiceOnce(const pingService& svc, const std::string& payload, const Settings& settings);

}  // namespace tarnwick

// The one redirect loop of the outgoing client and what each backend (http_client_curl.cpp on
// Linux, http_client_winhttp.cpp on Windows) gives it: one hop, sent by the backend over a
// context of its own that lives as long as the exchange (a libcurl handle, a store of extra
// roots). Internal to the client's files; callers use core/http_client.h.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "core/http_client.h"
#include "core/url_reference.h"

namespace tarnwick::hops {

using Clock = std::chrono::steady_clock;

inline constexpr long connectTimeoutMs = 10'000;

// What remains of the exchange's time, never less than zero.
inline std::chrono::milliseconds timeLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

struct Method {
  bool post = false;
  std::string contentType;
  std::string body;
};

// What one hop gave. Without a whole response head, `error` says why; with one, `body` holds
// what arrived of the body, except for a redirect that will be followed, whose body is not
// waited for.
struct HopAnswer {
  bool headersDone = false;
  long status = 0;
  HeaderList headers;
  std::string body;
  std::string error;
};

// Sends one request to `hop`, which can be requested (http or https, with a host), while time
// remains before `deadline`; the fragment is never sent.
using OneHop =
    std::function<HopAnswer(const URLParts& hop, const Method& method, Clock::time_point deadline)>;

// Follows `url` hop by hop through `oneHop` until an answer that is not a redirect to follow,
// at most 10 redirects and never past `deadline`. A POST stays a POST after 307 and 308 only.
// With a gate in `pacing`, each hop waits there first, and `deadline` moves on by that wait.
HttpResult exchange(const std::string& url, Method method, Clock::time_point deadline,
                    const Pacing& pacing, const OneHop& oneHop);

// Each backend's: makes the exchange's context and runs `exchange` with a hop over it.
HttpResult backendExchange(const HttpClient& client, const std::string& url,
                           const HeaderList& headers, const Method& method, size_t bodyCap,
                           Clock::time_point deadline);

}  // namespace tarnwick::hops

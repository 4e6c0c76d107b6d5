// The one way Tarnwick talks to the outside world: every request (a backlink page, a
// robots.txt, the search page, a ping service) goes through a client made by `httpClient`.
//
// Settings of every client: HTTP/1.1, a 10 s connect limit, the caller's whole-exchange
// limit, gzip offered and decoded (body caps count decoded bytes), at most 10 redirects,
// http and https only (redirect targets too), certificates verified against the system's
// trust store or SSL_CERT_FILE / SSL_CERT_DIR, proxies from HTTP(S)_PROXY / NO_PROXY (upper
// or lower case) but never for localhost or loopback addresses, no cookie store.
// Connections, TLS sessions and name lookups are kept for later exchanges on any thread, as a
// browser keeps them; a connection serves only an exchange with its proxy and its trust store.
// A paced client passes every hop through its host gate (core/host_gate.h); waiting there does
// not count against the whole-exchange limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/host_gate.h"
#include "core/settings.h"

namespace tarnwick {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The fixed browser identity sent by the page check, the robots.txt fetch and the search.
inline constexpr const char* browserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0 Safari/537.36";
inline constexpr const char* pageAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr const char* searchAcceptLanguage = "en-US,en;q=0.9";

struct HttpClient {
  std::chrono::milliseconds Timeout;  // whole exchange: connect, every hop, the body
  NetworkSettings Network;            // proxies and trust store
  Pacing Pace;                        // no gate: every hop goes out at once
};

HttpClient httpClient(std::chrono::milliseconds timeout, const NetworkSettings& network,
                      const Pacing& pacing = {});

// What one exchange gave. `Responded` is false when no response came back at all (name
// lookup, refused or timed-out connection, TLS failure, time limit before a response, more
// than 10 redirects, a scheme other than http/https, a URL or redirect target without a host,
// which is never sent anywhere); `Error` then says why. When the limit or the body cap runs
// out while the body is being read, `Responded` stays true and `Body` holds the bytes that had
// arrived.
struct HttpResult {
  bool Responded = false;
  long Status = 0;       // of the last response, after redirects
  std::string FinalURL;  // the URL that answered: the last Location resolved against the
                         // URL it came from, as written there (fragment kept, never sent)
  HeaderList Headers;    // of the last response; names as sent
  std::string Body;      // decoded, at most the caller's cap
  std::string Error;
  // Paced exchanges only: the host held, either because it answered 429 or 503 with a
  // Retry-After header (`Responded`, the hold recorded at the gate) or because the gate refused
  // the hop, the host being held beyond the longest wait (not `Responded`, nothing sent;
  // `Error` says for how long).
  std::optional<HostHold> Hold;
};

// GET `url` with the caller's headers (sent again on every redirect hop).
HttpResult httpGet(const HttpClient& client, const std::string& url, const HeaderList& headers,
                   size_t bodyCap);

// POST `body` with the given Content-Type; no other header is set by the program.
HttpResult httpPost(const HttpClient& client, const std::string& url,
                    const std::string& contentType, const std::string& body, size_t bodyCap);

}  // namespace tarnwick

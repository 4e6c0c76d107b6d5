// Built on Linux only: the outgoing client's hop on libcurl (the redirect loop is
// core/http_exchange.cpp).
//
// Connections are reused the way curl reuses them: easy handles are lent from a pool, each
// with the open connections it made (per host, and per proxy tunnel) and the trust store it
// parsed (libcurl caches it per handle), and one share object holds the TLS sessions and the
// name lookups of every exchange. The connections stay with their handle rather than in the
// share object: libcurl takes the share's connection lock several times in every exchange, and
// six workers queued on it, each wait a sleep and a wake-up. A worker gets its own handle back
// (core/lending_pool.h), so its next page of a host and its next search find the connection it
// left there.
//
// A lent handle also keeps its options: a hop sets only the few that differ between hops (URL,
// proxy, headers, time left) and takes a header list the handle built before for the same
// headers. Only a change of trust store, or a POST, whose options no later request may
// inherit, starts a handle from libcurl's defaults again.
//
// libcurl reuses a connection only for a request with the same proxy and the same TLS
// settings, trust store included, and a certificate it refused leaves no connection or session
// behind. A POST always goes on a connection of its own: libcurl sends a request again on a new
// connection when a kept one turns out closed, and a ping must never be sent twice.
//
// Threads: any thread may run an exchange. The share object's parts are guarded by one mutex
// each (`lockShared`); a handle, with its connections, is used by one exchange at a time.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "core/http_exchange.h"
#include "core/http_hops.h"
#include "core/lending_pool.h"
#include "core/text.h"

namespace tarnwick::hops {

namespace {

// --- What exchanges share

std::array<std::mutex, CURL_LOCK_DATA_LAST> sharedLocks;

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void*) {
  sharedLocks[static_cast<size_t>(data)].lock();
}
void unlockShared(CURL*, curl_lock_data data, void*) {
  sharedLocks[static_cast<size_t>(data)].unlock();
}

// The TLS sessions and name lookups of every exchange; null when libcurl could not make the
// share object, and every handle then resolves and starts its sessions on its own. Made once,
// kept until the process ends.
CURLSH* sharedState() {
  static CURLSH* share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* made = curl_share_init();
    if (!made) return made;
    curl_share_setopt(made, CURLSHOPT_LOCKFUNC, lockShared);
    curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, unlockShared);
    for (curl_lock_data data : {CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      curl_share_setopt(made, CURLSHOPT_SHARE, data);
    return made;
  }();
  return share;
}

// A request's header list as libcurl takes it, built once for each set of headers a handle
// is given.
struct BuiltHeaders {
  HeaderList callerHeaders;
  bool post = false;
  std::string contentType;
  curl_slist* list = nullptr;
};

// An easy handle, kept between exchanges with what libcurl caches in it (the parsed trust
// store) and the options it was set up with.
struct EasyHandle {
  CURL* curl = curl_easy_init();
  // Set up for GET hops with this trust store since the last reset; a hop sets only the
  // options of its own then.
  bool setUp = false;
  std::string caFile;
  std::string caDir;
  char errorText[CURL_ERROR_SIZE] = {};  // CURLOPT_ERRORBUFFER, for as long as the handle lives
  // The few sets of headers its exchanges send (a page's, robots.txt's, the search's).
  std::vector<BuiltHeaders> headerLists;

  EasyHandle() = default;
  ~EasyHandle() {
    curl_easy_cleanup(curl);
    for (BuiltHeaders& built : headerLists) curl_slist_free_all(built.list);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
};

LendingPool<EasyHandle>& easyHandles() {
  static auto* pool = new LendingPool<EasyHandle>;  // kept until the process ends
  return *pool;
}

// The proxy choice needs the hop's host and port as libcurl will read them.
std::optional<HopTarget> hopTarget(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<HopTarget> target;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    HopTarget t;
    t.scheme = toLowerASCII(scheme);
    t.host = toLowerASCII(host);
    if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']')
      t.host = t.host.substr(1, t.host.size() - 2);
    if (curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) t.port = port;
    target = t;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(handle);
  return target;
}

// --- One hop

// What libcurl hands over of one hop's answer.
struct Reception {
  size_t bodyCap = 0;
  long status = 0;           // of the response whose headers are being read or were read
  bool headersDone = false;  // a final (non-1xx) response's headers arrived in full
  bool skipBody = false;     // a redirect that will be followed: its body is not waited for
  HeaderList headers;
  std::string body;
};

long statusOfLine(std::string_view line) {
  // "HTTP/1.1 301 Moved Permanently"
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  long status = 0;
  for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    status = status * 10 + (line[i] - '0');
  return status;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    reception->status = statusOfLine(line);
    reception->headers.clear();
    reception->headersDone = false;
    return line.size();
  }
  std::string_view text = trimmedASCIISpace(line);
  if (text.empty()) {
    if (reception->status >= 200) reception->headersDone = true;
    const std::string* location = headerValue(reception->headers, "Location");
    reception->skipBody = followsRedirect(reception->status) && location && !location->empty();
    return line.size();
  }
  size_t colon = text.find(':');
  if (colon != std::string_view::npos)
    reception->headers.emplace_back(trimmedASCIISpace(text.substr(0, colon)),
                                    trimmedASCIISpace(text.substr(colon + 1)));
  return line.size();
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  size_t length = size * count;
  // A redirect's body (nearly every server sends a short page with one) is not waited for:
  // ending the transfer here leaves the status and the Location, which is all a hop needs.
  if (reception->skipBody) return 0;
  size_t room = reception->bodyCap - std::min(reception->bodyCap, reception->body.size());
  if (length > room) {
    reception->body.append(data, room);
    return 0;  // CURLE_WRITE_ERROR: the cap was reached, the rest is not read
  }
  reception->body.append(data, length);
  return length;
}

// libcurl's own defaults are not ours: no Accept unless the caller sets one, and no
// "Expect: 100-continue" pause before a POST body.
curl_slist* requestHeaders(const HeaderList& callerHeaders, const Method& method) {
  curl_slist* headers = nullptr;
  bool callerAccept = false;
  for (const auto& [name, value] : callerHeaders) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
    callerAccept = callerAccept || equalsIgnoringASCIICase(name, "accept");
  }
  if (!callerAccept) headers = curl_slist_append(headers, "Accept:");
  if (method.post) {
    headers = curl_slist_append(headers, ("Content-Type: " + method.contentType).c_str());
    headers = curl_slist_append(headers, "Expect:");
  }
  return headers;
}

// The handle's list for these headers, built on first use. A handle meets only a few sets; a
// caller with headers of its own each time would make the handle forget the older ones.
curl_slist* headerListFor(EasyHandle& handle, const HeaderList& callerHeaders,
                          const Method& method) {
  for (const BuiltHeaders& built : handle.headerLists) {
    if (built.post == method.post && built.contentType == method.contentType &&
        built.callerHeaders == callerHeaders)
      return built.list;
  }
  constexpr size_t keptLists = 8;
  if (handle.headerLists.size() == keptLists) {
    curl_slist_free_all(handle.headerLists.front().list);
    handle.headerLists.erase(handle.headerLists.begin());
  }
  handle.headerLists.push_back(
      {callerHeaders, method.post, method.contentType, requestHeaders(callerHeaders, method)});
  return handle.headerLists.back().list;
}

// The options every hop shares, set once after each reset of the handle.
void setConnectionOptions(EasyHandle& handle, const NetworkSettings& network) {
  CURL* curl = handle.curl;
  if (CURLSH* share = sharedState()) curl_easy_setopt(curl, CURLOPT_SHARE, share);
  // A handle keeps at most this many idle connections, closing the oldest beyond them: its
  // search connection, used every other exchange, is never the oldest, and six workers' handles
  // together keep no more than the few dozen a browser keeps.
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 8L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty no-proxy list keeps libcurl from applying its own reading of the environment on
  // top of ours.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!network.caFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, network.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, network.caFile.c_str());
  }
  if (!network.caDir.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAPATH, network.caDir.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, network.caDir.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle.errorText);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
}

// Brings the handle to the options every hop shares, from libcurl's defaults when it was set
// up otherwise: for another trust store, or for a POST, whose body and connection rules no
// later request may inherit.
void prepareHandle(EasyHandle& handle, const Method& method, const NetworkSettings& network) {
  if (handle.setUp && !method.post && handle.caFile == network.caFile &&
      handle.caDir == network.caDir)
    return;
  curl_easy_reset(handle.curl);
  setConnectionOptions(handle, network);
  handle.setUp = !method.post;
  handle.caFile = network.caFile;
  handle.caDir = network.caDir;
}

HopAnswer oneHop(EasyHandle& handle, const URLParts& hop, const HeaderList& callerHeaders,
                 const Method& method, size_t bodyCap, const NetworkSettings& network,
                 Clock::time_point deadline) {
  HopAnswer answer;
  // The fragment names a place in the page; it is never sent.
  std::string hopURL = joinURL(hop, false);
  auto target = hopTarget(hopURL);
  if (!target) {
    // Only this build says this: libcurl's own reading of a URL may refuse one that the
    // shared check let through.
    answer.error = "the URL cannot be requested: " + hopURL;
    return answer;
  }

  CURL* curl = handle.curl;
  Reception reception;
  reception.bodyCap = bodyCap;
  handle.errorText[0] = '\0';
  prepareHandle(handle, method, network);
  curl_easy_setopt(curl, CURLOPT_URL, hopURL.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerListFor(handle, callerHeaders, method));
  // Set even when empty: an empty proxy means direct.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxyFor(*target, network).c_str());
  // At least a millisecond: a time limit of 0 would be none at all.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, timeLeft(deadline).count()));
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reception);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reception);
  if (method.post) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(method.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, method.body.data());
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  }
  CURLcode code = curl_easy_perform(curl);

  if (!reception.headersDone) {
    // libcurl's words: the Windows build gives the system's for the same failures.
    answer.error = handle.errorText[0] ? handle.errorText : curl_easy_strerror(code);
    return answer;
  }
  answer.headersDone = true;
  answer.status = reception.status;
  answer.headers = std::move(reception.headers);
  answer.body = std::move(reception.body);
  return answer;
}

}  // namespace

HttpResult backendExchange(const HttpClient& client, const std::string& url,
                           const HeaderList& headers, const Method& method, size_t bodyCap,
                           Clock::time_point deadline) {
  sharedState();  // libcurl is set up before the first handle is made
  auto handle = easyHandles().borrow();
  if (!handle->curl) handle->curl = curl_easy_init();  // one that could not be made is tried again
  if (!handle->curl) {
    HttpResult result;
    result.Error = "could not create a request";  // only this build has a handle to make
    return result;
  }
  return exchange(url, method, deadline, client.Pace,
                  [&](const URLParts& hop, const Method& hopMethod, Clock::time_point hopDeadline) {
                    return oneHop(*handle, hop, headers, hopMethod, bodyCap, client.Network,
                                  hopDeadline);
                  });
}

}  // namespace tarnwick::hops

// The outgoing HTTP client on libcurl. Redirects are followed here, hop by hop, rather than by
// libcurl, so that each hop gets the proxy of its own scheme and host (an http page that
// redirects to https takes the https proxy, a redirect to loopback goes direct) and so that a
// redirect whose target cannot be used fails the exchange instead of passing as an answer.
// Targets are resolved against the request URL as a browser resolves them (core/http_hops.h).
//
// Each call owns its easy handle; nothing is shared between calls but libcurl's global set-up.
#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/http_hops.h"
#include "core/text.h"

namespace tarnwick {

namespace {

using namespace hops;

constexpr long maxRedirects = 10;
constexpr long connectTimeoutMs = 10'000;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

// --- One exchange

struct Exchange {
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
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    ex->status = statusOfLine(line);
    ex->headers.clear();
    ex->headersDone = false;
    return line.size();
  }
  std::string text = trimASCIISpace(line);
  if (text.empty()) {
    if (ex->status >= 200) ex->headersDone = true;
    const std::string* location = headerValue(ex->headers, "Location");
    ex->skipBody = followsRedirect(ex->status) && location && !location->empty();
    return line.size();
  }
  size_t colon = text.find(':');
  if (colon != std::string::npos)
    ex->headers.emplace_back(trimASCIISpace(text.substr(0, colon)),
                             trimASCIISpace(text.substr(colon + 1)));
  return line.size();
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t length = size * count;
  // A redirect's body (nearly every server sends a short page with one) is not waited for:
  // ending the transfer here leaves the status and the Location, which is all a hop needs.
  if (ex->skipBody) return 0;
  size_t room = ex->bodyCap - std::min(ex->bodyCap, ex->body.size());
  if (length > room) {
    ex->body.append(data, room);
    return 0;  // CURLE_WRITE_ERROR: the cap was reached, the rest is not read
  }
  ex->body.append(data, length);
  return length;
}

struct Method {
  bool post = false;
  std::string contentType;
  std::string body;
};

HttpResult exchange(const HttpClient& client, const std::string& url,
                    const HeaderList& callerHeaders, Method method, size_t bodyCap) {
  initCurlOnce();
  HttpResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.Error = "could not create a request";
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + client.Timeout;
  const std::string& caFile = client.Network.caFile;
  const std::string& caDir = client.Network.caDir;
  char errorText[CURL_ERROR_SIZE];

  URLParts hop = withEscapes(splitURL(url));
  for (long hops = 0;; ++hops) {
    Exchange ex;
    ex.bodyCap = bodyCap;
    errorText[0] = '\0';

    if (std::string why = unrequestable(hop); !why.empty()) {
      result.Error = why + ": " + joinURL(hop);
      break;
    }
    // The fragment names a place in the page; it is never sent.
    std::string hopURL = joinURL(hop, false);
    auto target = hopTarget(hopURL);
    if (!target) {
      result.Error = "the URL cannot be requested: " + hopURL;
      break;
    }
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      result.Error = "time limit reached";
      break;
    }

    curl_slist* headers = nullptr;
    bool callerAccept = false;
    for (const auto& [name, value] : callerHeaders) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
      callerAccept = callerAccept || toLowerASCII(name) == "accept";
    }
    // libcurl's own defaults are not ours: no Accept unless the caller sets one, and no
    // "Expect: 100-continue" pause before a POST body.
    if (!callerAccept) headers = curl_slist_append(headers, "Accept:");
    if (method.post) {
      headers = curl_slist_append(headers, ("Content-Type: " + method.contentType).c_str());
      headers = curl_slist_append(headers, "Expect:");
    }

    std::string proxy = proxyFor(*target, client.Network);
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, hopURL.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Set even when empty: an empty proxy means direct, and an empty no-proxy list keeps
    // libcurl from applying its own reading of the environment on top of ours.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!caFile.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, caFile.c_str());
    }
    if (!caDir.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAPATH, caDir.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, caDir.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    if (method.post) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(method.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, method.body.data());
    }

    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);

    if (!ex.headersDone) {
      result.Error = errorText[0] ? errorText : curl_easy_strerror(code);
      break;
    }
    const std::string* location = headerValue(ex.headers, "Location");
    if (!followsRedirect(ex.status) || !location || location->empty()) {
      // The final response. A cap, a time limit or a broken connection while its body
      // was being read keeps the bytes that had arrived.
      result.Responded = true;
      result.Status = ex.status;
      result.FinalURL = joinURL(hop);
      result.Headers = std::move(ex.headers);
      result.Body = std::move(ex.body);
      break;
    }
    if (hops + 1 > maxRedirects) {
      result.Error = "stopped after 10 redirects";
      break;
    }
    hop = redirectTarget(hop, withEscapes(splitURL(*location)));
    if (method.post && ex.status != 307 && ex.status != 308) method = Method{};
  }
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace

HttpClient httpClient(std::chrono::milliseconds timeout, const NetworkSettings& network) {
  return HttpClient{timeout, network};
}

HttpResult httpGet(const HttpClient& client, const std::string& url, const HeaderList& headers,
                   size_t bodyCap) {
  return exchange(client, url, headers, Method{}, bodyCap);
}

HttpResult httpPost(const HttpClient& client, const std::string& url,
                    const std::string& contentType, const std::string& body, size_t bodyCap) {
  return exchange(client, url, {}, Method{true, contentType, body}, bodyCap);
}

}  // namespace tarnwick

// The outgoing HTTP client on libcurl. Redirects are followed here, hop by hop, rather than by
// libcurl, so that each hop gets the proxy of its own scheme and host (an http page that
// redirects to https takes the https proxy, a redirect to loopback goes direct) and so that a
// redirect whose target cannot be used fails the exchange instead of passing as an answer.
// Targets are resolved against the request URL as a browser resolves them (see below).
//
// Each call owns its easy handle; nothing is shared between calls but libcurl's global set-up.
#include "core/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "core/url_reference.h"

namespace tarnwick {

namespace {

constexpr long maxRedirects = 10;
constexpr long connectTimeoutMs = 10'000;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- URLs as a browser resolves them
//
// Redirect targets are resolved here rather than by libcurl: libcurl works the target out only
// for a transfer it completed (not one whose body was skipped), writes "http://p.test" back as
// "http://p.test/", and reads "https:///x" as the host "x". Every part keeps its bytes as
// written except for the few that cannot stand in a request line.

// Bytes that never stand literally in a request line are sent percent-encoded, as browsers
// send them: white space and other control bytes, quotes and angle brackets, and every byte of
// a non-ASCII character.
std::string escapeForRequest(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

URLParts withEscapes(URLParts parts) {
  parts.path = escapeForRequest(parts.path);
  parts.query = escapeForRequest(parts.query);
  parts.fragment = escapeForRequest(parts.fragment);
  return parts;
}

// A redirect target without a fragment keeps the fragment of the request it came from
// (RFC 7231, 7.1.2).
URLParts redirectTarget(const URLParts& from, const URLParts& location) {
  URLParts target = resolveReference(from, location);
  if (!location.hasFragment) {
    target.hasFragment = from.hasFragment;
    target.fragment = from.fragment;
  }
  return target;
}

// Why a URL cannot be requested, or "" when it can. A URL without a host is never sent
// anywhere, not even to a proxy that might make something of it.
std::string unrequestable(const URLParts& url) {
  if (url.scheme.empty()) return "the URL has no scheme";
  if (url.scheme != "http" && url.scheme != "https")
    return "unsupported protocol scheme \"" + url.scheme + "\"";
  if (!url.hasAuthority || hostOfAuthority(url.authority).empty()) return "the URL has no host";
  return "";
}

// --- Proxy choice

struct HopTarget {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  std::string port;    // as written, or the scheme's default
};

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

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

// An IPv4 or IPv6 address as bytes, for CIDR entries of NO_PROXY.
std::optional<std::string> addressBytes(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  return std::nullopt;
}

bool inCIDR(const std::string& host, const std::string& entry) {
  size_t slash = entry.find('/');
  auto network = addressBytes(entry.substr(0, slash));
  auto address = addressBytes(host);
  if (!network || !address || network->size() != address->size()) return false;
  std::string bitsText = entry.substr(slash + 1);
  if (bitsText.empty() || bitsText.size() > 3 ||
      !std::all_of(bitsText.begin(), bitsText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  size_t bits = std::stoul(bitsText);
  if (bits > network->size() * 8) return false;
  for (size_t i = 0; i < bits; ++i) {
    int shift = 7 - static_cast<int>(i % 8);
    if ((((*network)[i / 8] >> shift) & 1) != (((*address)[i / 8] >> shift) & 1)) return false;
  }
  return true;
}

// NO_PROXY as the usual convention reads it: "*" for everything, IP addresses and CIDR
// ranges, and host names that also cover their subdomains ("example.com" covers
// "a.example.com"; ".example.com" and "*.example.com" cover only subdomains), each
// optionally with ":port".
bool noProxyCovers(const std::string& noProxy, const HopTarget& target) {
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    std::string entry =
        toLowerASCII(trimASCIISpace(std::string_view(noProxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (inCIDR(target.host, entry)) return true;
      continue;
    }
    std::string host = entry;
    std::string port;
    if (host.front() == '[') {
      size_t close = host.find(']');
      if (close == std::string::npos) continue;
      if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
      host = host.substr(1, close - 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
      size_t colon = host.find(':');
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (!port.empty() && port != target.port) continue;
    if (addressBytes(host)) {
      if (addressBytes(host) == addressBytes(target.host)) return true;
      continue;
    }
    bool subdomainsOnly = false;
    if (host.rfind("*.", 0) == 0) {
      host = host.substr(1);
      subdomainsOnly = true;
    } else if (host.front() == '.') {
      subdomainsOnly = true;
    } else {
      host = "." + host;
    }
    if (target.host.size() > host.size() &&
        target.host.compare(target.host.size() - host.size(), host.size(), host) == 0)
      return true;
    if (!subdomainsOnly && target.host == host.substr(1)) return true;
  }
  return false;
}

// The proxy for one hop: "" means direct.
std::string proxyFor(const HopTarget& target, const NetworkSettings& network) {
  if (isLoopbackHost(target.host)) return "";
  std::string proxy;
  if (target.scheme == "http") proxy = network.httpProxy;
  if (target.scheme == "https") proxy = network.httpsProxy;
  if (proxy.empty()) return "";
  if (noProxyCovers(network.noProxy, target)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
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

const std::string* headerValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (toLowerASCII(key) == toLowerASCII(name)) return &value;
  }
  return nullptr;
}

bool followsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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

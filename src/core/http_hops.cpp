// Redirect hops and the proxy of each hop: the parts of the outgoing client that do not depend
// on the library that makes the connection.
#include "core/http_hops.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>

#include "core/text.h"

namespace tarnwick::hops {

// --- URLs

// Bytes that never stand literally in a request line are sent percent-encoded, as browsers
// send them: white space and other control bytes, quotes and angle brackets, and every byte of
// a non-ASCII character.
namespace {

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

}  // namespace

URLParts withEscapes(URLParts parts) {
  parts.path = escapeForRequest(parts.path);
  parts.query = escapeForRequest(parts.query);
  parts.fragment = escapeForRequest(parts.fragment);
  return parts;
}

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

namespace {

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

}  // namespace

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  std::optional<std::string> bytes = addressBytes(host);
  if (!bytes) return false;
  auto byte = [&](size_t i) { return static_cast<unsigned char>((*bytes)[i]); };
  if (bytes->size() == 4) return byte(0) == 127;
  static const std::string loopbackV6 = std::string(15, '\0') + '\1';
  static const std::string mappedV4Prefix = std::string(10, '\0') + "\xff\xff";
  if (*bytes == loopbackV6) return true;
  return bytes->compare(0, 12, mappedV4Prefix) == 0 && byte(12) == 127;
}

namespace {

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

}  // namespace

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

const std::string* headerValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (toLowerASCII(key) == toLowerASCII(name)) return &value;
  }
  return nullptr;
}

bool followsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace tarnwick::hops

// URLs as a browser resolves them and the proxy of each hop: the parts of the outgoing client
// that do not depend on the library that makes the connection.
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

namespace {

bool isSchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme before the first ":", when that colon comes before any "/", "?" or "#" and
// what precedes it is a well-formed scheme; otherwise the text is a relative reference.
std::string schemeOf(std::string_view text) {
  size_t colon = text.find_first_of(":/?#");
  if (colon == std::string_view::npos || colon == 0 || text[colon] != ':') return "";
  if (!isSchemeStart(text[0])) return "";
  for (size_t i = 1; i < colon; ++i) {
    if (!isSchemeChar(text[i])) return "";
  }
  return std::string(text.substr(0, colon));
}

}  // namespace

URLParts splitURL(std::string_view text) {
  URLParts parts;
  std::string scheme = schemeOf(text);
  if (!scheme.empty()) {
    parts.scheme = toLowerASCII(scheme);
    text.remove_prefix(scheme.size() + 1);
  }
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.hasFragment = true;
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (size_t question = text.find('?'); question != std::string_view::npos) {
    parts.hasQuery = true;
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (text.rfind("//", 0) == 0) {
    size_t pathStart = text.find('/', 2);
    if (pathStart == std::string_view::npos) pathStart = text.size();
    parts.hasAuthority = true;
    parts.authority = text.substr(2, pathStart - 2);
    text.remove_prefix(pathStart);
  }
  parts.path = text;
  return parts;
}

std::string joinURL(const URLParts& parts, bool withFragment) {
  std::string url;
  if (!parts.scheme.empty()) url += parts.scheme + ":";
  if (parts.hasAuthority) url += "//" + parts.authority;
  url += parts.path;
  if (parts.hasQuery) url += "?" + parts.query;
  if (withFragment && parts.hasFragment) url += "#" + parts.fragment;
  return url;
}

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

namespace {

// RFC 3986, 5.2.4: "." and ".." segments are applied and dropped.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.remove_prefix(3);
    } else if (input.rfind("./", 0) == 0) {
      input.remove_prefix(2);
    } else if (input.rfind("/./", 0) == 0) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0 || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      size_t cut = output.rfind('/');
      output.erase(cut == std::string::npos ? 0 : cut);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      size_t next = input.find('/', 1);
      if (next == std::string_view::npos) next = input.size();
      output += input.substr(0, next);
      input.remove_prefix(next);
    }
  }
  return output;
}

std::string mergedPath(const URLParts& base, const std::string& reference) {
  if (base.hasAuthority && base.path.empty()) return "/" + reference;
  size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return reference;
  return base.path.substr(0, slash + 1) + reference;
}

}  // namespace

// RFC 3986, 5.2.2, with two browser habits on top: "http:x" against an http page is
// relative (5.2.2's non-strict form), and a target without a fragment keeps the fragment of
// the request it came from (RFC 7231, 7.1.2).
URLParts resolveReference(const URLParts& base, URLParts ref) {
  if (ref.scheme == base.scheme && !ref.hasAuthority) ref.scheme.clear();
  URLParts target;
  if (!ref.scheme.empty() || ref.hasAuthority) {
    target = ref;
    target.scheme = ref.scheme.empty() ? base.scheme : ref.scheme;
    target.path = removeDotSegments(ref.path);
  } else {
    target.scheme = base.scheme;
    target.hasAuthority = base.hasAuthority;
    target.authority = base.authority;
    if (ref.path.empty()) {
      target.path = base.path;
      target.hasQuery = ref.hasQuery || base.hasQuery;
      target.query = ref.hasQuery ? ref.query : base.query;
    } else {
      target.path =
          removeDotSegments(ref.path.front() == '/' ? ref.path : mergedPath(base, ref.path));
      target.hasQuery = ref.hasQuery;
      target.query = ref.query;
    }
  }
  target.hasFragment = ref.hasFragment || base.hasFragment;
  target.fragment = ref.hasFragment ? ref.fragment : base.fragment;
  return target;
}

// The host of an authority: without user information, port and IPv6 brackets.
std::string_view hostOfAuthority(std::string_view authority) {
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return close == std::string_view::npos ? authority.substr(1) : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.rfind(':'));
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

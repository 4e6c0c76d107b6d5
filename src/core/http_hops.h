// The parts of the outgoing client that do not depend on the library that makes the
// connection: redirect targets and the proxy of each hop. Both clients (libcurl on Linux,
// WinHTTP on Windows) follow redirects hop by hop through these.
//
// Redirect targets are resolved here rather than by the library: libcurl works the target out
// only for a transfer it completed (not one whose body was skipped), writes "http://p.test"
// back as "http://p.test/", and reads "https:///x" as the host "x". Every part keeps its bytes
// as written except for the few that cannot stand in a request line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/url_reference.h"

namespace tarnwick::hops {

// The parts with the bytes that never stand literally in a request line percent-encoded, as
// browsers send them: white space and other control bytes, quotes and angle brackets, and
// every byte of a non-ASCII character.
URLParts withEscapes(URLParts parts);

// A redirect's Location resolved against the URL it came from; a target without a fragment
// keeps the fragment of the request it came from (RFC 7231, 7.1.2).
URLParts redirectTarget(const URLParts& from, const URLParts& location);

// Why a URL cannot be requested, or "" when it can: only http and https URLs with a host are.
std::string unrequestable(const URLParts& url);

// Where one hop goes, as the proxy choice needs it.
struct HopTarget {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  std::string port;    // as written, or the scheme's default
};

// "localhost", 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses.
bool isLoopbackHost(const std::string& host);

// The proxy for one hop as "scheme://host:port", or "" for direct: loopback is never proxied,
// NO_PROXY is read as the usual convention reads it.
std::string proxyFor(const HopTarget& target, const NetworkSettings& network);

// The first header of that name in any letter case, or nullptr.
const std::string* headerValue(const HeaderList& headers, std::string_view name);

// The statuses whose Location is followed.
bool followsRedirect(long status);

}  // namespace tarnwick::hops

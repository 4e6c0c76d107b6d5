// Plain TCP clients on 127.0.0.1, for tests that send bytes no HTTP library would send or
// that hold connections open on purpose.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// A connected socket, or -1.
int connectLoopback(int port);

// Sends all of `bytes`; false when the peer has closed or reset the connection.
bool sendAll(int fd, std::string_view bytes);

// Everything received until the peer closes the connection or `limit` has passed.
std::string readUntilClosed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sends `bytes` on a new connection and returns everything received until it closes.
std::string rawExchange(int port, std::string_view bytes);

}  // namespace tarnwick::testing

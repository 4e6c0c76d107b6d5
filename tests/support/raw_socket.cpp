/*
 * Wraps blocking TCP sockets for loopback use: connect, send everything, and read until the peer
 * closes or a deadline passes, with `rawExchange` chaining the three.
 */
#include "raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::testing {

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // `MSG_NOSIGNAL` turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process. `send` may take fewer bytes than offered, so the rest is retried.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string readUntilClosed(int fd, std::chrono::milliseconds limit) {
  // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char chunk[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return out;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return out;
    out.append(chunk, static_cast<size_t>(n));
  }
}

std::string rawExchange(int port, std::string_view bytes) {
  int fd = connectLoopback(port);
  if (fd < 0) return "";
  // The result is ignored so that an answer sent before the peer closed is still read.
  sendAll(fd, bytes);
  std::string out = readUntilClosed(fd);
  ::close(fd);
  return out;
}

}  // namespace tarnwick::testing

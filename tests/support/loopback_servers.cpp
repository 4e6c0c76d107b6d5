/*
 * Creates throwaway certificates with the openssl program and runs the web servers and the forward
 * proxy that tests connect to. A server registers its routes, binds, and then serves from its own
 * thread; its constructor returns once it is running. The proxy accepts on one thread and gives
 * each connection another, which records the request line and then either answers or relays a
 * tunnel. Its loops poll in 100 ms steps so that they notice the stop flag, and the destructor
 * joins the threads before closing the listener.
 */
#include "loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "raw_socket.h"

namespace tarnwick::testing {

// --- TestCA

namespace {

void run(const std::string& command) {
  // The command's output is discarded, so the exception carries the command line itself as the
  // clue to what failed.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

}  // namespace

TestCA::TestCA(const std::vector<std::string>& hostNames, KeyType keys) {
  caFile = dir.file("ca.pem");
  certFile = dir.file("server.pem");
  keyFile = dir.file("server.key");
  std::string caKey = dir.file("ca.key");
  std::string request = dir.file("server.csr");
  std::string extensions = dir.file("server.ext");

  std::string names = "IP:127.0.0.1";
  for (const auto& host : hostNames) names += ",DNS:" + host;
  writeFile(extensions, "subjectAltName=" + names +
                            "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");

  // `-nodes` leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
  const std::string newKey = keys == KeyType::rsa
                                 ? " -newkey rsa:2048 -nodes"
                                 : " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run("openssl req -x509" + newKey + " -keyout '" + caKey + "' -out '" + caFile +
      "' -days 2 -subj '/CN=Tarnwick Test CA'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run("openssl req" + newKey + " -keyout '" + keyFile + "' -out '" + request +
      "' -subj '/CN=" + (hostNames.empty() ? std::string("127.0.0.1") : hostNames.front()) + "'");
  // Signing comes last as it needs the CA's certificate and key and the request. The host names
  // are supplied through the extension file, since the request carries just the subject and key.
  run("openssl x509 -req -in '" + request + "' -CA '" + caFile + "' -CAkey '" + caKey +
      "' -CAcreateserial -out '" + certFile + "' -days 2 -extfile '" + extensions + "'");
}

// --- LoopbackServer

namespace {

// httplib listens with a backlog of 5, so a burst of connections beyond six waits a second
// for the client to retry. Listening again on the same socket raises the backlog; httplib
// does not hand out its socket, so it is found by the port it is bound to.
void raiseBacklog(int port) {
  // Tries descriptor numbers in turn; those that are closed or not sockets fail `getsockname` and
  // are skipped.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.sin_family != AF_INET || ntohs(address.sin_port) != port) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    // Accepted connections share the listener's local port, so the port alone is not enough: this
    // picks the socket that is listening.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
      ::listen(fd, 512);
      return;
    }
  }
}

}  // namespace

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& routes,
                               const TestCA* tls) {
  if (tls) {
    server = std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str());
    scheme = "https";
  } else {
    server = std::make_unique<httplib::Server>();
    scheme = "http";
  }
  if (!server->is_valid()) throw std::runtime_error("test server could not be set up");
  // Enough threads that slow handlers never queue behind each other in a test.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // An idle kept-alive connection occupies a pool thread, so a short timeout frees it soon and
  // keeps the destructor from waiting long.
  server->set_keep_alive_timeout(1);
  routes(*server);
  port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("test server could not bind");
  raiseBacklog(port);
  // The wait that follows matters for shutdown too: httplib's `stop` acts on a running server, so
  // a destructor that came too early could join a thread that goes on serving.
  thread_ = std::thread([this] { server->listen_after_bind(); });
  while (!server->is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  server->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port) + path;
}

// --- LoopbackProxy

namespace {

int listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is 0 here, so the kernel assigns a free one, which is read back below into the
  // caller's `port`.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("proxy could not listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Without it a tunnel holds back the second of two small writes (a TLS record after the
// response head's record) until the first is acknowledged, which a kept-alive client delays
// by up to 40 ms: every exchange after the first on a connection would wait that long.
void sendAtOnce(int fd) {
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// Copies bytes both ways until either side closes or the proxy stops.
void relay(int a, int b, const std::atomic<bool>& stopping) {
  char buffer[16384];
  while (!stopping) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // Waking every 100 ms lets an idle tunnel see `stopping`; on a timeout both `revents` are 0
    // and the loop just repeats.
    int ready = ::poll(fds, 2, 100);
    if (ready < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // The end of one direction ends the whole tunnel; half-closed connections are not kept
      // going.
      if (n <= 0) return;
      if (!sendAll(fds[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) return;
    }
  }
}

}  // namespace

LoopbackProxy::LoopbackProxy(AnswerFn answer, int tunnelPort)
    : answer_(std::move(answer)), tunnelPort_(tunnelPort) {
  // Must precede the thread, which polls `listenFd_` at once.
  listenFd_ = listenOnLoopback(port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackProxy::~LoopbackProxy() {
  stopping_ = true;
  // The accepting thread is joined first, so nothing can add to `connections_` while it is walked
  // without the lock.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listenFd_);
}

std::vector<std::string> LoopbackProxy::requestLines() {
  std::lock_guard lock(mu_);
  return lines_;
}

void LoopbackProxy::acceptLoop() {
  while (!stopping_) {
    pollfd pfd{listenFd_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Finished threads stay in the list too and are joined in the destructor.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void LoopbackProxy::serve(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  size_t headEnd = head.find("\r\n\r\n");
  if (headEnd == std::string::npos) return;
  std::string line = head.substr(0, head.find("\r\n"));
  {
    // Recorded before any reply goes out, so a client that has its answer finds the line in the
    // list. The block ends the lock before a tunnel can hold it for long.
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  size_t space = line.find(' ');
  std::string method = line.substr(0, space);
  // In "CONNECT example.invalid:443 HTTP/1.1" the spaces are at 7 and 27, so the target is the 19
  // characters from 8.
  std::string target = line.substr(space + 1, line.rfind(' ') - space - 1);

  if (method == "CONNECT") {
    int upstream = tunnelPort_ ? connectLoopback(tunnelPort_) : -1;
    if (upstream < 0) {
      sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    sendAtOnce(fd);
    sendAtOnce(upstream);
    sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    // A client may send its first tunnel bytes together with the head. They are already in the
    // buffer and must be forwarded before relaying, or the handshake would lose them.
    std::string early = head.substr(headEnd + 4);
    if (early.empty() || sendAll(upstream, early)) relay(fd, upstream, stopping_);
    ::close(upstream);
    return;
  }
  // Runs on the connection's own thread, so `answer_` may be called by several threads at once.
  Answer reply = answer_(method, target);
  sendAll(fd, "HTTP/1.1 " + std::to_string(reply.status) +
                  " Proxy Answer\r\nContent-Type: text/html\r\nContent-Length: " +
                  std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
}

}  // namespace tarnwick::testing

// The outside world for tests, on 127.0.0.1 only: plain and TLS web servers, a certificate
// authority made at test time, and a forward proxy that answers for any host name.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tarnwick::testing {

// The keys of a TestCA. RSA by default: Wine's certificate checks reject about one ECDSA
// signature in a hundred (those whose r or s has a leading zero byte), and the client's tests
// run under Wine too. ECDSA P-256 where a server's handshakes must cost little, as large sites
// serve it: an RSA-2048 signature costs the server about a millisecond of processor time.
enum class KeyType { rsa, ecdsa };

// A CA and one server certificate signed by it, made with the openssl command line. The
// certificate names `hostNames` (DNS names) and 127.0.0.1.
struct TestCA {
  TempDir dir;
  std::string caFile;    // PEM: what SSL_CERT_FILE names to trust the CA
  std::string certFile;  // PEM: the server certificate
  std::string keyFile;   // PEM: its key
  explicit TestCA(const std::vector<std::string>& hostNames = {"localhost"},
                  KeyType keys = KeyType::rsa);
};

// An httplib server on a free port of 127.0.0.1, serving on its own thread until destroyed.
// With a TestCA it speaks TLS with that CA's server certificate.
struct LoopbackServer {
  std::unique_ptr<httplib::Server> server;
  int port = 0;
  std::string scheme;

  // `routes` registers the handlers before the server starts.
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes,
                          const TestCA* tls = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path = "/") const;
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

 private:
  std::thread thread_;
};

// A forward proxy on 127.0.0.1. A request in absolute form ("GET http://host/path") is
// answered by `answer`; a CONNECT tunnel, whatever host it names, is joined to
// 127.0.0.1:`tunnelPort` (a TLS server whose certificate names the hosts the test uses).
// Every request line it receives is recorded.
struct LoopbackProxy {
  struct Answer {
    int status = 200;
    std::string body;
  };
  using AnswerFn = std::function<Answer(const std::string& method, const std::string& target)>;

  int port = 0;

  explicit LoopbackProxy(AnswerFn answer, int tunnelPort = 0);
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::vector<std::string> requestLines();

 private:
  void acceptLoop();
  void serve(int fd);

  AnswerFn answer_;
  int tunnelPort_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::thread> connections_;
  std::thread acceptThread_;
};

}  // namespace tarnwick::testing

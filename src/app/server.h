// The local server on 127.0.0.1: the port search, and the HTTP/1.1 connection layer that reads
// requests into `Request` records, hands each to a handler and writes its `Response` back.
// What a request means is decided by the handler (the route table in routes.cpp); this part
// only guards the connections.
//
// Threads: one I/O thread, owned by the `HttpServer`, reads and writes every connection.
// Each request's handler runs on a worker thread of its own, so a check that takes minutes
// never holds up the state requests of the page. A handler is never timed out; only reading
// a request, sending an answer and waiting idle between requests are.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "core/http.h"

namespace tarnwick {

struct App;

struct ServerLimits {
  // From the first byte of a request to its last, and again for sending one answer.
  std::chrono::milliseconds readTimeout;
  // A connection with no request in progress: fresh, or kept alive after an answer.
  std::chrono::milliseconds idleTimeout;
  // Open connections. A new connection past the cap makes room by closing the connection
  // that has waited longest for a request; when every connection is busy with a handler,
  // the newcomer is answered 503.
  size_t maxConnections;
};

using RequestHandler = std::function<void(const Request&, Response&)>;

// Turns the bytes of one connection into one `Request`, as they arrive: the parser, the head
// limit, the refusals and the body rule of `HttpServer`, which reads every request through one
// of these. Exposed so that the reading can be driven without a socket.
class RequestReader {
 public:
  enum class Step {
    needMore,  // every byte given was read; the request is not complete yet
    headRead,  // the head asks for "100 Continue" before the body: send it, then read on
    complete,  // `take` gives the request
    refused,   // answer `refusal()` and close the connection
  };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Reads from `bytes`, the input of the connection not used so far. `used` tells how many of
  // them were taken; the caller drops those and hands in the rest, with what arrives next,
  // on the following call. Bytes after a complete request belong to the next one.
  Step read(std::string_view bytes, size_t& used);

  // 400 (unreadable or ambiguous framing) or 431 (head over 64 KiB) once refused.
  int refusal() const { return refusal_; }
  // Once complete: whether the connection stays open after the answer (never after a body
  // that was cut), and whether the answer goes without its body (HEAD).
  bool keepAlive() const;
  bool headOnly() const;
  bool bodyWasCut() const { return bodyCut_; }
  Request take();

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  int refusal_ = 0;
  bool continueAsked_ = false;
  bool bodyCut_ = false;
};

// Requests that read cleanly reach `handler` whatever their method. The server itself
// answers: 400 to a request it cannot read unambiguously (bare line feeds, a bad chunk size,
// a negative or repeated Content-Length), 431 to a head over 64 KiB, 500 when the handler
// throws (with an app.log line), 503 when no thread can be started for the handler. Bodies
// are kept up to `maxBodyBytes` + 1 bytes; after a longer body the connection is closed
// once it is answered. HEAD is answered with the headers of the full answer.
class HttpServer {
 public:
  // Starts serving `listenFd` (a listening TCP socket, owned from here on) at once.
  HttpServer(App& app, int listenFd, const ServerLimits& limits, RequestHandler handler);
  // Closes the listener and every connection, and waits for handlers still running.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  struct Core;

 private:
  std::unique_ptr<Core> core_;
};

struct Listener {
  int fd = -1;
  int port = 0;
};
// The first port of `first`..`first`+19 that can be listened on, with the port as the socket
// reports it; fd -1 when none can.
Listener findFreePort(int first);

}  // namespace tarnwick

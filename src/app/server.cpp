// Every use of Boost.Beast and Boost.Asio lives in this file: each translation unit that
// includes them costs about 25 s and 0.9 GB to compile.
//
// Threads: a few I/O threads each run an io_context of their own (`Core::io`); each connection
// (`Session`) lives on one of them, chosen as it is accepted, and only that thread touches it.
// Worker threads see only their own `Request` and hand the `Response` back by posting to the
// connection's I/O thread. `Core::sessionsMu` guards the list of connections and their count
// (the first I/O thread, which accepts, looks across them to make room); `Core::handlersMu`
// guards only the count of running handlers.
#include "app/server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/app_log.h"
#include "core/os.h"
#include "core/text.h"

namespace tarnwick {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t maxHeadBytes = 64 * 1024;
constexpr size_t readChunk = 64 * 1024;

// After an answer with "Connection: close", what the client still sends is read and dropped
// for this long at most: closing a socket with unread bytes resets the connection, and the
// reset can destroy the answer before the client has read it.
constexpr std::chrono::seconds lingerLimit{2};

// A request body of which only the first `maxBodyBytes` + 1 bytes are kept: one byte more
// than any body that decodes, so that an oversized body is seen as such. Reaching that size
// ends the read with `body_limit`; the request is answered and the connection then closed.
struct CappedBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length) body_.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, keep)));
      ec = {};
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      size_t taken = 0;
      for (auto buffer : beast::buffers_range_ref(buffers)) {
        size_t room = keep - body_.size();
        size_t part = std::min(room, buffer.size());
        body_.append(static_cast<const char*>(buffer.data()), part);
        taken += part;
        if (body_.size() == keep) {
          ec = http::error::body_limit;
          break;
        }
      }
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    static constexpr size_t keep = maxBodyBytes + 1;
    value_type& body_;
  };
};

using RequestParser = http::request_parser<CappedBody>;
using Answer = http::response<http::string_body>;
// The head of an answer whose body is read out while it is sent (`Response::bodyReader`).
using AnswerHead = http::response<http::empty_body>;
using AnswerHeadWriter = http::response_serializer<http::empty_body>;
// How much of a read-out body goes to the socket at a time: below the size from which the
// allocator maps fresh pages, so the buffer of every answer reuses memory already touched.
constexpr size_t bodyPart = 128 * 1024;

std::string percentDecodePath(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 &&
        hexValue(path[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

// Path and query of an origin-form ("/a?b") or absolute-form ("http://host/a?b") target.
void splitTarget(std::string_view target, Request& req) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  size_t question = target.find('?');
  req.path = percentDecodePath(target.substr(0, question));
  req.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
}

Request toRequest(http::request<CappedBody>&& message) {
  Request req;
  req.method = std::string(message.method_string());
  splitTarget(message.target(), req);
  for (const auto& field : message) {
    std::string value(field.value());
    auto [it, inserted] = req.headers.emplace(toLowerASCII(field.name_string()), value);
    if (!inserted) it->second += ", " + value;
  }
  req.body = std::move(message.body());
  return req;
}

// A second Content-Length, even an equal one, or a list of lengths, means that something
// between the page and us framed the message differently: refuse rather than guess.
bool hasAmbiguousLength(const http::request<CappedBody>& message) {
  auto [first, last] = message.equal_range(http::field::content_length);
  if (first == last) return false;
  return std::next(first) != last || first->value().find(',') != std::string_view::npos;
}

bool hasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

Response plainAnswer(int status) {
  Response res;
  res.status = status;
  res.body = std::to_string(status) + " " +
             std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\n";
  return res;
}

// The one place where an exception from a handler stops: it becomes a 500 and a log line.
Response answerSafely(App& app, const RequestHandler& handler, const Request& req) {
  std::string problem;
  try {
    Response res;
    handler(req, res);
    return res;
  } catch (const std::exception& e) {
    problem = e.what();
  } catch (...) {
    problem = "unknown exception";
  }
  logApp(app, "Local server: " + req.method + " " + req.path + " failed (" + problem +
                  ") - answered 500");
  return plainAnswer(500);
}

// Threads kept for the next handler. Every handler starts at once on a thread of its own (a
// check may run for minutes), but a thread whose handler ended waits a while for the next one:
// starting a thread costs more than most requests, a sixth of the program's time with 100
// clients asking at once. Process-wide, so that no server's end can pull it from under a thread.
class HandlerThreads {
 public:
  // Runs `job` on an idle thread, or on a new one when none is idle. Throws std::system_error
  // when no thread can be started.
  void start(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Idle* thread = idle_.back();
        idle_.pop_back();
        thread->job = std::move(job);
        thread->wake.notify_one();
        return;
      }
    }
    std::thread([this, job = std::move(job)]() mutable { work(std::move(job)); }).detach();
  }

 private:
  struct Idle {
    std::function<void()> job;
    std::condition_variable wake;
  };

  // An idle thread ends after this long without a job.
  static constexpr auto idleLimit = std::chrono::seconds(10);

  void work(std::function<void()> job) {
    Idle self;
    for (;;) {
      job();
      job = nullptr;
      std::unique_lock lock(mu_);
      idle_.push_back(&self);
      if (!self.wake.wait_for(lock, idleLimit, [&] { return self.job != nullptr; })) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        return;
      }
      job = std::move(self.job);
      self.job = nullptr;
    }
  }

  std::mutex mu_;
  std::vector<Idle*> idle_;  // the most recently idle last: its stack is the warmest
};

HandlerThreads& handlerThreads() {
  static auto* threads = new HandlerThreads;  // kept until the process ends
  return *threads;
}

struct Session;

}  // namespace

// --- Reading one request

struct RequestReader::Parser {
  RequestParser message;
};

RequestReader::RequestReader() : parser_(std::make_unique<Parser>()) {
  parser_->message.header_limit(maxHeadBytes);
  parser_->message.body_limit(boost::none);  // CappedBody keeps what is needed and stops the read
}

RequestReader::~RequestReader() = default;

RequestReader::Step RequestReader::read(std::string_view bytes, size_t& used) {
  RequestParser& message = parser_->message;
  used = 0;
  auto putRest = [&](beast::error_code& ec) {
    used += message.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
  };
  auto refuse = [&](int status) {
    refusal_ = status;
    return Step::refused;
  };
  if (!message.is_header_done()) {
    beast::error_code ec;
    putRest(ec);
    if (ec == http::error::need_more) return Step::needMore;
    if (ec == http::error::header_limit) return refuse(431);
    if (ec) return refuse(400);
    if (hasAmbiguousLength(message.get())) return refuse(400);
    // The rest of the message is read in as few calls as the bytes allow.
    message.eager(true);
  }
  if (message.is_done()) return Step::complete;
  if (!continueAsked_ && beast::iequals(message.get()[http::field::expect], "100-continue")) {
    continueAsked_ = true;
    return Step::headRead;
  }
  while (!message.is_done()) {
    if (used == bytes.size()) return Step::needMore;
    beast::error_code ec;
    putRest(ec);
    if (ec == http::error::need_more) return Step::needMore;
    if (ec == http::error::body_limit) {
      bodyCut_ = true;
      return Step::complete;
    }
    if (ec) return refuse(400);
  }
  return Step::complete;
}

bool RequestReader::keepAlive() const { return parser_->message.get().keep_alive() && !bodyCut_; }

bool RequestReader::headOnly() const { return parser_->message.get().method() == http::verb::head; }

Request RequestReader::take() { return toRequest(parser_->message.release()); }

// One I/O thread and the connections it serves.
struct IoThread {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> running = asio::make_work_guard(io);
  std::thread thread;
};

// How many I/O threads serve the connections. Sending an answer over loopback costs the sending
// thread the delivery to the reader too, most of what a small answer costs: one thread made the
// I/O thread the limit of every small answer (50 clients: 33,000 answers a second, one core
// busy, the handlers idle). A few are enough; the handlers have threads of their own.
size_t ioThreadCount() { return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4); }

struct HttpServer::Core {
  App& app;
  ServerLimits limits;
  RequestHandler handler;

  std::mutex sessionsMu;
  std::list<Session*> sessions;  // every session alive, open or closing
  size_t openSessions = 0;       // those that count against the cap

  std::mutex handlersMu;
  std::condition_variable handlersDone;
  int runningHandlers = 0;

  // Declared after what sessions touch in their destructors: destroying a context destroys
  // the sessions its pending operations hold. The first accepts the connections.
  std::vector<std::unique_ptr<IoThread>> io;
  size_t nextIo = 0;  // the thread the next connection goes to; the accepting thread's
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> acceptRetry;

  Core(App& a, const ServerLimits& l, RequestHandler h) : app(a), limits(l), handler(std::move(h)) {
    for (size_t i = 0; i < ioThreadCount(); ++i) io.push_back(std::make_unique<IoThread>());
    acceptor.emplace(io[0]->io);
    acceptRetry.emplace(io[0]->io);
  }

  void handlerStarted() {
    std::lock_guard lock(handlersMu);
    ++runningHandlers;
  }
  void handlerEnded() {
    std::lock_guard lock(handlersMu);
    --runningHandlers;
    handlersDone.notify_all();
  }
};

namespace {

using Core = HttpServer::Core;

enum class Phase { idle, reading, handling, writing, lingering };

// One connection, from accept to close. Every member function runs on its I/O thread, but for
// `waitsForClient` and `askToClose`, which the accepting thread calls under `sessionsMu`.
struct Session : std::enable_shared_from_this<Session> {
  Core& core;
  beast::tcp_stream stream;
  // What the accepting thread reads of the session: written here, read there.
  std::atomic<Phase> phase{Phase::idle};
  std::atomic<Clock::time_point> waitingSince{Clock::now()};
  bool released = false;  // no longer counted against the cap; guarded by `sessionsMu`
  beast::flat_buffer buffer;
  std::optional<RequestReader> reader;
  std::optional<Answer> answer;  // kept here while it is being written
  // An answer read out while it is sent: its head, its reader and the part being written.
  std::optional<AnswerHead> head;
  std::optional<AnswerHeadWriter> headWriter;
  std::unique_ptr<TextReader> bodyReader;
  std::unique_ptr<char[]> part;
  uint64_t bodyLeft = 0;
  std::list<Session*>::iterator place;
  bool open = true;
  bool keepAlive = false;
  bool headOnly = false;

  Session(Core& c, tcp::socket socket) : core(c), stream(std::move(socket)) {
    std::lock_guard lock(core.sessionsMu);
    place = core.sessions.insert(core.sessions.end(), this);
    ++core.openSessions;
  }
  ~Session() {
    std::lock_guard lock(core.sessionsMu);
    if (!released) --core.openSessions;
    core.sessions.erase(place);
  }

  // Idle and unfinished connections may be closed to make room; a running handler's may not.
  // Caller holds `sessionsMu`.
  bool waitsForClient() const {
    Phase now = phase.load(std::memory_order_relaxed);
    return !released && (now == Phase::idle || now == Phase::reading || now == Phase::lingering);
  }
  // Stops counting the session against the cap and closes it on its own thread. Caller holds
  // `sessionsMu`.
  void askToClose() {
    released = true;
    --core.openSessions;
    if (auto self = weak_from_this().lock()) {
      asio::post(stream.get_executor(), [self = std::move(self)] { self->close(); });
    }
  }

  void close() {
    if (!open) return;
    open = false;
    {
      std::lock_guard lock(core.sessionsMu);
      if (!released) --core.openSessions;
      released = true;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
  }

  void awaitRequest() {
    reader.emplace();
    keepAlive = headOnly = false;
    phase = Phase::idle;
    waitingSince = Clock::now();
    if (buffer.size() > 0) {  // a pipelined request already arrived
      startReading();
      return;
    }
    stream.expires_after(core.limits.idleTimeout);
    stream.async_read_some(buffer.prepare(readChunk),
                           [self = shared_from_this()](beast::error_code ec, size_t n) {
                             if (!self->open) return;
                             if (ec) return self->close();
                             self->buffer.commit(n);
                             self->startReading();
                           });
  }

  // One time limit covers the whole request, from its first byte to its last.
  void startReading() {
    phase = Phase::reading;
    stream.expires_after(core.limits.readTimeout);
    readBuffered();
  }

  void readBuffered() {
    auto bytes = buffer.data();
    size_t used = 0;
    RequestReader::Step step =
        reader->read({static_cast<const char*>(bytes.data()), bytes.size()}, used);
    buffer.consume(used);
    switch (step) {
      case RequestReader::Step::complete:
        return handOver();
      case RequestReader::Step::refused:
        return answerAndClose(reader->refusal());
      case RequestReader::Step::headRead:
        return sendContinue();
      case RequestReader::Step::needMore:
        return readMore();
    }
  }

  void readMore() {
    stream.async_read_some(buffer.prepare(readChunk),
                           [self = shared_from_this()](beast::error_code ec, size_t n) {
                             if (!self->open) return;
                             // Closed or cut before the request was whole: nobody to answer.
                             if (ec) return self->close();
                             self->buffer.commit(n);
                             self->readBuffered();
                           });
  }

  void sendContinue() {
    static constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream, asio::buffer(goOn.data(), goOn.size()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (!self->open) return;
                        if (ec) return self->close();
                        self->readBuffered();
                      });
  }

  // Starts the handler on a thread of its own (one kept from an earlier handler, when idle).
  void handOver() {
    phase = Phase::handling;
    stream.expires_never();
    keepAlive = reader->keepAlive();
    headOnly = reader->headOnly();
    Request req = reader->take();
    core.handlerStarted();
    try {
      handlerThreads().start([self = shared_from_this(), req = std::move(req)]() mutable {
        runHandler(std::move(self), std::move(req));
      });
    } catch (const std::system_error&) {
      core.handlerEnded();
      keepAlive = false;
      send(plainAnswer(503));
    }
  }

  // On the worker thread: the session is touched only through the I/O thread.
  static void runHandler(std::shared_ptr<Session> self, Request req) {
    Core& core = self->core;
    Response res = answerSafely(core.app, core.handler, req);
    readOutSmallBody(core.app, res);
    auto executor = self->stream.get_executor();
    asio::post(executor, [self = std::move(self), res = std::move(res)]() mutable {
      self->send(std::move(res));
    });
    core.handlerEnded();  // last: the server may be destroyed from here on
  }

  // A body that fits in one part is read out here, on the worker, so that its I/O thread only
  // sends it, head and body in one write. One that cannot be read is answered 500: nothing of
  // it was promised yet.
  static void readOutSmallBody(App& app, Response& res) {
    if (!res.bodyReader || res.bodyReader->size() > bodyPart) return;
    try {
      res.body = readWhole(*res.bodyReader);
      res.bodyReader.reset();
    } catch (const std::exception& e) {
      logApp(app, std::string("Local server: an answer could not be read out (") + e.what() +
                      ") - answered 500");
      res = plainAnswer(500);
    }
  }

  void answerAndClose(int status) {
    keepAlive = false;
    headOnly = false;
    send(plainAnswer(status));
  }

  void send(Response res) {
    if (!open) return;
    if (res.bodyReader) return sendRead(std::move(res));
    answer.emplace(static_cast<http::status>(res.status), 11);
    setHead(*answer, res);
    answer->body() = std::move(res.body);
    // A 304 (or 204) has no body by definition: no Content-Length either, which would have to
    // be that of the answer it stands for.
    if (!hasNoBody(res.status)) answer->prepare_payload();
    if (headOnly) answer->body().clear();  // Content-Length stays that of the full answer
    phase = Phase::writing;
    stream.expires_after(core.limits.readTimeout);
    http::async_write(stream, *answer, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->answer.reset();
      self->answerSent(ec);
    });
  }

  template <class Message>
  void setHead(Message& message, const Response& res) {
    message.set(http::field::content_type, res.contentType);
    for (const auto& [name, value] : res.headers) message.insert(name, value);
    message.set(http::field::cache_control, "no-store");
    message.keep_alive(keepAlive);
  }

  void answerSent(beast::error_code ec) {
    if (!open) return;
    if (ec) return close();
    if (!keepAlive) return linger();
    awaitRequest();
  }

  // The head first, then the body a part at a time as the reader gives it.
  void sendRead(Response res) {
    head.emplace(static_cast<http::status>(res.status), 11);
    setHead(*head, res);
    bodyReader = std::move(res.bodyReader);
    bodyLeft = headOnly ? 0 : bodyReader->size();
    head->content_length(bodyReader->size());
    headWriter.emplace(*head);
    phase = Phase::writing;
    stream.expires_after(core.limits.readTimeout);
    http::async_write_header(stream, *headWriter,
                             [self = shared_from_this()](beast::error_code ec, size_t) {
                               if (!self->open) return;
                               if (ec) return self->finishRead(ec);
                               self->sendNextPart();
                             });
  }

  void sendNextPart() {
    if (bodyLeft == 0) return finishRead({});
    if (!part) part = std::make_unique_for_overwrite<char[]>(bodyPart);
    size_t room = static_cast<size_t>(std::min<uint64_t>(bodyPart, bodyLeft));
    if (bodyReader->size() <= bodyPart) return sendPart(readPart(room));
    // Reading out a large answer (a plain state answer inflates its runs) costs more than
    // sending it: it is done on a handler thread, so that the I/O thread only sends and several
    // answers are read out at once. Counted as a handler: the server waits for it to end.
    core.handlerStarted();
    try {
      handlerThreads().start([self = shared_from_this(), room]() mutable {
        size_t n = self->readPart(room);
        Core& core = self->core;
        auto executor = self->stream.get_executor();
        asio::post(executor, [self = std::move(self), n] { self->sendPart(n); });
        core.handlerEnded();  // last: the server may be destroyed from here on
      });
    } catch (const std::system_error&) {
      core.handlerEnded();
      sendPart(readPart(room));
    }
  }

  // The next bytes of the body into `part`; 0 when the reader fails. Touches only `bodyReader`
  // and `part`, which nothing else uses while a part is read.
  size_t readPart(size_t room) {
    try {
      return bodyReader->read(part.get(), room);
    } catch (const std::exception& e) {
      logApp(core.app, std::string("Local server: an answer could not be read out (") + e.what() +
                           ") - connection closed");
      return 0;
    }
  }

  void sendPart(size_t n) {
    if (!open) return;
    // The head promised `size` bytes: an answer that cannot give them all is cut off.
    if (n == 0) return finishRead(asio::error::broken_pipe);
    bodyLeft -= n;
    stream.expires_after(core.limits.readTimeout);
    asio::async_write(stream, asio::buffer(part.get(), n),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (!self->open) return;
                        if (ec) return self->finishRead(ec);
                        self->sendNextPart();
                      });
  }

  void finishRead(beast::error_code ec) {
    headWriter.reset();
    head.reset();
    bodyReader.reset();
    part.reset();
    answerSent(ec);
  }

  void linger() {
    phase = Phase::lingering;
    waitingSince = Clock::now();
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(std::min<Clock::duration>(core.limits.readTimeout, lingerLimit));
    drain();
  }

  void drain() {
    buffer.consume(buffer.size());
    stream.async_read_some(buffer.prepare(65536),
                           [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (!self->open) return;
                             if (ec) return self->close();
                             self->drain();
                           });
  }
};

// Closes the connection that has waited longest for its client; false when every open
// connection is busy with a handler or an answer. Caller holds `sessionsMu`.
bool closeLongestWaitingLocked(Core& core) {
  Session* oldest = nullptr;
  Clock::time_point oldestSince{};
  for (Session* session : core.sessions) {
    if (!session->waitsForClient()) continue;
    Clock::time_point since = session->waitingSince.load(std::memory_order_relaxed);
    if (!oldest || since < oldestSince) {
      oldest = session;
      oldestSince = since;
    }
  }
  if (!oldest) return false;
  oldest->askToClose();
  return true;
}

bool closeLongestWaiting(Core& core) {
  std::lock_guard lock(core.sessionsMu);
  return closeLongestWaitingLocked(core);
}

void acceptNext(Core& core);

void onAccepted(Core& core, beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !core.acceptor->is_open()) return;
  if (ec) {
    // Out of descriptors or memory: free one if we can and try again shortly, rather than
    // spinning on an error that the next attempt would repeat at once.
    closeLongestWaiting(core);
    core.acceptRetry->expires_after(std::chrono::milliseconds(50));
    core.acceptRetry->async_wait([&core](beast::error_code waitError) {
      if (!waitError) acceptNext(core);
    });
    return;
  }
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  bool room = false;
  {
    std::lock_guard lock(core.sessionsMu);
    room = core.openSessions < core.limits.maxConnections || closeLongestWaitingLocked(core);
  }
  auto session = std::make_shared<Session>(core, std::move(socket));
  // Started on its own thread: nothing of it is touched here after this.
  asio::post(session->stream.get_executor(), [session, room] {
    if (room) {
      session->awaitRequest();
    } else {
      session->answerAndClose(503);
    }
  });
  acceptNext(core);
}

void acceptNext(Core& core) {
  asio::io_context& home = core.io[core.nextIo]->io;
  core.nextIo = (core.nextIo + 1) % core.io.size();
  core.acceptor->async_accept(home, [&core](beast::error_code ec, tcp::socket socket) {
    onAccepted(core, ec, std::move(socket));
  });
}

void runIO(Core& core, asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      logApp(core.app, std::string("Local server: ") + e.what());
    }
  }
}

}  // namespace

HttpServer::HttpServer(App& app, int listenFd, const ServerLimits& limits, RequestHandler handler)
    : core_(std::make_unique<Core>(app, limits, std::move(handler))) {
  core_->acceptor->assign(tcp::v4(), listenFd);
  acceptNext(*core_);
  for (auto& thread : core_->io)
    thread->thread = std::thread(runIO, std::ref(*core_), std::ref(thread->io));
}

HttpServer::~HttpServer() {
  Core& core = *core_;
  asio::post(core.io[0]->io, [&core] {
    beast::error_code ignored;
    core.acceptor->close(ignored);
    core.acceptRetry->cancel();
  });
  {
    std::lock_guard lock(core.sessionsMu);
    for (Session* session : core.sessions) {
      if (auto alive = session->weak_from_this().lock()) {
        asio::post(alive->stream.get_executor(), [alive] { alive->close(); });
      }
    }
  }
  {
    std::unique_lock lock(core.handlersMu);
    core.handlersDone.wait(lock, [&] { return core.runningHandlers == 0; });
  }
  // Posted after every answer of a finished handler, so those run (and find their
  // connection closed) before the loops stop.
  for (auto& each : core.io) {
    IoThread& thread = *each;
    asio::post(thread.io, [&thread] {
      thread.running.reset();
      thread.io.stop();
    });
    thread.thread.join();
  }
}

// --- The port search

Listener findFreePort(int first) {
  for (int port = first; port < first + 20; ++port) {
    int fd = listenOnLoopback(port);
    if (fd < 0) continue;
    // The port as bound, which the page address and the request guard must name.
    int bound = boundPort(fd);
    if (bound == 0) {
      closeSocket(fd);
      continue;
    }
    return {fd, bound};
  }
  return {};
}

}  // namespace tarnwick

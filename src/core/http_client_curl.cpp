// Built on Linux only: the outgoing client's hop on libcurl (the redirect loop is
// core/http_exchange.cpp).
//
// Connections are reused the way curl reuses them: every transfer that trusts one set of roots
// (in practice every transfer of the process) runs on that set's exchange loop, one thread with
// one libcurl multi handle, which keeps the open connections (per host, and per proxy tunnel)
// for the transfers after it. A share object holds the TLS sessions and the name lookups. The
// worker whose exchange it is waits for its transfer and goes on with the answer.
//
// The trusted roots are parsed once for the process and shared by every connection's TLS
// context (`Trust`). libcurl would read its trust store again for each new connection: about
// 20 ms of processor time for the system's bundle of 144 certificates, for every host a check
// reaches. A change of the file is read again at the next exchange (`trustFor`).
//
// Easy handles are lent from a pool and keep their options: a hop sets only the few that differ
// between hops (URL, proxy, headers, time left) and takes a header list the handle built before
// for the same headers. Only a POST, whose options no later request may inherit, starts a
// handle from libcurl's defaults again.
//
// A connection or TLS session serves only exchanges that trust the roots it was checked under:
// each set of roots has an exchange loop and a share object of its own. A certificate libcurl
// refused leaves no connection or session behind. A POST always goes on a connection of its
// own: libcurl sends a request again on a new connection when a kept one turns out closed, and
// a ping must never be sent twice.
//
// Threads: any thread may run an exchange; its transfer, with its header and body callbacks,
// runs on the loop's thread while it waits (`ExchangeLoop`). The share objects' parts are
// guarded by one mutex each (`lockShared`), the roots by the trust mutex; a handle is used by
// one exchange at a time; OpenSSL locks a trust store shared between contexts itself. Where a
// loop could not be started, each exchange runs its transfer on its own thread, and its handle
// keeps the connections it made.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/http_client.h"
#include "core/http_exchange.h"
#include "core/http_hops.h"
#include "core/lending_pool.h"
#include "core/text.h"

namespace tarnwick::hops {

namespace {

// --- What exchanges share

std::array<std::mutex, CURL_LOCK_DATA_LAST> sharedLocks;

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void*) {
  sharedLocks[static_cast<size_t>(data)].lock();
}
void unlockShared(CURL*, curl_lock_data data, void*) {
  sharedLocks[static_cast<size_t>(data)].unlock();
}

void setUpLibcurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The TLS sessions and name lookups of the exchanges that trust one set of roots; null when
// libcurl could not make the share object, and every handle then resolves and starts its
// sessions on its own.
CURLSH* makeShare() {
  CURLSH* made = curl_share_init();
  if (!made) return made;
  curl_share_setopt(made, CURLSHOPT_LOCKFUNC, lockShared);
  curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, unlockShared);
  for (curl_lock_data data : {CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
    curl_share_setopt(made, CURLSHOPT_SHARE, data);
  return made;
}

// --- The exchange loop

// Runs the transfers of one set of roots on one thread, through one multi handle that keeps
// their connections, as curl's parallel transfers run. The workers of a check each wait for
// their own transfer to end; the TLS and HTTP work of all of them is done by this thread, whose
// caches keep the sessions, connections and contexts warm. Spread over the workers instead, on
// a machine of many cores, the same work cost about a fifth more processor time, in wake-ups
// across cores and in caches that each worker found cold.
class ExchangeLoop {
 public:
  // Null when the multi handle or the thread could not be made.
  static std::unique_ptr<ExchangeLoop> start() {
    CURLM* multi = curl_multi_init();
    if (!multi) return nullptr;
    // Idle connections kept for later exchanges, the oldest closed beyond them: the six
    // workers' search connections and the few dozen of page hosts a browser keeps.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 32L);
    auto loop = std::unique_ptr<ExchangeLoop>(new ExchangeLoop(multi));
    try {
      loop->thread_ = std::thread([raw = loop.get()] { raw->run(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return loop;
  }

  ~ExchangeLoop() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      curl_multi_wakeup(multi_);
      thread_.join();
    }
    curl_multi_cleanup(multi_);
  }
  ExchangeLoop(const ExchangeLoop&) = delete;
  ExchangeLoop& operator=(const ExchangeLoop&) = delete;

  // The transfer `curl` is set up for, run to its end on the loop's thread. The callbacks of
  // `curl` run there too, while the caller waits.
  CURLcode perform(CURL* curl) {
    Transfer transfer{curl};
    curl_easy_setopt(curl, CURLOPT_PRIVATE, &transfer);
    {
      std::lock_guard lock(mutex_);
      arriving_.push_back(&transfer);
    }
    curl_multi_wakeup(multi_);
    transfer.ended.acquire();
    return transfer.code;
  }

 private:
  struct Transfer {
    CURL* curl;
    CURLcode code = CURLE_OK;
    std::binary_semaphore ended{0};
  };

  explicit ExchangeLoop(CURLM* multi) : multi_(multi) {}

  void run() {
    std::vector<Transfer*> added;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        added.swap(arriving_);
      }
      for (Transfer* transfer : added) {
        if (curl_multi_add_handle(multi_, transfer->curl) != CURLM_OK)
          end(transfer, CURLE_FAILED_INIT);
      }
      added.clear();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The message is gone once its handle leaves the multi handle.
        CURL* curl = message->easy_handle;
        CURLcode code = message->data.result;
        curl_multi_remove_handle(multi_, curl);
        Transfer* transfer = nullptr;
        curl_easy_getinfo(curl, CURLINFO_PRIVATE, &transfer);
        end(transfer, code);
      }
      // libcurl shortens the wait to its transfers' own next timeout, and a new transfer wakes
      // it: an idle loop sleeps, as an idle program should.
      curl_multi_poll(multi_, nullptr, 0, 60'000, nullptr);
    }
  }

  // The waiting worker goes on; `transfer`, on its stack, is not touched after this.
  static void end(Transfer* transfer, CURLcode code) {
    transfer->code = code;
    transfer->ended.release();
  }

  CURLM* multi_;
  std::thread thread_;
  std::mutex mutex_;  // guards the two below
  std::vector<Transfer*> arriving_;
  bool stopping_ = false;
};

// --- Trusted roots

// What a file was when it was parsed: its time of change and length.
using FileStamp = std::pair<std::filesystem::file_time_type, std::uintmax_t>;

FileStamp stampOf(const std::string& path) {
  std::error_code error;
  auto changed = std::filesystem::last_write_time(path, error);
  if (error) return {};
  auto length = std::filesystem::file_size(path, error);
  return {changed, error ? 0 : length};
}

// libcurl's own roots, used where SSL_CERT_FILE or SSL_CERT_DIR is not set, as libcurl itself
// would use them: the bundle and the folder it was built to trust.
struct DefaultRoots {
  std::string file;
  std::string dir;
};

const DefaultRoots& defaultRoots() {
  static const DefaultRoots roots = [] {
    DefaultRoots found;
    if (CURL* curl = curl_easy_init()) {
      char* path = nullptr;
      if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &path) == CURLE_OK && path) found.file = path;
      path = nullptr;
      if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &path) == CURLE_OK && path) found.dir = path;
      curl_easy_cleanup(curl);
    }
    return found;
  }();
  return roots;
}

// One set of trusted roots, parsed: the bundle whole, the folder looked up by name as
// certificates need it (OpenSSL keeps what it found).
struct Trust {
  std::string file;  // "" for none
  std::string dir;
  FileStamp stamp;  // of the file as parsed
  bool fileUnreadable = false;
  X509_STORE* store = nullptr;  // this holds one reference; each TLS context takes its own
  // Ends with the roots: a handle holds its roots until its libcurl handle is cleaned up.
  CURLSH* share = nullptr;
  // Null when it could not be started: each exchange then runs its transfer itself.
  std::unique_ptr<ExchangeLoop> loop;

  Trust() = default;
  ~Trust() {
    loop.reset();
    curl_share_cleanup(share);
    X509_STORE_free(store);
  }
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;
};

std::shared_ptr<const Trust> parseTrust(const std::string& file, const std::string& dir) {
  auto trust = std::make_shared<Trust>();
  trust->file = file;
  trust->dir = dir;
  trust->stamp = stampOf(file);
  trust->store = X509_STORE_new();
  trust->share = makeShare();
  trust->loop = ExchangeLoop::start();
  if (trust->store) {
    if (!file.empty() && X509_STORE_load_file(trust->store, file.c_str()) != 1)
      trust->fileUnreadable = true;
    if (!dir.empty()) X509_STORE_load_path(trust->store, dir.c_str());
    // As libcurl sets its own store: roots before a server's own intermediates, and an
    // intermediate among the roots trusted as a root is.
    X509_STORE_set_flags(trust->store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  }
  return trust;
}

// The roots an exchange with these settings trusts: SSL_CERT_FILE in place of libcurl's bundle,
// SSL_CERT_DIR in place of its folder. Parsed at the first exchange, and again at the first
// exchange a second or more after the file changed.
std::shared_ptr<const Trust> trustFor(const NetworkSettings& network) {
  const DefaultRoots& defaults = defaultRoots();
  std::string file = network.caFile.empty() ? defaults.file : network.caFile;
  std::string dir = network.caDir.empty() ? defaults.dir : network.caDir;

  struct Kept {
    std::shared_ptr<const Trust> trust;
    Clock::time_point lookedAt;
  };
  static std::mutex mutex;
  static auto* kept = new std::map<std::pair<std::string, std::string>, Kept>;  // never freed
  std::lock_guard lock(mutex);
  Kept& entry = (*kept)[{file, dir}];
  Clock::time_point now = Clock::now();
  if (entry.trust && now - entry.lookedAt >= std::chrono::seconds(1)) {
    entry.lookedAt = now;
    if (stampOf(file) != entry.trust->stamp) entry.trust.reset();
  }
  if (!entry.trust) {
    entry.trust = parseTrust(file, dir);
    entry.lookedAt = now;
  }
  return entry.trust;
}

// CURLOPT_SSL_CTX_FUNCTION: every TLS context of the handle checks against its parsed roots.
CURLcode useTrust(CURL*, void* context, void* user) {
  const auto* trust = static_cast<const Trust*>(user);
  // libcurl's words for a bundle it could not read.
  if (!trust->store || trust->fileUnreadable) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), trust->store);
  return CURLE_OK;
}

// A request's header list as libcurl takes it, built once for each set of headers a handle
// is given.
struct BuiltHeaders {
  HeaderList callerHeaders;
  bool post = false;
  std::string contentType;
  curl_slist* list = nullptr;
};

// An easy handle, kept between exchanges with the connections it made and the options it was
// set up with.
struct EasyHandle {
  CURL* curl = curl_easy_init();
  // The roots its connections were checked under.
  std::shared_ptr<const Trust> trust;
  // Set up for GET hops since the last reset; a hop sets only the options of its own then.
  bool setUp = false;
  char errorText[CURL_ERROR_SIZE] = {};  // CURLOPT_ERRORBUFFER, for as long as the handle lives
  // The few sets of headers its exchanges send (a page's, robots.txt's, the search's).
  std::vector<BuiltHeaders> headerLists;

  EasyHandle() = default;
  ~EasyHandle() {
    curl_easy_cleanup(curl);
    for (BuiltHeaders& built : headerLists) curl_slist_free_all(built.list);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
};

LendingPool<EasyHandle>& easyHandles() {
  static auto* pool = new LendingPool<EasyHandle>;  // kept until the process ends
  return *pool;
}

// The proxy choice needs the hop's host and port as libcurl will read them.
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

// --- The first TLS connection to an origin

// The first exchange with an origin over TLS goes alone until its answer begins; the exchanges
// that reach the same origin meanwhile wait for it, then resume the TLS session it left in the
// share object instead of each making a full handshake of its own (curl's parallel transfers
// wait the same way). It is the search host that all six workers of a check reach at once.
// The session is there once the answer begins: a server sends its session tickets before the
// answer's first bytes. Only the very first exchange waits: once its answer began or it ended,
// answered or not, every exchange goes at once, so a host that does not answer holds nobody
// twice.
class FirstHandshakes {
 public:
  using Origin = std::tuple<const Trust*, std::string, std::string>;  // roots, host, port

  // True when the caller goes first and must tell `ended`. Returns false at once for an origin
  // tried before, or once the first exchange told `ended` or `deadline` came.
  bool waitTurn(const Origin& origin, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (tried_.contains(origin)) return false;
    if (!opening_.contains(origin)) {
      opening_.insert(origin);
      return true;
    }
    ended_.wait_until(lock, deadline, [&] { return !opening_.contains(origin); });
    return false;
  }

  void ended(const Origin& origin) {
    {
      std::lock_guard lock(mutex_);
      opening_.erase(origin);
      // Forgetting every origin only lets one first exchange wait again.
      if (tried_.size() >= 4096) tried_.clear();
      tried_.insert(origin);
    }
    ended_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::set<Origin> opening_;
  std::set<Origin> tried_;
};

FirstHandshakes& firstHandshakes() {
  static auto* gate = new FirstHandshakes;  // kept until the process ends
  return *gate;
}

// --- One hop

// What libcurl hands over of one hop's answer.
struct Reception {
  // The origin whose first TLS exchange this is, until its answer began.
  std::optional<FirstHandshakes::Origin> firstAtOrigin;
  size_t bodyCap = 0;
  long status = 0;           // of the response whose headers are being read or were read
  bool headersDone = false;  // a final (non-1xx) response's headers arrived in full
  bool skipBody = false;     // a redirect that will be followed: its body is not waited for
  HeaderList headers;
  std::string body;
};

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
  auto* reception = static_cast<Reception*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    if (reception->firstAtOrigin) {
      firstHandshakes().ended(*reception->firstAtOrigin);
      reception->firstAtOrigin.reset();
    }
    reception->status = statusOfLine(line);
    reception->headers.clear();
    reception->headersDone = false;
    return line.size();
  }
  std::string_view text = trimmedASCIISpace(line);
  if (text.empty()) {
    if (reception->status >= 200) reception->headersDone = true;
    const std::string* location = headerValue(reception->headers, "Location");
    reception->skipBody = followsRedirect(reception->status) && location && !location->empty();
    return line.size();
  }
  size_t colon = text.find(':');
  if (colon != std::string_view::npos)
    reception->headers.emplace_back(trimmedASCIISpace(text.substr(0, colon)),
                                    trimmedASCIISpace(text.substr(colon + 1)));
  return line.size();
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  size_t length = size * count;
  // A redirect's body (nearly every server sends a short page with one) is not waited for:
  // ending the transfer here leaves the status and the Location, which is all a hop needs.
  if (reception->skipBody) return 0;
  size_t room = reception->bodyCap - std::min(reception->bodyCap, reception->body.size());
  if (length > room) {
    reception->body.append(data, room);
    return 0;  // CURLE_WRITE_ERROR: the cap was reached, the rest is not read
  }
  reception->body.append(data, length);
  return length;
}

// libcurl's own defaults are not ours: no Accept unless the caller sets one, and no
// "Expect: 100-continue" pause before a POST body.
curl_slist* requestHeaders(const HeaderList& callerHeaders, const Method& method) {
  curl_slist* headers = nullptr;
  bool callerAccept = false;
  for (const auto& [name, value] : callerHeaders) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
    callerAccept = callerAccept || equalsIgnoringASCIICase(name, "accept");
  }
  if (!callerAccept) headers = curl_slist_append(headers, "Accept:");
  if (method.post) {
    headers = curl_slist_append(headers, ("Content-Type: " + method.contentType).c_str());
    headers = curl_slist_append(headers, "Expect:");
  }
  return headers;
}

// The handle's list for these headers, built on first use. A handle meets only a few sets; a
// caller with headers of its own each time would make the handle forget the older ones.
curl_slist* headerListFor(EasyHandle& handle, const HeaderList& callerHeaders,
                          const Method& method) {
  for (const BuiltHeaders& built : handle.headerLists) {
    if (built.post == method.post && built.contentType == method.contentType &&
        built.callerHeaders == callerHeaders)
      return built.list;
  }
  constexpr size_t keptLists = 8;
  if (handle.headerLists.size() == keptLists) {
    curl_slist_free_all(handle.headerLists.front().list);
    handle.headerLists.erase(handle.headerLists.begin());
  }
  handle.headerLists.push_back(
      {callerHeaders, method.post, method.contentType, requestHeaders(callerHeaders, method)});
  return handle.headerLists.back().list;
}

// The options every hop shares, set once after each reset of the handle.
void setConnectionOptions(EasyHandle& handle) {
  CURL* curl = handle.curl;
  const Trust& trust = *handle.trust;
  if (trust.share) curl_easy_setopt(curl, CURLOPT_SHARE, trust.share);
  // Without an exchange loop, a handle keeps at most this many idle connections, closing the
  // oldest beyond them: its search connection, used every other exchange, is never the oldest,
  // and six workers' handles together keep no more than the few dozen a browser keeps.
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 8L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty no-proxy list keeps libcurl from applying its own reading of the environment on
  // top of ours.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // libcurl reads no roots of its own for a server: the handle's parsed ones are put in each
  // TLS context. A proxy spoken to over TLS is checked against the same roots, read by libcurl.
  // A libcurl on another TLS library than OpenSSL reads the same roots itself.
  bool ownRoots = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useTrust) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, handle.trust.get()) == CURLE_OK;
  curl_easy_setopt(curl, CURLOPT_CAINFO,
                   ownRoots || trust.file.empty() ? nullptr : trust.file.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH,
                   ownRoots || trust.dir.empty() ? nullptr : trust.dir.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, trust.file.empty() ? nullptr : trust.file.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, trust.dir.empty() ? nullptr : trust.dir.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle.errorText);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
}

// Brings the handle to the options every hop shares, from libcurl's defaults when it was set
// up for a POST, whose body and connection rules no later request may inherit.
void prepareHandle(EasyHandle& handle, const Method& method) {
  if (handle.setUp && !method.post) return;
  curl_easy_reset(handle.curl);
  setConnectionOptions(handle);
  handle.setUp = !method.post;
}

// Gives the handle these roots. One set up for other roots is made anew: its options name their
// share object, and without an exchange loop it holds connections checked under them, none of
// which may serve an exchange that trusts these. False when libcurl could not make a handle.
bool adoptTrust(EasyHandle& handle, std::shared_ptr<const Trust> trust) {
  if (handle.trust != trust) {
    if (handle.trust) {
      curl_easy_cleanup(handle.curl);
      handle.curl = nullptr;
    }
    handle.trust = std::move(trust);
  }
  if (!handle.curl) {
    handle.curl = curl_easy_init();
    handle.setUp = false;
  }
  return handle.curl != nullptr;
}

HopAnswer oneHop(EasyHandle& handle, const URLParts& hop, const HeaderList& callerHeaders,
                 const Method& method, size_t bodyCap, const NetworkSettings& network,
                 Clock::time_point deadline) {
  HopAnswer answer;
  // The fragment names a place in the page; it is never sent.
  std::string hopURL = joinURL(hop, false);
  auto target = hopTarget(hopURL);
  if (!target) {
    // Only this build says this: libcurl's own reading of a URL may refuse one that the
    // shared check let through.
    answer.error = "the URL cannot be requested: " + hopURL;
    return answer;
  }

  CURL* curl = handle.curl;
  Reception reception;
  reception.bodyCap = bodyCap;
  handle.errorText[0] = '\0';
  prepareHandle(handle, method);
  curl_easy_setopt(curl, CURLOPT_URL, hopURL.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerListFor(handle, callerHeaders, method));
  // Set even when empty: an empty proxy means direct.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxyFor(*target, network).c_str());
  if (target->scheme == "https") {
    FirstHandshakes::Origin origin{handle.trust.get(), target->host, target->port};
    if (firstHandshakes().waitTurn(origin, deadline)) reception.firstAtOrigin = std::move(origin);
  }
  // At least a millisecond: a time limit of 0 would be none at all.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, timeLeft(deadline).count()));
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reception);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reception);
  if (method.post) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(method.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, method.body.data());
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  }
  CURLcode code = handle.trust->loop ? handle.trust->loop->perform(curl) : curl_easy_perform(curl);
  if (reception.firstAtOrigin) firstHandshakes().ended(*reception.firstAtOrigin);

  if (!reception.headersDone) {
    // libcurl's words: the Windows build gives the system's for the same failures.
    if (code == CURLE_SSL_CACERT_BADFILE && handle.trust->fileUnreadable)
      answer.error = "error setting certificate file: " + handle.trust->file;
    else
      answer.error = handle.errorText[0] ? handle.errorText : curl_easy_strerror(code);
    return answer;
  }
  answer.headersDone = true;
  answer.status = reception.status;
  answer.headers = std::move(reception.headers);
  answer.body = std::move(reception.body);
  return answer;
}

}  // namespace

HttpResult backendExchange(const HttpClient& client, const std::string& url,
                           const HeaderList& headers, const Method& method, size_t bodyCap,
                           Clock::time_point deadline) {
  setUpLibcurl();  // before the first handle is made
  auto handle = easyHandles().borrow();
  // A handle that could not be made is tried again.
  if (!adoptTrust(*handle, trustFor(client.Network))) {
    HttpResult result;
    result.Error = "could not create a request";  // only this build has a handle to make
    return result;
  }
  return exchange(url, method, deadline, client.Pace,
                  [&](const URLParts& hop, const Method& hopMethod, Clock::time_point hopDeadline) {
                    return oneHop(*handle, hop, headers, hopMethod, bodyCap, client.Network,
                                  hopDeadline);
                  });
}

}  // namespace tarnwick::hops

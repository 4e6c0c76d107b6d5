// Built for Windows only: a TLS handshake through Schannel over a socket of our own, only far
// enough to read the server's certificate.
#define SECURITY_WIN32
#include "core/server_certificate_win32.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <security.h>
#include <schannel.h>
// clang-format on

#include <algorithm>
#include <mutex>

#include "core/win32_text.h"

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int connectLimitMs = 10'000;
constexpr size_t tunnelAnswerCap = 64 * 1024;

// A deadline already passed gives 0 rather than a negative number, and the cap of one day
// (86,400,000 ms) keeps the result within an int.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
}

// Owns the socket once `connectTo` has handed it over, so every return in `presentedCertificate`
// closes it. INVALID_SOCKET means there is nothing to close.
struct SocketCloser {
  SOCKET s = INVALID_SOCKET;
  ~SocketCloser() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
};

// Every later send and receive may take at most what remains.
bool limitTo(SOCKET s, Clock::time_point deadline) {
  DWORD left = static_cast<DWORD>(msLeft(deadline));
  // Winsock reads a timeout of 0 as "wait forever", so a spent deadline has to fail here instead
  // of being set.
  if (left == 0) return false;
  return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&left),
                      sizeof left) == 0 &&
         ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&left),
                      sizeof left) == 0;
}

// One address after another until one accepts within the connect limit.
SOCKET connectTo(const std::wstring& host, unsigned short port, Clock::time_point deadline,
                 std::string& error) {
  static std::once_flag winsock;
  // Winsock must be started before the name lookup below. The static flag makes concurrent first
  // callers wait until one of them has done it.
  std::call_once(winsock, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  if (::GetAddrInfoW(host.c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0) {
    error = "the name " + utf8FromWide(host) + " could not be resolved";
    return INVALID_SOCKET;
  }
  SOCKET connected = INVALID_SOCKET;
  for (ADDRINFOW* a = found; a && connected == INVALID_SOCKET; a = a->ai_next) {
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    // A non-blocking connect returns at once, which leaves the waiting to `select` and its limit.
    // A blocking one would wait as long as the system likes.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    // Each address gets its own wait: 10 s, or less when the deadline is nearer. With 3 s left it
    // is 3 s, and with none left `select` only polls.
    int wait = std::min(msLeft(deadline), connectLimitMs);
    // Whole seconds and the remainder in microseconds: 2500 ms becomes 2 s and 500,000 µs.
    timeval limit{wait / 1000, (wait % 1000) * 1000};
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Windows reports a finished connect in the write set and a refused one in the except set, so
    // both are watched. A timeout returns 0 and moves on to the next address.
    if (::select(0, nullptr, &writable, &failed, &limit) == 1 && FD_ISSET(s, &writable)) {
      // Back to blocking, because `sendAll` and `receiveMore` take any failed call as the end, and
      // a non-blocking socket would fail whenever it had to wait.
      nonBlocking = 0;
      ::ioctlsocket(s, FIONBIO, &nonBlocking);
      connected = s;
    } else {
      ::closesocket(s);
    }
  }
  ::FreeAddrInfoW(found);
  if (connected == INVALID_SOCKET) error = "could not connect to " + utf8FromWide(host);
  return connected;
}

bool sendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    // `send` takes an int and may accept fewer bytes than offered, so pieces are capped at 1 MiB
    // and the loop advances by what was really taken.
    int sent = ::send(s, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Appends what arrives next; false when the connection ended or the time ran out.
bool receiveMore(SOCKET s, std::string& into) {
  char buffer[16384];
  int got = ::recv(s, buffer, sizeof buffer, 0);
  // 0 is an orderly close and a negative value an error or a timeout; callers get the same false
  // for both.
  if (got <= 0) return false;
  into.append(buffer, static_cast<size_t>(got));
  return true;
}

// Asks the proxy for a tunnel to the server. Bytes that came after the proxy's answer belong
// to the handshake and are left in `rest`.
bool openTunnel(SOCKET s, const TLSServer& server, std::string& rest, std::string& error) {
  std::string host = utf8FromWide(server.host);
  // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" with port 443
  // becomes "[::1]:443".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string authority = host + ":" + std::to_string(server.port);
  std::string ask = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  if (!sendAll(s, ask.data(), ask.size())) {
    error = "the proxy could not be reached";
    return false;
  }
  std::string answer;
  size_t end;
  // The answer's headers end at the first blank line, which may arrive split over several reads,
  // so the whole text is searched again after each one. The cap stops a proxy that never sends
  // that line.
  while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
    if (answer.size() > tunnelAnswerCap || !receiveMore(s, answer)) {
      error = "the proxy did not answer the tunnel request";
      return false;
    }
  }
  // "HTTP/1.1 200 ..."
  size_t space = answer.find(' ');
  // Only the first digit of the status counts, so any 2xx opens the tunnel.
  if (space == std::string::npos || answer.compare(space + 1, 1, "2") != 0) {
    error = "the proxy refused the tunnel: " + answer.substr(0, answer.find("\r\n"));
    return false;
  }
  rest = answer.substr(end + 4);
  return true;
}

// `held` is set only after the handle was acquired, so a failed acquisition frees nothing.
struct Credentials {
  CredHandle handle{};
  bool held = false;
  ~Credentials() {
    if (held) ::FreeCredentialsHandle(&handle);
  }
};

// In `handshake` this is declared after the credentials and therefore destroyed before them.
// `held` also tells the loop there whether a first call has already created the context.
struct Context {
  CtxtHandle handle{};
  bool held = false;
  ~Context() {
    if (held) ::DeleteSecurityContext(&handle);
  }
};

// The client side of the handshake until Schannel has the server's certificate in hand. The
// certificate is not judged here (manual validation): the caller does that.
Certificate handshake(SOCKET s, const TLSServer& server, std::string input, std::string& error) {
  SCHANNEL_CRED settings{};
  settings.dwVersion = SCHANNEL_CRED_VERSION;
  // Besides leaving validation to the caller, these flags keep Schannel from choosing a client
  // certificate of the user's by itself.
  settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  Credentials credentials;
  if (::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &settings, nullptr, nullptr, &credentials.handle,
                                  nullptr) != SEC_E_OK) {
    error = "no TLS credentials could be had";
    return nullptr;
  }
  credentials.held = true;
  Context context;
  const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
  // A copy, because the API wants a pointer to non-const characters.
  std::wstring name = server.host;
  bool needInput = false;
  // The first round passes neither context nor input and produces the client's opening message.
  // Each later round feeds the server's bytes in and sends out whatever Schannel answers.
  for (;;) {
    if (needInput && !receiveMore(s, input)) {
      error = "the TLS handshake ended early";
      return nullptr;
    }
    // Built anew each round: Schannel rewrites these entries, and `input` may have moved in memory
    // after growing.
    SecBuffer in[2] = {{static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    DWORD granted = 0;
    SECURITY_STATUS status = ::InitializeSecurityContextW(
        &credentials.handle, context.held ? &context.handle : nullptr, name.data(), wanted, 0, 0,
        context.held ? &inDesc : nullptr, 0, &context.handle, &outDesc, &granted, nullptr);
    // The message is not complete yet. `input` stays as it is and the next read appends to it, so
    // the same bytes are offered again with more behind them.
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      needInput = true;
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      error = "the TLS handshake failed (Schannel " + std::to_string(status) + ")";
      return nullptr;
    }
    bool firstCall = !context.held;
    context.held = true;
    bool sent =
        !out[0].pvBuffer || sendAll(s, static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
    // ISC_REQ_ALLOCATE_MEMORY made Schannel allocate the token. It is freed before `sent` is
    // tested so that a failed send does not leak it.
    if (out[0].pvBuffer) ::FreeContextBuffer(out[0].pvBuffer);
    if (!sent) {
      error = "the TLS handshake could not be sent";
      return nullptr;
    }
    // The first call was given no input, so bytes left over from the tunnel must survive it and
    // are consumed in the next round.
    if (!firstCall) {
      // SECBUFFER_EXTRA counts the unread bytes at the tail: of 5000 with 1200 extra, those from
      // offset 3800 are kept.
      input = in[1].BufferType == SECBUFFER_EXTRA ? input.substr(input.size() - in[1].cbBuffer)
                                                  : std::string();
    }
    if (status == SEC_E_OK) break;
    // Leftover bytes are worked through before reading again; the server may have nothing more to
    // send until they are answered.
    needInput = input.empty();
  }
  const CERT_CONTEXT* certificate = nullptr;
  if (::QueryContextAttributesW(&context.handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
          SEC_E_OK ||
      !certificate) {
    error = "the server presented no certificate";
    return nullptr;
  }
  // The query returned a reference of its own, which the smart pointer now releases; the
  // certificate therefore outlives the context and the connection.
  return Certificate(certificate);
}

}  // namespace

Certificate presentedCertificate(const TLSServer& server, Clock::time_point deadline,
                                 std::string& error) {
  std::wstring host = server.host;
  unsigned short port = server.port;
  if (!server.proxy.empty()) {
    size_t colon = server.proxy.rfind(L':');
    size_t close = server.proxy.rfind(L']');
    host = server.proxy.substr(0, colon);
    port = 80;
    // The last colon starts a port only when it stands after any "]". "[::1]:3128" gives port
    // 3128, while "[::1]" is all host and keeps port 80.
    if (colon != std::wstring::npos && (close == std::wstring::npos || colon > close))
      port =
          static_cast<unsigned short>(std::wcstoul(server.proxy.c_str() + colon + 1, nullptr, 10));
    else
      host = server.proxy;
    // The lookup takes an IPv6 address bare, so "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == L'[' && host.back() == L']')
      host = host.substr(1, host.size() - 2);
  }
  SocketCloser connection{connectTo(host, port, deadline, error)};
  if (connection.s == INVALID_SOCKET) return nullptr;
  if (!limitTo(connection.s, deadline)) {
    error = "time limit reached";
    return nullptr;
  }
  std::string rest;
  if (!server.proxy.empty() && !openTunnel(connection.s, server, rest, error)) return nullptr;
  Certificate certificate = handshake(connection.s, server, std::move(rest), error);
  // A timed-out receive looks like a connection that ended early, so the clock decides which
  // reason is reported.
  if (!certificate && msLeft(deadline) == 0) error = "time limit reached";
  return certificate;
}

}  // namespace tarnwick

// Built for Windows only: the outgoing client's hop on WinHTTP, with the behaviour of the libcurl
// client: redirects followed hop by hop by the shared loop (core/http_exchange.cpp), each hop with
// the proxy of its own scheme and host, gzip decoded with zlib (body caps count decoded bytes), one
// deadline for the whole exchange, certificates verified by the system, or against SSL_CERT_FILE's
// roots when set (read first by a handshake of our own, core/server_certificate_win32.h).
//
// WinHTTP's own ways to do some of this are not used, for reasons seen in practice: only the
// proxy given to WinHttpOpen is honoured everywhere, so a proxied hop opens a session with its
// own proxy; its decompression option is not available everywhere, so gzip is asked for and
// decoded here; closing a handle from another thread does not end a blocked call, so the
// deadline is kept by giving every call the time that remains as its time limit.
//
// Connections are kept only where that cannot change who answers or what is trusted
// (`connectionFor`): a direct GET with the system's trust goes through one session that lives
// as long as the process, so WinHTTP's pool hands its connection to the next hop to the same
// host and port. Every other hop opens a session of its own and keeps no connection:
//   - a proxied hop, because a pool keyed by the proxy alone would send one host's request down
//     a tunnel to another (Wine's does), and each proxy needs a session of its own anyway;
//   - a POST, because WinHTTP may send a request again when a kept connection turns out closed,
//     and a ping must never be sent twice. Its session of its own has an empty pool on Windows;
//     Wine's pool, one for the whole process, may still lend it a kept connection, but Wine
//     sends a request only once;
//   - a hop checked against SSL_CERT_FILE's roots, because its connection is opened with the
//     system's verdict on an unknown root set aside, and Wine pools connections for the whole
//     process by host and port alone: kept, it could serve a hop that trusts only the system.
//     Such a hop may still be handed a connection the system verified; the certificate check
//     at SENDING_REQUEST reads the certificate of whichever connection WinHTTP chose.
//
// Threads: any thread may run an exchange. The direct session is shared (WinHTTP session
// handles may be used from many threads); every other handle and the store of extra roots
// belong to one exchange.
// windows.h comes first: the other Windows headers build on its types.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "core/http_client.h"
#include "core/http_exchange.h"
#include "core/http_hops.h"
#include "core/server_certificate_win32.h"
#include "core/text.h"
#include "core/win32_text.h"

namespace tarnwick::hops {

namespace {

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle) ::WinHttpCloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The system's words for a failed call; the Linux build gives libcurl's for the same failures.
std::string winhttpErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length) text = trimASCIISpace(utf8FromWide(std::wstring(buffer, length)));
  if (buffer) ::LocalFree(buffer);
  if (text.empty()) text = systemErrorText(code);
  return text + " (WinHTTP " + std::to_string(code) + ")";
}

// --- Extra trusted roots (SSL_CERT_FILE)

struct StoreCloser {
  void operator()(HCERTSTORE store) const {
    if (store) ::CertCloseStore(store, 0);
  }
};
using Store = std::unique_ptr<void, StoreCloser>;

// Every certificate of a PEM bundle in a store of its own; null when the file holds none.
Store rootsFromPEM(const std::string& path) {
  std::ifstream in(std::filesystem::path(wideFromUTF8(path)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string pem = text.str();
  Store store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return nullptr;
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  int added = 0;
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    std::string block = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      continue;
    std::string der(size, '\0');
    if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                &size, nullptr, nullptr))
      continue;
    if (::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr))
      ++added;
  }
  return added ? std::move(store) : nullptr;
}

// Why `certificate`, presented for `host`, is not trusted, or "" when it leads to a root in
// `roots` and passes the usual TLS server checks (name, dates, usage) with that root taken as
// trusted. The chain is built from the certificates the server sent and the extra roots.
std::string distrustOf(PCCERT_CONTEXT certificate, HCERTSTORE roots, const std::wstring& host) {
  const std::string refused = "the server's certificate is not trusted";
  Store known(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!known) return refused;
  ::CertAddStoreToCollection(known.get(), roots, 0, 0);
  ::CertAddStoreToCollection(known.get(), certificate->hCertStore, 0, 0);
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!::CertGetCertificateChain(nullptr, certificate, nullptr, known.get(), &chainPara, 0, nullptr,
                                 &chain)) {
    return refused + ": " + systemErrorText(::GetLastError());
  }
  std::string why = refused + ": it does not lead to a trusted root";
  const CERT_SIMPLE_CHAIN* simple = chain->cChain ? chain->rgpChain[0] : nullptr;
  PCCERT_CONTEXT root =
      simple && simple->cElement ? simple->rgpElement[simple->cElement - 1]->pCertContext : nullptr;
  PCCERT_CONTEXT ours = root ? ::CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, root, nullptr)
                             : nullptr;
  if (ours) {
    ::CertFreeCertificateContext(ours);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;  // the root is one of ours
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
      why = refused + ": " + systemErrorText(::GetLastError());
    else if (status.dwError != 0)
      why = refused + ": " + systemErrorText(status.dwError);
    else
      why.clear();
  }
  ::CertFreeCertificateChain(chain);
  return why;
}

// The certificate a server showed to our own handshake, which passed the check against the extra
// roots; the connection WinHTTP makes must show the same one.
struct TrustCheck {
  const CERT_CONTEXT* checked = nullptr;
  bool refused = false;
};

bool sameCertificate(const CERT_CONTEXT* a, const CERT_CONTEXT* b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::equal(a->pbCertEncoded, a->pbCertEncoded + a->cbCertEncoded, b->pbCertEncoded);
}

// Called by WinHTTP once the TLS connection stands and before the request goes out. A server
// that now shows another certificate than the one checked is dropped; on Windows closing the
// request here keeps it from being sent.
void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, void*, DWORD) {
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !context) return;
  auto* check = reinterpret_cast<TrustCheck*>(context);
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  bool same = false;
  if (::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) &&
      certificate) {
    same = sameCertificate(certificate, check->checked);
    ::CertFreeCertificateContext(certificate);
  }
  if (!same) {
    check->refused = true;
    ::WinHttpCloseHandle(request);
  }
}

// --- Where a hop goes

struct HopAddress {
  std::wstring host;
  INTERNET_PORT port = 0;  // the port connected to: as written, or the scheme's
  bool portWritten = false;
  std::wstring pathAndQuery;
  bool secure = false;
};

HopAddress addressOf(const URLParts& url) {
  HopAddress address;
  address.secure = url.scheme == "https";
  std::string_view authority = url.authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  address.host = wideFromUTF8(std::string(hostOfAuthority(authority)));
  address.port = address.secure ? 443 : 80;
  size_t close = authority.rfind(']');
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    std::string_view digits = authority.substr(colon + 1);
    int port = 0;
    for (char c : digits) port = c >= '0' && c <= '9' && port < 65536 ? port * 10 + (c - '0') : -1;
    if (!digits.empty() && port > 0 && port < 65536) {
      address.port = static_cast<INTERNET_PORT>(port);
      address.portWritten = true;
    }
  }
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.hasQuery) target += "?" + url.query;
  address.pathAndQuery = wideFromUTF8(target);
  return address;
}

// An http URL without a port is connected to with WinHTTP's default, so a proxy sees the URL
// as written ("http://host/", not "http://host:80/"); https names its port, which Wine would
// otherwise send as 0 in the tunnel request.
INTERNET_PORT connectPort(const HopAddress& address) {
  return address.portWritten || address.secure ? address.port : INTERNET_DEFAULT_PORT;
}

HopTarget hopTargetOf(const URLParts& url, const HopAddress& address) {
  return HopTarget{url.scheme, toLowerASCII(utf8FromWide(address.host)),
                   std::to_string(address.port)};
}

// "http://host:port/" as WinHTTP takes a proxy: "host:port".
std::wstring proxyServer(std::string proxy) {
  if (size_t scheme = proxy.find("://"); scheme != std::string::npos) proxy.erase(0, scheme + 3);
  if (size_t at = proxy.rfind('@'); at != std::string::npos) proxy.erase(0, at + 1);
  if (size_t slash = proxy.find('/'); slash != std::string::npos) proxy.erase(slash);
  return wideFromUTF8(proxy);
}

// With SSL_CERT_FILE set, its roots stand in place of the system's, as with the Linux client.
// The server's certificate is read and checked by a handshake of our own before WinHTTP
// connects, so a server we refuse never sees the request. Null when the server may be asked,
// with `checked` set to the certificate WinHTTP's connection must show.
std::optional<std::string> refusalOfServer(const HopAddress& address, const std::string& proxy,
                                           HCERTSTORE extraRoots, Clock::time_point deadline,
                                           Certificate& checked) {
  std::string error;
  checked = presentedCertificate({address.host, address.port, proxyServer(proxy)}, deadline, error);
  if (!checked) return error;
  if (std::string why = distrustOf(checked.get(), extraRoots, address.host); !why.empty())
    return why;
  return std::nullopt;
}

int remainingMs(Clock::time_point deadline) {
  return static_cast<int>(std::min<long long>(timeLeft(deadline).count(), INT_MAX));
}

// Every call from here on may take at most what remains of the exchange's time.
bool limitTo(HINTERNET request, Clock::time_point deadline) {
  int left = remainingMs(deadline);
  if (left <= 0) return false;
  int connect = std::min<int>(left, connectTimeoutMs);
  // The wait for a response's head has a limit of its own, which the receive limit leaves be.
  DWORD headLimit = static_cast<DWORD>(left);
  return ::WinHttpSetTimeouts(request, connect, connect, left, left) &&
         ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headLimit,
                            sizeof headLimit);
}

bool isUTF8(std::string_view bytes) {
  for (size_t i = 0, length = 0; i < bytes.size(); i += length) {
    if (decodeRune(bytes, i, length) == 0xFFFD && length == 1) return false;
  }
  return true;
}

// Header bytes come as UTF-16 text, read either one unit per byte or through the ANSI code
// page, which is UTF-8 for this program (its manifest says so). They are turned back into the
// bytes that were sent, so that a Location written in UTF-8 stays UTF-8.
std::string bytesOfHeaderText(const std::wstring& text) {
  std::string perByte;
  bool byteWide = std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x100; });
  if (byteWide) {
    for (wchar_t c : text) perByte += static_cast<char>(c);
    if (isUTF8(perByte)) return perByte;  // ASCII, or UTF-8 read one unit per byte
  }
  if (::GetACP() == CP_UTF8) return utf8FromWide(text);
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x100) {
      bytes += static_cast<char>(text[i]);
      continue;
    }
    int units = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() ? 2 : 1;
    char out[8];
    int n = ::WideCharToMultiByte(CP_ACP, 0, &text[i], units, out, sizeof out, nullptr, nullptr);
    bytes.append(out, static_cast<size_t>(std::max(n, 0)));
    i += static_cast<size_t>(units - 1);
  }
  return bytes;
}

HeaderList headersOf(const std::string& head) {
  HeaderList headers;
  size_t start = head.find("\r\n");  // the status line comes first
  while (start != std::string::npos && start < head.size()) {
    start += 2;
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    start = end;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    headers.emplace_back(trimASCIISpace(line.substr(0, colon)),
                         trimASCIISpace(line.substr(colon + 1)));
  }
  return headers;
}

// What WinHTTP answers for `info` (and `name`), as the bytes that were sent; nothing when it
// has no answer.
std::optional<std::string> queryHeaders(HINTERNET request, DWORD info,
                                        const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, name, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, info, name, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  text.resize(size / sizeof(wchar_t));
  return bytesOfHeaderText(text);
}

// The response head as sent, status line included; "" when WinHTTP has none.
//
// Wine reads a head through the ANSI code page and, when that is UTF-8 and a line holds more
// than ASCII, ends its copy of the head inside that line, though it parsed every header. Such
// a head, cut inside a line rather than after one, is mended from the lines before the cut and,
// asked for by name, the cut line's header and the headers this client acts on.
std::string rawHead(HINTERNET request) {
  std::string head = queryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or("");
  size_t lastBreak = head.rfind("\r\n");
  if (lastBreak == std::string::npos || lastBreak + 2 == head.size()) return head;
  std::string cutLine = head.substr(lastBreak + 2);
  head.erase(lastBreak + 2);
  HeaderList known = headersOf(head);
  for (std::string name : {cutLine.substr(0, cutLine.find(':')), std::string("Location"),
                           std::string("Content-Encoding"), std::string("X-Robots-Tag")}) {
    if (name.empty() || headerValue(known, name)) continue;
    std::wstring wideName = wideFromUTF8(name);
    if (auto value = queryHeaders(request, WINHTTP_QUERY_CUSTOM, wideName.c_str())) {
      head += name + ": " + *value + "\r\n";
      known.emplace_back(name, *value);
    }
  }
  return head + "\r\n";
}

// A head ends with an empty line; a connection cut inside the head leaves none, though WinHTTP
// may still hand over what it read.
bool isWholeHead(const std::string& head) {
  return head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0;
}

// Decodes a gzip body as it arrives; bytes past `cap` decoded bytes are not kept.
class GzipReader {
 public:
  GzipReader() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipReader() {
    if (ok_) inflateEnd(&stream_);
  }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // False once the stream is broken or has ended.
  bool feed(const char* data, size_t size, std::string& out, size_t cap) {
    if (!ok_ || ended_) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    char buffer[16384];
    while (stream_.avail_in > 0 && out.size() < cap) {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = sizeof buffer;
      int rc = inflate(&stream_, Z_NO_FLUSH);
      size_t produced = sizeof buffer - stream_.avail_out;
      out.append(buffer, std::min(produced, cap - out.size()));
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    return true;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
};

bool isTimeout(DWORD error) { return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT; }

// Reads the body until it ends, the cap is reached, the deadline passes or the connection
// breaks; what arrived is kept in every case.
std::string readBody(HINTERNET request, const HeaderList& headers, size_t cap,
                     Clock::time_point deadline) {
  std::string body;
  const std::string* encoding = headerValue(headers, "Content-Encoding");
  bool gzip = encoding && toLowerASCII(trimASCIISpace(*encoding)) == "gzip";
  GzipReader gunzip;
  char buffer[16384];
  while (body.size() < cap && limitTo(request, deadline)) {
    // Only what has arrived is asked for, so a read never waits for more.
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request, &available) || available == 0) break;
    DWORD wanted = std::min<DWORD>(available, sizeof buffer);
    DWORD read = 0;
    bool done = ::WinHttpReadData(request, buffer, wanted, &read);
    // Wine reads on to the next chunk's size line after the last byte of a chunk and, when
    // that wait runs out of time, fails the read of bytes it had already copied here. They
    // were announced as arrived, so they are kept.
    if (!done && isTimeout(::GetLastError())) read = wanted;
    if (read == 0) break;
    if (gzip) {
      if (!gunzip.feed(buffer, read, body, cap)) break;
    } else {
      body.append(buffer, std::min<size_t>(read, cap - body.size()));
    }
    if (!done) break;
  }
  return body;
}

// --- Sessions and kept connections

HINTERNET openSession(const std::string& proxy) {
  return proxy.empty() ? ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0)
                       : ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                       proxyServer(proxy).c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
}

// The session of every hop that keeps its connection: WinHTTP pools idle connections per
// session, so such hops share one to find each other's. Opened once and kept until the process
// ends; null when WinHTTP could not open it, and no connection is then kept.
HINTERNET directSession() {
  static HINTERNET session = openSession("");
  return session;
}

enum class Connection { Kept, Fresh };

// Whether a hop may go out on a kept connection and leave its own for later hops (the reasons
// are at the top of this file).
Connection connectionFor(const std::string& proxy, const Method& method, bool checksExtraRoots) {
  if (!proxy.empty() || method.post || checksExtraRoots || !directSession())
    return Connection::Fresh;
  return Connection::Kept;
}

// --- One exchange's hop

HopAnswer oneHop(const URLParts& hop, const HeaderList& callerHeaders, const Method& method,
                 size_t bodyCap, const NetworkSettings& network, HCERTSTORE extraRoots,
                 Clock::time_point deadline) {
  HopAnswer answer;
  HopAddress address = addressOf(hop);
  std::string proxy = proxyFor(hopTargetOf(hop, address), network);
  bool checksExtraRoots = address.secure && extraRoots;
  Connection reuse = connectionFor(proxy, method, checksExtraRoots);
  Handle ownSession(reuse == Connection::Fresh ? openSession(proxy) : nullptr);
  HINTERNET session = reuse == Connection::Kept ? directSession() : ownSession.get();
  Handle connection(
      session ? ::WinHttpConnect(session, address.host.c_str(), connectPort(address), 0) : nullptr);
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (address.secure ? WINHTTP_FLAG_SECURE : 0);
  HINTERNET request =
      connection ? ::WinHttpOpenRequest(connection.get(), method.post ? L"POST" : L"GET",
                                        address.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, flags)
                 : nullptr;
  if (!request) {
    answer.error = winhttpErrorText(::GetLastError());
    return answer;
  }
  Handle requestOwner(request);

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                   (reuse == Connection::Fresh ? WINHTTP_DISABLE_KEEP_ALIVE : 0);
  ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  TrustCheck check;
  Certificate checked;
  if (checksExtraRoots) {
    if (auto refusal = refusalOfServer(address, proxy, extraRoots, deadline, checked)) {
      answer.error = *refusal;
      return answer;
    }
    check.checked = checked.get();
    // The system's verdict on an unknown root gives way to the check against the extra roots.
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
    ::WinHttpSetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
  }

  std::wstring headers;
  for (const auto& [name, value] : callerHeaders)
    headers += wideFromUTF8(name + ": " + value + "\r\n");
  headers += L"Accept-Encoding: gzip\r\n";
  if (method.post) headers += wideFromUTF8("Content-Type: " + method.contentType + "\r\n");

  if (!limitTo(request, deadline)) {
    answer.error = "time limit reached";
    return answer;
  }
  void* body = method.post ? const_cast<char*>(method.body.data()) : WINHTTP_NO_REQUEST_DATA;
  DWORD bodySize = method.post ? static_cast<DWORD>(method.body.size()) : 0;
  bool sent = ::WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                                   body, bodySize, bodySize, reinterpret_cast<DWORD_PTR>(&check)) &&
              limitTo(request, deadline) && ::WinHttpReceiveResponse(request, nullptr);
  if (check.refused) {
    requestOwner.release();  // closed by the callback
    // Only this build says this: it reads the certificate on a handshake of its own first.
    answer.error = "the server showed another certificate than the one checked";
    return answer;
  }
  if (!sent) {
    answer.error =
        remainingMs(deadline) <= 0 ? "time limit reached" : winhttpErrorText(::GetLastError());
    return answer;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  std::string head = rawHead(request);
  if (!isWholeHead(head)) {
    // Only this build says this: libcurl tells a cut head in its own words.
    answer.error = "the connection ended inside the answer's head";
    return answer;
  }
  answer.headersDone = true;
  answer.status = static_cast<long>(status);
  answer.headers = headersOf(head);
  const std::string* location = headerValue(answer.headers, "Location");
  // A redirect that will be followed: its body is not waited for.
  if (followsRedirect(answer.status) && location && !location->empty()) return answer;
  answer.body = readBody(request, answer.headers, bodyCap, deadline);
  return answer;
}

}  // namespace

HttpResult backendExchange(const HttpClient& client, const std::string& url,
                           const HeaderList& headers, const Method& method, size_t bodyCap,
                           Clock::time_point deadline) {
  Store extraRoots;
  if (!client.Network.caFile.empty()) extraRoots = rootsFromPEM(client.Network.caFile);
  return exchange(url, method, deadline, client.Pace,
                  [&](const URLParts& hop, const Method& hopMethod, Clock::time_point hopDeadline) {
                    return oneHop(hop, headers, hopMethod, bodyCap, client.Network,
                                  extraRoots.get(), hopDeadline);
                  });
}

}  // namespace tarnwick::hops

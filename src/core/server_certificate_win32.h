// Built for Windows only.
// The certificate a TLS server presents, fetched with a handshake of our own before any
// request goes to that server. WinHTTP can only show the certificate once it is about to send
// the request, and under Wine closing the request at that moment does not stop the send; a
// server whose certificate we refuse must never see the request, so the WinHTTP client asks
// here first when it verifies against roots of its own (SSL_CERT_FILE).
#pragma once

// windows.h comes first: wincrypt.h builds on its types.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <chrono>
#include <memory>
#include <string>

namespace tarnwick {

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    if (certificate) ::CertFreeCertificateContext(certificate);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// Where the handshake goes: the server, and the proxy ("host:port", empty for none) that a
// CONNECT tunnel to it goes through.
struct TLSServer {
  std::wstring host;
  unsigned short port = 443;
  std::wstring proxy;
};

// Connects, shakes hands without judging the certificate, and hangs up: nothing but the
// CONNECT and the handshake is sent. The certificate's store holds the chain the server sent.
// Null with the reason in `error` when no handshake could be finished by `deadline`.
Certificate presentedCertificate(const TLSServer& server,
                                 std::chrono::steady_clock::time_point deadline,
                                 std::string& error);

}  // namespace tarnwick

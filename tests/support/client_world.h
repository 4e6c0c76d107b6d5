// The outside world of the HTTP client's tests: every server they talk to, on 127.0.0.1, with
// scripted routes and a record of what arrived. The Linux tests run it inside their own
// process; for the Windows program, whose cross-built tests cannot have these servers (they
// need OpenSSL), the Linux program `client_world` runs it and the tests under Wine reach it
// over loopback. Either way a test talks to it only over HTTP, so both builds run one table.
//
// Its plain HTTP server ("plain") also answers:
//   GET /world           "name value" lines: the port of each server and the CA files
//   GET /records/<name>  the lines recorded under <name> since the last such request, one a
//                        line; the record is emptied
#pragma once

#include <memory>

namespace tarnwick::testing {

struct ClientWorld {
  ClientWorld();
  ~ClientWorld();
  ClientWorld(const ClientWorld&) = delete;
  ClientWorld& operator=(const ClientWorld&) = delete;

  // The plain server's port, where /world tells the rest.
  int port() const;

  struct Servers;
  std::unique_ptr<Servers> servers;
};

}  // namespace tarnwick::testing

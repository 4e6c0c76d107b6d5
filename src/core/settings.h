// What the program takes from its environment. `main` reads it once with `readSettings`;
// nothing else looks at the environment, and tests fill a record of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ping_services.h"

namespace tarnwick {

// How outgoing requests reach the world: the proxies and the trust store, as the usual
// HTTP_PROXY / HTTPS_PROXY / NO_PROXY and SSL_CERT_FILE / SSL_CERT_DIR conventions give them.
struct NetworkSettings {
  std::string httpProxy;   // for http URLs; "" is direct
  std::string httpsProxy;  // for https URLs; "" is direct
  std::string noProxy;     // hosts, addresses and ranges reached directly
  std::string caFile;      // a PEM bundle trusted instead of the system's store
  std::string caDir;       // a folder of hashed certificates trusted instead
};

// Where the user's folders are, as the desktop conventions tell (HOME, XDG_CONFIG_HOME,
// XDG_DESKTOP_DIR); "" for each that is not set.
struct UserFolders {
  std::string home;
  std::string configHome;
  std::string desktopDir;
  std::string dataHome;  // XDG_DATA_HOME
};

// How long each kind of outgoing exchange may take in all: connecting, every redirect and the
// body. Tests shorten them.
struct TimeLimits {
  std::chrono::milliseconds page{15'000};    // a backlink page
  std::chrono::milliseconds robots{8'000};   // a site's robots.txt
  std::chrono::milliseconds search{12'000};  // the search results page
  std::chrono::milliseconds ping{5'000};     // one XML-RPC call
  // A desktop notification on Linux, from connecting to the session bus to the service's answer.
  std::chrono::milliseconds notification{2'000};
  // On Windows, how long the icon that carries a notification's balloon stays.
  std::chrono::milliseconds balloonShown{5'000};
};

struct Settings {
  int startPort = 8797;       // TARNWICK_PORT
  std::string dataDir;        // TARNWICK_DATA_DIR; "" lets `dataPath` choose
  bool noBrowser = false;     // TARNWICK_NO_BROWSER is exactly "1"
  bool simulatePing = false;  // TARNWICK_SIMULATE_PING is exactly "1"
  bool displaySet = true;     // DISPLAY or WAYLAND_DISPLAY names a display (X11 and Wayland)
  // DBUS_SESSION_BUS_ADDRESS, where desktop notifications go; "" means no session bus.
  std::string sessionBusAddress;
  NetworkSettings network;
  TimeLimits timeLimits;
  UserFolders userFolders;
  // The least time between two starts of requests to one host in a paced run
  // (TARNWICK_WATCH_HOST_GAP_MS); tests shorten it.
  std::chrono::milliseconds watchHostGap{1000};
  // From what size of the data file a change is saved in the journal beside it rather than by
  // rewriting the file (TARNWICK_JOURNAL_FROM_BYTES); tests lower it.
  uint64_t journalFromBytes = 8 << 20;

  // Outside services: fixed addresses in the program, loopback servers in tests.
  std::string searchURL = "https://www.bing.com/search";
  std::vector<pingService> pingServices = defaultPingServices();
};

// The value of one environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

Settings readSettings(const EnvironmentLookup& lookup);

// The first port of the search: the number when `value` is an optional sign and digits only
// and names a usable port (1 to 65535), else 8797.
int parseStartPort(const char* value);

// The gap between starts to one host: `value` when it is digits only and names 0 to 60000 ms,
// else 1000 ms.
std::chrono::milliseconds parseWatchHostGap(const char* value);

// The size from which the journal is used: `value` when it is digits only (at most 2^40),
// else 8 MiB.
uint64_t parseJournalFrom(const char* value);

}  // namespace tarnwick

#include "core/settings.h"

#include <string_view>

namespace tarnwick {

namespace {

constexpr int defaultPort = 8797;

// The first non-empty value among the names (the upper-case spelling first, by convention).
std::string firstSet(const EnvironmentLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = lookup(name);
    // An empty variable counts as unset: with HTTP_PROXY="" the value of http_proxy is used.
    if (value && *value) return value;
  }
  return "";
}

// Any other text, "true" and "01" included, leaves the switch off.
bool isExactlyOne(const char* value) { return value && std::string_view(value) == "1"; }

}  // namespace

int parseStartPort(const char* value) {
  if (!value || !*value) return defaultPort;
  std::string_view digits = value;
  bool negative = digits.front() == '-';
  // Only one sign is dropped; in "+-5" the second one fails the digit test.
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return defaultPort;
  long long port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return defaultPort;
    port = port * 10 + (c - '0');
    // Tested after each digit, so a long number stops before it can overflow; leading zeros are
    // harmless, "0080" being 80.
    if (port > 65535) return defaultPort;
  }
  // Port 0 would have the system pick any free port, which the page could not be told of.
  if (negative || port < 1) return defaultPort;
  return static_cast<int>(port);
}

std::chrono::milliseconds parseWatchHostGap(const char* value) {
  constexpr std::chrono::milliseconds usual{1000};
  constexpr long longest = 60000;
  if (!value || !*value) return usual;
  long millis = 0;
  for (const char* c = value; *c; ++c) {
    if (*c < '0' || *c > '9') return usual;
    millis = millis * 10 + (*c - '0');
    if (millis > longest) return usual;
  }
  return std::chrono::milliseconds(millis);
}

uint64_t parseJournalFrom(const char* value) {
  constexpr uint64_t usual = 8 << 20;
  constexpr uint64_t largest = uint64_t{1} << 40;
  if (!value || !*value) return usual;
  uint64_t bytes = 0;
  for (const char* c = value; *c; ++c) {
    if (*c < '0' || *c > '9') return usual;
    bytes = bytes * 10 + static_cast<uint64_t>(*c - '0');
    if (bytes > largest) return usual;
  }
  return bytes;
}

Settings readSettings(const EnvironmentLookup& lookup) {
  Settings settings;
  settings.startPort = parseStartPort(lookup("TARNWICK_PORT"));
  settings.dataDir = firstSet(lookup, {"TARNWICK_DATA_DIR"});
  settings.noBrowser = isExactlyOne(lookup("TARNWICK_NO_BROWSER"));
  settings.simulatePing = isExactlyOne(lookup("TARNWICK_SIMULATE_PING"));
  settings.displaySet = !firstSet(lookup, {"DISPLAY", "WAYLAND_DISPLAY"}).empty();
  settings.sessionBusAddress = firstSet(lookup, {"DBUS_SESSION_BUS_ADDRESS"});
  settings.network.httpProxy = firstSet(lookup, {"HTTP_PROXY", "http_proxy"});
  settings.network.httpsProxy = firstSet(lookup, {"HTTPS_PROXY", "https_proxy"});
  settings.network.noProxy = firstSet(lookup, {"NO_PROXY", "no_proxy"});
  settings.network.caFile = firstSet(lookup, {"SSL_CERT_FILE"});
  settings.network.caDir = firstSet(lookup, {"SSL_CERT_DIR"});
  settings.userFolders.home = firstSet(lookup, {"HOME"});
  settings.userFolders.configHome = firstSet(lookup, {"XDG_CONFIG_HOME"});
  settings.userFolders.desktopDir = firstSet(lookup, {"XDG_DESKTOP_DIR"});
  settings.userFolders.dataHome = firstSet(lookup, {"XDG_DATA_HOME"});
  settings.watchHostGap = parseWatchHostGap(lookup("TARNWICK_WATCH_HOST_GAP_MS"));
  settings.journalFromBytes = parseJournalFrom(lookup("TARNWICK_JOURNAL_FROM_BYTES"));
  return settings;
}

}  // namespace tarnwick

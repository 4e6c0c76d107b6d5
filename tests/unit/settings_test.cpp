/*
 * Turns environment variables into a Settings value and checks each rule on the way, with a map
 * standing in for the process environment, so no result depends on the machine's own variables.
 * settingsFrom hands readSettings a lookup over that map. The two number parsers are first called
 * directly with tables of accepted and refused texts, then through readSettings, which ties the
 * variable's name to its field. An unusable number gives the default, not an error.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarnwick {
namespace {

// An environment holding exactly `variables`.
Settings settingsFrom(const std::map<std::string, std::string>& variables) {
  // A missing name gives null and an empty value gives "", so readSettings can tell the two apart.
  // The pointers aim into the map's own strings, which outlive this call.
  return readSettings([&](const char* name) -> const char* {
    auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  });
}

// A value that is not a usable port, whatever the reason, starts the search at 8797.
TEST(StartPort, TakesOnlyUsablePortNumbers) {
  // Leading zeros stay decimal: "00080" is 80, not an octal number. 65535 is the last port taken
  // and 65536 the first refused; the twenty-digit text must be refused as well, not wrapped into
  // range.
  struct Case {
    const char* value;
    int want;
  } cases[] = {
      {"9000", 9000},   {"+9001", 9001}, {"1", 1},        {"65535", 65535},
      {"00080", 80},    {"0", 8797},     {"+0", 8797},    {"-0", 8797},
      {"-5", 8797},     {"-9000", 8797}, {"65536", 8797}, {"99999999999999999999", 8797},
      {"", 8797},       {"abc", 8797},   {"90a", 8797},   {" 9000", 8797},
      {"9000 ", 8797},  {"+", 8797},     {"-", 8797},     {"9.5", 8797},
      {"0x1f90", 8797}, {nullptr, 8797},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseStartPort(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
  // 9100 differs from the default, so a variable read under the wrong name would show here.
  EXPECT_EQ(settingsFrom({{"TARNWICK_PORT", "9100"}}).startPort, 9100);
  EXPECT_EQ(settingsFrom({}).startPort, 8797);
}

// Anything but a whole number of milliseconds from 0 to 60000 keeps the usual second.
TEST(WatchHostGap, TakesOnlyWholeMillisecondsUpToAMinute) {
  // Stricter than the port about signs: "+9001" is a port, but "+200" falls back to 1000. Zero is
  // a value of its own here, not a sign of bad input.
  struct Case {
    const char* value;
    long want;
  } cases[] = {
      {"200", 200},     {"0", 0},
      {"60000", 60000}, {"0050", 50},
      {"60001", 1000},  {"-1", 1000},
      {"+200", 1000},   {"", 1000},
      {" 200", 1000},   {"200 ", 1000},
      {"1.5", 1000},    {"200ms", 1000},
      {"1e3", 1000},    {"99999999999999999999", 1000},
      {nullptr, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseWatchHostGap(c.value).count(), c.want) << (c.value ? c.value : "(unset)");
  }
  EXPECT_EQ(settingsFrom({{"TARNWICK_WATCH_HOST_GAP_MS", "150"}}).watchHostGap.count(), 150);
  EXPECT_EQ(settingsFrom({}).watchHostGap.count(), 1000);
}

TEST(ReadSettings, SwitchesAreOnOnlyForExactlyOne) {
  for (const char* name : {"TARNWICK_NO_BROWSER", "TARNWICK_SIMULATE_PING"}) {
    for (const char* value : {"1", "true", "01", "", " 1", "yes"}) {
      Settings settings = settingsFrom({{name, value}});
      // Each round sets one variable and looks at the field that belongs to it. "01" and " 1" stay
      // off because the text itself is compared, not its number.
      bool on =
          std::string(name) == "TARNWICK_NO_BROWSER" ? settings.noBrowser : settings.simulatePing;
      EXPECT_EQ(on, std::string(value) == "1") << name << "=\"" << value << '"';
    }
  }
  Settings none = settingsFrom({});
  EXPECT_FALSE(none.noBrowser);
  EXPECT_FALSE(none.simulatePing);
  EXPECT_EQ(none.dataDir, "");
}

// Upper case wins over lower case, and an empty value counts as unset.
TEST(ReadSettings, ProxiesAndTrustStoreInEitherCase) {
  Settings lower = settingsFrom({{"http_proxy", "h:1"}, {"https_proxy", "s:2"}, {"no_proxy", "a"}});
  EXPECT_EQ(lower.network.httpProxy, "h:1");
  EXPECT_EQ(lower.network.httpsProxy, "s:2");
  EXPECT_EQ(lower.network.noProxy, "a");

  // HTTPS_PROXY is present but empty, so the lower-case "s:2" must come through, while the other
  // two pairs show upper case winning.
  Settings both = settingsFrom({{"HTTP_PROXY", "H:1"},
                                {"http_proxy", "h:1"},
                                {"HTTPS_PROXY", ""},
                                {"https_proxy", "s:2"},
                                {"NO_PROXY", "B"},
                                {"no_proxy", "b"},
                                {"SSL_CERT_FILE", "ca.pem"},
                                {"SSL_CERT_DIR", "certs"},
                                {"TARNWICK_DATA_DIR", "data"}});
  EXPECT_EQ(both.network.httpProxy, "H:1");
  EXPECT_EQ(both.network.httpsProxy, "s:2");
  EXPECT_EQ(both.network.noProxy, "B");
  EXPECT_EQ(both.network.caFile, "ca.pem");
  EXPECT_EQ(both.network.caDir, "certs");
  EXPECT_EQ(both.dataDir, "data");
}

// Passed on as it is, for GIO to read; an empty value means no bus, as unset does.
TEST(ReadSettings, SessionBusAddressAsGiven) {
  // The value has equals signs and a comma of its own, so it must arrive whole, not split at them.
  const char* address = "unix:abstract=tarnwick-test,guid=0123456789abcdef0123456789abcdef";
  EXPECT_EQ(settingsFrom({{"DBUS_SESSION_BUS_ADDRESS", address}}).sessionBusAddress, address);
  EXPECT_EQ(settingsFrom({{"DBUS_SESSION_BUS_ADDRESS", ""}}).sessionBusAddress, "");
  EXPECT_EQ(settingsFrom({}).sessionBusAddress, "");
}

}  // namespace
}  // namespace tarnwick

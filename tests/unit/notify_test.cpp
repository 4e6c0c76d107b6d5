// The desktop notification against a real session bus of the test's own: dbus-daemon and the
// recorder of tests/support, which answers as a desktop's notification service would.
#include "core/notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "notification_bus.h"

namespace tarnwick {
namespace {

using testing::NotificationBus;
using testing::NotificationService;
using Clock = std::chrono::steady_clock;

Settings settingsFor(const std::string& address) {
  Settings settings;
  settings.sessionBusAddress = address;
  return settings;
}

TEST(NotifyDesktop, TitleAndTextArriveExactly) {
  NotificationBus bus;
  Settings settings = settingsFor(bus.address);
  struct Case {
    std::string title, text, wantText;
  } cases[] = {
      {"Tarnwick", "2 lost, 0 gone, 1 restored in \"Guest posts\"",
       "2 lost, 0 gone, 1 restored in \"Guest posts\""},
      {"Tarnwick", "0 lost, 1 gone, 0 restored in \"Gästebuch — 日本語 🙂\"",
       "0 lost, 1 gone, 0 restored in \"Gästebuch — 日本語 🙂\""},
      {"Ünïcode title", "quotes ' \" and \\ <b>not markup</b>\nsecond line",
       "quotes ' \" and \\ <b>not markup</b>\nsecond line"},
      // Stray bytes of a leniently read name: D-Bus would refuse the whole message.
      {"Tarnwick", "1 lost in \"bad \xC3\x28 byte\"", "1 lost in \"bad \xEF\xBF\xBD( byte\""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_TRUE(notifyDesktop(settings, c.title, c.text, &error)) << c.text << ": " << error;
  }

  std::vector<nlohmann::json> got = bus.notifications();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]["summary"], cases[i].title);
    EXPECT_EQ(got[i]["body"], cases[i].wantText);
    EXPECT_EQ(got[i]["app"], "Tarnwick");
    EXPECT_EQ(got[i]["replacesId"], 0);
    EXPECT_EQ(got[i]["icon"], "");
    EXPECT_EQ(got[i]["actions"], nlohmann::json::array());
    EXPECT_EQ(got[i]["hints"], nlohmann::json::array());
    EXPECT_EQ(got[i]["timeout"], -1);
  }
}

// Each call has a connection of its own, so callers on several threads need nothing shared.
TEST(NotifyDesktop, CallsFromSeveralThreadsAllArrive) {
  NotificationBus bus;
  Settings settings = settingsFor(bus.address);
  std::vector<std::thread> callers;
  std::atomic<int> taken = 0;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (notifyDesktop(settings, "Tarnwick", std::to_string(t) + "." + std::to_string(i))) {
          ++taken;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(taken, 20);
  EXPECT_EQ(bus.notifications().size(), 20u);
}

// A bus on a Unix socket that falls silent: before any connection is set up (it leaves them
// waiting in its backlog), or once it has let the client in, when the client greets the bus and
// waits for its name.
enum class FallsSilent { BeforeAuthentication, AfterAuthentication };

struct MuteBus {
  int listener = -1;
  std::atomic<bool> ending = false;
  std::thread answering;

  MuteBus(const std::string& path, FallsSilent when) {
    listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
      throw std::runtime_error("no listening socket at " + path);
    }
    if (when == FallsSilent::AfterAuthentication) answering = std::thread([this] { letInOne(); });
  }
  ~MuteBus() {
    ending = true;
    if (answering.joinable()) answering.join();
    ::close(listener);
  }
  MuteBus(const MuteBus&) = delete;
  MuteBus& operator=(const MuteBus&) = delete;

  // The server's side of the D-Bus authentication lines, then nothing but reading.
  void letInOne() {
    int client = -1;
    std::string heard;
    bool begun = false;
    while (!ending) {
      pollfd ready{client < 0 ? listener : client, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      if (client < 0) {
        client = ::accept(listener, nullptr, nullptr);
        continue;
      }
      char buffer[512];
      ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      if (begun) continue;
      heard.append(buffer, static_cast<size_t>(got));
      for (size_t end; !begun && (end = heard.find("\r\n")) != std::string::npos;) {
        std::string line = heard.substr(0, end);
        heard.erase(0, end + 2);
        std::string answer;
        // The client asks for the mechanisms first (after its opening zero byte), then uses one.
        if (line.ends_with("AUTH")) {
          answer = "REJECTED EXTERNAL\r\n";
        } else if (line.find("AUTH EXTERNAL") != std::string::npos) {
          answer = "OK 0123456789abcdef0123456789abcdef\r\n";
        } else if (line == "NEGOTIATE_UNIX_FD") {
          answer = "AGREE_UNIX_FD\r\n";
        }
        begun = line == "BEGIN";
        if (!answer.empty()) (void)!::write(client, answer.data(), answer.size());
      }
    }
    if (client >= 0) ::close(client);
  }
};

// Whatever stands in the way, the answer is false, with a reason, within the time limit (and
// some leeway for a loaded machine), and the caller goes on.
TEST(NotifyDesktop, FailsWithinItsTimeWhateverStandsInTheWay) {
  using Prepare = std::function<std::string(NotificationBus&, std::optional<MuteBus>&)>;
  struct Case {
    const char* name;
    NotificationService service;
    Prepare prepare;  // answers the address to use
    const char* wantInError;
  } cases[] = {
      {"no bus address", NotificationService::Absent,
       [](NotificationBus&, auto&) { return std::string(); }, "no session bus"},
      {"no bus at the address", NotificationService::Absent,
       [](NotificationBus& bus, auto&) { return "unix:path=" + bus.dir.file("nothing-here"); },
       "No such file"},
      {"not an address", NotificationService::Absent,
       [](NotificationBus&, auto&) { return std::string("no-such-transport:x=1"); },
       "no-such-transport"},
      {"a bus without the service", NotificationService::Absent,
       [](NotificationBus& bus, auto&) { return bus.address; }, "org.freedesktop.Notifications"},
      {"a service that stopped answering", NotificationService::Running,
       [](NotificationBus& bus, auto&) {
         ::kill(bus.recorder->pid, SIGSTOP);
         return bus.address;
       },
       "no answer from the session bus within 700 ms"},
      {"a bus that never lets the client in", NotificationService::Absent,
       [](NotificationBus& bus, std::optional<MuteBus>& mute) {
         mute.emplace(bus.dir.file("mute"), FallsSilent::BeforeAuthentication);
         return "unix:path=" + bus.dir.file("mute");
       },
       "no answer from the session bus within 700 ms"},
      {"a bus that never answers the greeting", NotificationService::Absent,
       [](NotificationBus& bus, std::optional<MuteBus>& mute) {
         mute.emplace(bus.dir.file("mute"), FallsSilent::AfterAuthentication);
         return "unix:path=" + bus.dir.file("mute");
       },
       "no answer from the session bus within 700 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationBus bus(c.service);
    std::optional<MuteBus> mute;
    Settings settings = settingsFor(c.prepare(bus, mute));
    settings.timeLimits.notification = std::chrono::milliseconds(700);

    std::string error;
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(
        notifyDesktop(settings, "Tarnwick", "1 lost, 0 gone, 0 restored in \"x\"", &error));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(700 + 1'500));
    EXPECT_NE(error.find(c.wantInError), std::string::npos) << error;
    if (c.service == NotificationService::Running) {
      EXPECT_TRUE(bus.notifications().empty());
    }
  }
}

// The service or the bus going away between two notifications fails the second one only.
TEST(NotifyDesktop, ServiceOrBusKilledBetweenCallsFailsTheNextCall) {
  for (bool killBus : {false, true}) {
    SCOPED_TRACE(killBus ? "bus killed" : "service killed");
    NotificationBus bus;
    Settings settings = settingsFor(bus.address);
    ASSERT_TRUE(notifyDesktop(settings, "Tarnwick", "first"));
    bus.recorder.reset();
    if (killBus) bus.daemon.reset();

    Clock::time_point start = Clock::now();
    EXPECT_FALSE(notifyDesktop(settings, "Tarnwick", "second"));
    EXPECT_LT(Clock::now() - start, settings.timeLimits.notification + std::chrono::seconds(1));
    ASSERT_EQ(bus.notifications().size(), 1u);
    EXPECT_EQ(bus.notifications()[0]["body"], "first");
  }
}

}  // namespace
}  // namespace tarnwick

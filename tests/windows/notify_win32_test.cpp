// Built for Windows only: the desktop notification's balloon, run under Wine by
// scripts/test-windows. Wine's notification area takes the icon and the balloon (both calls
// answer TRUE, and the icon shows in Wine's tray), but no balloon could be seen on its screen, so
// these check only what the call itself does: it answers after the balloon's time, cuts long
// texts safely and leaves no window behind. Wine is slow here: about 2 s to take an icon away,
// and up to 10 s for a first window while its desktop starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/notify.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

Settings shortBalloon() {
  Settings settings;
  settings.timeLimits.balloonShown = std::chrono::milliseconds(300);
  return settings;
}

bool notificationWindowLeft() {
  return ::FindWindowExW(HWND_MESSAGE, nullptr, L"TarnwickNotification", nullptr) != nullptr;
}

TEST(NotifyDesktop, BalloonIsShownForItsTimeAndTakenAway) {
  // Texts longer than the balloon's fields (63 and 255 UTF-16 units), with a character of two
  // units right where they are cut.
  std::string longTitle = std::string(62, 'T') + "\xF0\x9F\x99\x82" + "rest";
  std::string longText =
      "1 lost, 0 gone, 0 restored in \"" + std::string(223, 'g') + "\xF0\x9F\x99\x82" + "\"";
  struct Case {
    std::string title, text;
  } cases[] = {
      {"Tarnwick", "2 lost, 0 gone, 1 restored in \"Gästebuch — 日本語\""},
      {longTitle, longText},
  };
  Settings settings = shortBalloon();
  for (const Case& c : cases) {
    std::string error;
    Clock::time_point start = Clock::now();
    bool shown = notifyDesktop(settings, c.title, c.text, &error);
    auto took = Clock::now() - start;
    EXPECT_TRUE(shown) << error;
    EXPECT_GE(took, settings.timeLimits.balloonShown);
    EXPECT_LT(took, settings.timeLimits.balloonShown + std::chrono::seconds(20));
    EXPECT_FALSE(notificationWindowLeft());
  }
}

// Each call makes a window of its own; the class is shared and registered once.
TEST(NotifyDesktop, BalloonsFromSeveralThreadsAtOnce) {
  Settings settings = shortBalloon();
  std::vector<std::thread> callers;
  std::vector<char> shown(4, 0);
  for (size_t i = 0; i < shown.size(); ++i) {
    callers.emplace_back([&, i] { shown[i] = notifyDesktop(settings, "Tarnwick", "at once"); });
  }
  for (auto& caller : callers) caller.join();
  for (char one : shown) EXPECT_TRUE(one);
  EXPECT_FALSE(notificationWindowLeft());
}

}  // namespace
}  // namespace tarnwick

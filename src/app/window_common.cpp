// What the Linux and Windows window hosts share: whether there is a window to bring to the
// front, the module's callbacks, and the once-only mark of the desktop shortcut.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/window_host.h"
#include "core/app_log.h"
#include "store/store.h"

namespace tarnwick {

namespace {

enum class WindowPresence { Starting, Shown, None };

std::mutex presenceMu;
std::condition_variable presenceChanged;
WindowPresence presence = WindowPresence::Starting;
void (*raiseShownWindow)() = nullptr;  // the module's, while Shown

// A request to raise the window may come while the window is still being made; it waits
// this long for the outcome.
const auto windowDecisionLimit = std::chrono::seconds(10);

void setPresence(WindowPresence now, void (*raise)()) {
  std::lock_guard lock(presenceMu);
  presence = now;
  raiseShownWindow = raise;
  presenceChanged.notify_all();
}

}  // namespace

void logFromWindow(void* context, const char* line) {
  logApp(*static_cast<WindowRunContext*>(context)->app, line);
}

void windowShown(void* context) {
  setPresence(WindowPresence::Shown, static_cast<WindowRunContext*>(context)->raise);
}

void windowGone() { setPresence(WindowPresence::None, nullptr); }

bool bringWindowToFront() {
  void (*raise)() = nullptr;
  {
    std::unique_lock lock(presenceMu);
    presenceChanged.wait_for(lock, windowDecisionLimit,
                             [] { return presence != WindowPresence::Starting; });
    if (presence != WindowPresence::Shown) return false;
    raise = raiseShownWindow;
  }
  raise();
  return true;
}

bool markShortcutAttempt(App& app) {
  uint64_t marked = 0;
  {
    std::lock_guard lock(app.mu);
    if (app.state.ShortcutCreated) return false;
    app.state.ShortcutCreated = true;
    marked = saveLocked(app);
  }
  waitSaved(app, marked);
  return true;
}

}  // namespace tarnwick

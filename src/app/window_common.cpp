// What the Linux and Windows window hosts share: the start-up of the window and its browser
// fallback, whether there is a window to bring to the front, the module's callbacks, and the
// once-only desktop shortcut. What differs lives in each host (app/window_platform.h).
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/window_host.h"
#include "app/window_platform.h"
#include "core/app_log.h"
#include "core/os.h"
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

void maybeCreateDesktopShortcut(App& app) {
  if (!markShortcutAttempt(app)) return;

  std::string error;
  std::string exePath = executablePath(&error);
  if (exePath.empty()) {
    logApp(app, "Shortcut: could not find own exe path: " + error);
    return;
  }
  platform::createDesktopShortcut(app, exePath);
}

// --- Start-up

void fallbackToBrowser(const App& app, const WindowModule& window, const std::string& pageAddress) {
  logApp(app, "Falling back to the default browser at " + pageAddress);
  openBrowser(app.settings, pageAddress);
  messageBox(window, appTitle, fallbackMessage(pageAddress));
  platform::waitForever();
}

void runApp(App& app, const std::string& pageAddress) {
  platform::prepareWindowThread();
  maybeCreateDesktopShortcut(app);

  std::string webviewFolder = webviewDataFolder(app);
  std::string error;
  if (!makeFolders(webviewFolder, error)) {
    // Names the build's web view: WebKitGTK on Linux, WebView2 on Windows.
    logApp(app,
           std::string("Could not create ") + platform::webViewName + " data folder: " + error);
  }

  if (std::optional<std::string> why = platform::noWindowLine(app)) {
    logApp(app, *why);
    windowGone();
    fallbackToBrowser(app, WindowModule{}, pageAddress);
  }
  WindowModule window = platform::windowModule();
  WindowRunContext context{&app, window.host.raise};
  TarnwickWindowRun run{pageAddress.c_str(), webviewFolder.c_str(), &context, logFromWindow,
                        windowShown};
  bool started = platform::runWindow(app, window, run);
  windowGone();
  if (!started) fallbackToBrowser(app, window, pageAddress);
}

void fatalStartup(App& app, const std::string& message) {
  logApp(app, "STARTUP ERROR: " + message);
  messageBox(platform::windowModule(), appTitle, message);
}

}  // namespace tarnwick

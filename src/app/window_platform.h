// What the window's start-up, written once in window_common.cpp, asks of each build's host
// (window_gtk/host_gtk.cpp on Linux, window_win32/host_win32.cpp on Windows). Internal to the
// window's files; the rest of the program uses app/window_host.h.
#pragma once

#include <optional>
#include <string>

#include "app/window.h"
#include "app/window_host.h"
#include "core/app.h"

namespace tarnwick::platform {

// The web view's name in log lines: "WebKitGTK" on Linux, "WebView2" on Windows.
extern const char* const webViewName;

// Readies the main thread for the window and the browser call, before anything else of
// `runApp`.
void prepareWindowThread();

// The line for app.log when no window can be made without trying one; nothing when one may
// be tried.
std::optional<std::string> noWindowLine(const App& app);

// This build's window: the module loaded from beside the executable on Linux, the host linked
// into the executable on Windows.
WindowModule windowModule();

// Runs the window for `run` and returns true once the user has closed it; false, with the
// reason logged, when no window could be made.
bool runWindow(const App& app, const WindowModule& window, const TarnwickWindowRun& run);

// Writes the desktop shortcut to `exePath`, logging "Shortcut: ..." lines on failure.
void createDesktopShortcut(App& app, const std::string& exePath);

// Blocks the calling thread for good.
[[noreturn]] void waitForever();

}  // namespace tarnwick::platform

// The window as the program sees it: the window started or the browser fallback, message boxes
// (on stderr when there is no module or no display), the web view's folder and the one-time
// desktop shortcut. No GUI library is called here; GTK and WebKit live in the module alone
// (window_gtk/window_gtk.cpp), behind app/window.h.
//
// Each section says in which build its declarations exist and where they are written: once in
// window_common.cpp for both, or in each build's host (window_gtk/host_gtk.cpp and
// window_gtk/launcher_gtk.cpp on Linux, window_win32/host_win32.cpp on Windows).
//
// Threads: everything here runs on the main thread, except `bringWindowToFront`, and the
// launcher step takes `mu` for the `ShortcutCreated` flag like any other state change.
#pragma once

#include <string>
#include <string_view>

#include "app/window.h"
#include "core/app.h"

namespace tarnwick {

inline constexpr const char* appTitle = "Tarnwick by Velmora";

// The window host's table of functions once loaded, or why it could not be loaded. Both builds.
struct WindowModule {
  TarnwickWindowHost host{};  // all null unless loaded
  std::string failure;        // the loader's own words when not loaded
  bool loaded() const { return host.run && host.messageBox && host.raise; }
};

// --- Start-up. Both builds, written once (window_common.cpp).

// Shows the page in the program's window and returns when the user has closed it. When no
// window can be made (the module among the reasons), opens the page in the browser and never
// returns.
void runApp(App& app, const std::string& pageAddress);

// Logs "STARTUP ERROR: <message>" and shows the message; returns once it was dismissed.
void fatalStartup(App& app, const std::string& message);

// --- Whether there is a window. Both builds, written once (window_common.cpp).

// What the module's callbacks reach during `run`.
struct WindowRunContext {
  const App* app;
  void (*raise)();  // the module's
};

// The callbacks handed to the module's `run`; `context` is a `WindowRunContext`.
void logFromWindow(void* context, const char* line);
void windowShown(void* context);

// The window is closed or was never made: `bringWindowToFront` answers false from now on.
void windowGone();

// Brings the window to the front, from any thread: the raising itself happens on the main
// thread. While the window is still being made, waits (a few seconds at most) to know whether
// there will be one. False when there is no window: the page is in the browser.
bool bringWindowToFront();

// Once per data file: sets `ShortcutCreated` and returns once it is saved, so that a failed
// attempt to make the shortcut is never repeated. False when it was tried before.
bool markShortcutAttempt(App& app);

// Once per data file: marks the attempt (`markShortcutAttempt`), then makes the desktop
// shortcut to the executable: "Tarnwick.desktop" in the desktop folder on Linux, "Tarnwick.lnk"
// through PowerShell on Windows. Failures are logged as "Shortcut: ..." lines.
void maybeCreateDesktopShortcut(App& app);

// Logs the fallback, opens the browser, explains it in a message box, then blocks the calling
// thread for good while the server goes on serving.
[[noreturn]] void fallbackToBrowser(const App& app, const WindowModule& window,
                                    const std::string& pageAddress);

// --- Both builds, written in each build's host.

// A modal dialog with one OK button and the information icon, from `window`; returns when it
// was dismissed. On Linux, without the module or a display, the title and text go to stderr
// instead. A NUL in either shows nothing.
void messageBox(const WindowModule& window, const std::string& title, const std::string& text);

// Opens `url` with the system's handler (`xdg-open` on Linux, ShellExecuteW on Windows)
// without waiting for it; a failure to start is ignored. Does nothing when `settings.noBrowser`
// is set.
void openBrowser(const Settings& settings, const std::string& url);

// The text of the message box that explains the browser fallback. Each build names its own
// parts: WebKitGTK, the system monitor and the process on Linux; WebView2, Task Manager and
// the .exe on Windows.
std::string fallbackMessage(const std::string& pageAddress);

// TarnwickData/webview next to the data file: the web view's cache, cookies and local storage.
std::string webviewDataFolder(const App& app);

// --- Linux only: the window module (window_gtk/host_gtk.cpp) and its icon.

// Loads the module at `path` (RTLD_NOW | RTLD_LOCAL) and asks its entry point for the table.
// A loaded module stays loaded for the life of the process.
WindowModule loadWindowModule(const std::string& path);

// "tarnwick-window.so" in the executable's own folder, or in an installed copy's library folder
// (`installedLibraryFolder`): never searched for on the library path.
std::string windowModulePath();

// The application icon, 256 pixels square, as PNG bytes (embedded by the build; the Windows
// program has its icon among its resources).
std::string_view appIconPng256();

// --- Linux only: the desktop launcher (window_gtk/launcher_gtk.cpp).

// The user's desktop folder: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config), else XDG_DESKTOP_DIR itself, else ~/Desktop; the home folder is $HOME or the
// account's.
std::string desktopFolder(const UserFolders& folders);

// A freedesktop launcher that starts `exePath` in its own folder, named "Tarnwick" and
// described as "Tarnwick by Velmora". `iconPath` may be empty (no icon line).
std::string desktopEntryText(const std::string& exePath, const std::string& iconPath);

// One Exec argument: quoted so that any character survives the launcher's own quoting and
// field codes, then escaped as a desktop entry string value.
std::string desktopExecArgument(const std::string& argument);

// A desktop entry string value: backslash, line feed, tab and carriage return escaped, and a
// leading space kept.
std::string desktopStringValue(const std::string& text);

}  // namespace tarnwick

// The pieces of the Linux window host behind shell/window.h: message boxes, the browser
// fallback, the window icon and the one-time desktop launcher. GTK and WebKit stay inside
// window_gtk.cpp; the launcher (window_launcher.cpp) writes files only.
//
// Threads: everything here runs on the main thread, except that the launcher step takes `mu`
// for the `ShortcutCreated` flag like any other state change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace tarnwick {

inline constexpr const char* appTitle = "Tarnwick by Velmora";

// A modal dialog with one OK button and the information icon; returns when it was dismissed.
// Without a display the title and text go to stderr instead. A NUL in either shows nothing.
void messageBox(const std::string& title, const std::string& text);

// Starts `xdg-open url` without waiting for it; a failure to start is ignored. Does nothing
// when TARNWICK_NO_BROWSER is exactly "1".
void openBrowser(const std::string& url);

// The text of the message box that explains the browser fallback.
std::string fallbackMessage(const std::string& pageAddress);

// Logs the fallback, opens the browser, explains it in a message box, then blocks the calling
// thread for good while the server goes on serving.
[[noreturn]] void fallbackToBrowser(const App& app, const std::string& pageAddress);

// TarnwickData/webview next to the data file: WebKit's cache, cookies and local storage.
std::string webviewDataFolder(const App& app);

// Creates `folder` and its missing parents with permission bits 0755. On failure returns
// false with the system's error text in `error`.
bool makeFolders(const std::string& folder, std::string& error);

// --- The application icon, embedded in the binary.

struct AppIconImage {
  int size;              // width and height in pixels
  std::string_view png;  // the PNG file's bytes
};
// The icon in 16, 24, 32, 48, 64, 128 and 256 pixels, smallest first.
std::vector<AppIconImage> appIconImages();

// --- The desktop launcher.

// Once per data file: sets `ShortcutCreated` and saves it before the attempt, so a failed
// attempt is never repeated, then writes "Tarnwick.desktop" into the desktop folder. Failures
// are logged as "Shortcut: ..." lines.
void maybeCreateDesktopShortcut(App& app);

// The user's desktop folder: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config), else from the environment, else ~/Desktop.
std::string desktopFolder();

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

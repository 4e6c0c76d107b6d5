// The desktop window host: the window that shows the page, message boxes, the one-time
// desktop launcher and the browser fallback. Everything here runs on the main thread, except
// `bringWindowToFront`.
#pragma once

#include <string>

#include "core/app.h"

namespace tarnwick {

// Shows the page in the program's window and returns when the user has closed it. When no
// window can be made, opens the page in the browser and never returns.
void runApp(App& app, const std::string& pageAddress);

// Logs "STARTUP ERROR: <message>" and shows the message; returns once it was dismissed.
void fatalStartup(App& app, const std::string& message);

// Brings the window to the front, from any thread: the raising itself happens on the main
// thread. While the window is still being made, waits (a few seconds at most) to know whether
// there will be one. False when there is no window: the page is in the browser.
bool bringWindowToFront();

}  // namespace tarnwick

// A desktop notification: one short message with a title, shown by the desktop outside the
// program's window. Linux asks the session bus's notification service (notify_gio.cpp, over
// GIO's D-Bus API, which is no GUI library); Windows shows a balloon of a notification-area
// icon (notify_win32.cpp).
#pragma once

#include <string>

#include "core/settings.h"

namespace tarnwick {

// Shows `title` and `text` (UTF-8) as one desktop notification. True when the desktop took it;
// false, and nothing else changes, when it could not: on Linux no session bus address in
// `settings`, no bus there, no notification service on it, or no answer within
// `settings.timeLimits.notification` (the whole exchange, connecting included); `error`, when
// given, then says why, for a log line. Never throws. Safe to call from any thread at once.
//
// On Windows the call keeps the balloon's icon for `settings.timeLimits.balloonShown` and
// returns when it has removed it again: the balloon goes with its icon, and a process that ends
// right after the call would take both away before anyone could read it.
bool notifyDesktop(const Settings& settings, const std::string& title, const std::string& text,
                   std::string* error = nullptr);

}  // namespace tarnwick

// app.log next to the data file: what the user cannot see otherwise (start-up errors, window
// problems, every submission). Append-only; writing a line never fails the caller.
#pragma once

#include <string>

#include "core/app.h"

namespace tarnwick {

// "app.log" in the data file's folder, or in the working folder when it has none.
std::string appLogPath(const App& app);

// Appends "<YYYY-MM-DD HH:MM:SS>  <message>\n" in one write; the file is opened and closed
// per line, and every failure is silent. Safe from any thread without a lock.
void logApp(const App& app, const std::string& message);

}  // namespace tarnwick

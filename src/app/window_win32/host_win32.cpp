// Built for Windows only: the program's side of the window. The window host (webview2.cpp) is
// linked in, so the program is one executable; when it cannot make a window, the page opens in the
// browser with the message that explains it. Message boxes, the browser and the desktop
// shortcut are here too.
//
// Threads: everything runs on the main thread, an apartment of COM's single-threaded kind,
// except `bringWindowToFront`, which only hands the raising to the window's thread.
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <exception>
#include <mutex>

#include "app/window_host.h"
#include "app/window_platform.h"
#include "core/app_log.h"
#include "core/os.h"
#include "core/win32_text.h"

extern "C" int TARNWICK_WINDOW_ENTRY_NAME(TarnwickWindowHost* host);

namespace tarnwick {

namespace {

void initComOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); });
}

WindowModule linkedWindow() {
  WindowModule module;
  TarnwickWindowHost host{};
  if (TARNWICK_WINDOW_ENTRY_NAME(&host) && host.run && host.messageBox && host.raise) {
    module.host = host;
  } else {
    module.failure = "the window host refused to start";
  }
  return module;
}

// One argument of a Windows command line, quoted as CommandLineToArgvW reads it back.
std::wstring quotedArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::string doubledSingleQuotes(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Runs a program with a hidden window and waits for it, a minute at most (a shell that never
// ends must not hold up the window); "" when it ended with status 0.
std::string runHidden(const std::wstring& commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  std::wstring line = commandLine;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
    return systemErrorText(::GetLastError());
  }
  if (::WaitForSingleObject(process.hProcess, 60 * 1000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return "no answer within a minute";
  }
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return status == 0 ? "" : "exit status " + std::to_string(status);
}

}  // namespace

// --- Folders

std::string webviewDataFolder(const App& app) {
  std::string folder = dataFolder(app);
  std::string base = folder.empty() ? "TarnwickData" : folder + "\\TarnwickData";
  return base + "\\webview";
}

// --- Message boxes and the browser

void messageBox(const WindowModule& window, const std::string& title, const std::string& text) {
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return;
  if (window.loaded()) window.host.messageBox(title.c_str(), text.c_str());
}

void openBrowser(const Settings& settings, const std::string& url) {
  if (settings.noBrowser) return;
  initComOnce();
  // The system's handler for the address; a failure is ignored, as the message shows it.
  ::ShellExecuteW(nullptr, L"open", wideFromUTF8(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::string fallbackMessage(const std::string& pageAddress) {
  return "The built-in app window could not be started on this PC.\r\n\r\nThis usually means the "
         "free Microsoft Edge WebView2 component is missing. No problem - the tool has been "
         "opened in your web browser instead, at:\r\n" +
         pageAddress +
         "\r\n\r\nThe app keeps running in the background. To close it completely, end "
         "\"Tarnwick by Velmora.exe\" from Task Manager (Ctrl+Shift+Esc).";
}

// --- What the shared start-up asks of this build (app/window_platform.h)

const char* const platform::webViewName = "WebView2";

void platform::prepareWindowThread() { initComOnce(); }

// The host always tries: whether the WebView2 runtime is there shows when the window is made.
std::optional<std::string> platform::noWindowLine(const App&) { return std::nullopt; }

WindowModule platform::windowModule() { return linkedWindow(); }

bool platform::runWindow(const App& app, const WindowModule& window, const TarnwickWindowRun& run) {
  bool started = false;
  try {
    if (window.loaded()) started = window.host.run(&run) != 0;
    if (!started) {
      logApp(app,
             "WebView2 window creation failed (NewWithOptions returned nil) - the WebView2 "
             "component may be missing on this PC.");
    }
  } catch (const std::exception& failure) {
    logApp(app, std::string("WebView2 window failed (panic): ") + failure.what());
  }
  return started;
}

void platform::waitForever() {
  for (;;) ::Sleep(INFINITE);
}

// --- The desktop shortcut

void platform::createDesktopShortcut(App& app, const std::string& exePath) {
  std::string command =
      "$ws = New-Object -ComObject WScript.Shell; $desktop = "
      "[Environment]::GetFolderPath('Desktop'); $s = $ws.CreateShortcut((Join-Path $desktop "
      "'Tarnwick.lnk')); $s.TargetPath = '" +
      doubledSingleQuotes(exePath) + "'; $s.WorkingDirectory = '" +
      doubledSingleQuotes(executableFolder()) +
      "'; $s.Description = 'Tarnwick by Velmora'; $s.Save()";
  std::wstring line = L"powershell -NoProfile -WindowStyle Hidden -Command " +
                      quotedArgument(wideFromUTF8(command));
  std::string failure = runHidden(line);
  if (!failure.empty()) logApp(app, "Shortcut: PowerShell failed: " + failure);
}

}  // namespace tarnwick

// Built on Linux only, into the program (not the module): the program's side of the window. It
// loads the window module when the window is due, and does without it (browser, stderr) when
// the module or one of its libraries is missing. Links no GUI library.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/window_host.h"
#include "app/window_platform.h"
#include "core/app_log.h"
#include "core/os.h"

extern char** environ;

namespace tarnwick {

namespace {

const char* const moduleFileName = "tarnwick-window.so";
const char* const noDisplayLine =
    "WebKitGTK window creation failed (neither DISPLAY nor WAYLAND_DISPLAY is set) - no "
    "graphical display may be available on this PC.";

// Some GPU drivers show an empty web view with WebKit's DMA-BUF renderer; the user's own
// choice, when given, stands. Decided while the process is still single-threaded (static
// initialisation, before main), because changing the environment while the server's threads
// read it is not safe. Remembered so that the setting is not handed on to the user's browser.
const bool setDmabufDefault = [] {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return false;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

std::string dlerrorText() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

// The environment handed to the browser: this process's, less what it set for its own web view.
std::vector<char*> browserEnvironment() {
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (setDmabufDefault && std::strncmp(*entry, "WEBKIT_DISABLE_DMABUF_RENDERER=", 31) == 0) {
      continue;
    }
    environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  return environment;
}

std::string executableName() {
  std::string path = executablePath();
  if (path.empty()) return "tarnwick";
  return std::filesystem::path(path).filename().string();
}

}  // namespace

WindowModule loadWindowModule(const std::string& path) {
  WindowModule module;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    module.failure = dlerrorText();
    return module;
  }
  // Never closed: GTK and WebKit cannot be unloaded from a process that has used them.
  auto entry = reinterpret_cast<TarnwickWindowEntry>(dlsym(handle, TARNWICK_WINDOW_ENTRY));
  if (!entry) {
    module.failure = dlerrorText();
    return module;
  }
  TarnwickWindowHost host{};
  if (!entry(&host) || !host.run || !host.messageBox || !host.raise) {
    module.failure = path + ": the module's entry point refused to start";
    return module;
  }
  module.host = host;
  return module;
}

std::string windowModulePath() {
  std::string exe = executablePath();
  if (exe.empty()) return moduleFileName;  // a relative name: never found
  std::filesystem::path folder = std::filesystem::path(exe).parent_path();
  std::string installed = installedLibraryFolder(folder.string());
  return ((installed.empty() ? folder : std::filesystem::path(installed)) / moduleFileName)
      .string();
}

void messageBox(const WindowModule& window, const std::string& title, const std::string& text) {
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return;
  if (window.loaded() && window.host.messageBox(title.c_str(), text.c_str())) return;
  std::fprintf(stderr, "%s\n\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

void openBrowser(const Settings& settings, const std::string& url) {
  if (settings.noBrowser) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the standard streams are handed on: not the data folder's lock, nor a socket.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  std::vector<char*> environment = browserEnvironment();
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char**>(argv),
                            environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // Not waited for, but reaped when it ends so that it never lingers as a zombie.
  if (!failed) std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

std::string fallbackMessage(const std::string& pageAddress) {
  std::string pid = std::to_string(::getpid());
  return "The built-in app window could not be started on this PC.\n\nThis usually means that "
         "no graphical display is available or that the WebKitGTK component is missing. No "
         "problem - the tool has been opened in your web browser instead, at:\n" +
         pageAddress +
         "\n\n"
         "The app keeps running in the background. To close it completely, end \"" +
         executableName() + "\" from your system monitor (process " + pid + ", or run: kill " +
         pid + ").";
}

// --- What the shared start-up asks of this build (app/window_platform.h)

const char* const platform::webViewName = "WebKitGTK";

// GTK is set up by the module, on the thread that runs it.
void platform::prepareWindowThread() {}

// Without a display no window can be made, and loading the module would only cost the start a
// few hundred milliseconds and the process some 40 MB for libraries it cannot use.
std::optional<std::string> platform::noWindowLine(const App& app) {
  if (app.settings.displaySet) return std::nullopt;
  return noDisplayLine;
}

WindowModule platform::windowModule() { return loadWindowModule(windowModulePath()); }

// A module that loaded but made no window has logged why through `run.log`.
bool platform::runWindow(const App& app, const WindowModule& window, const TarnwickWindowRun& run) {
  if (!window.loaded()) {
    logApp(app, "WebKitGTK window module could not be loaded: " + window.failure);
    return false;
  }
  return window.host.run(&run) != 0;
}

void platform::waitForever() {
  for (;;) ::pause();
}

}  // namespace tarnwick

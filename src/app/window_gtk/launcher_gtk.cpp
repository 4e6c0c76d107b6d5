// Built on Linux only, into the program (not the module): the desktop launcher and the folders
// of the window host. Plain files only: nothing here needs a display.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/window_host.h"
#include "app/window_platform.h"
#include "core/app_log.h"
#include "core/os.h"

namespace tarnwick {

namespace {

const char* const launcherFileName = "Tarnwick.desktop";
const char* const launcherIconName = "tarnwick.png";

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The value of XDG_DESKTOP_DIR in one line of user-dirs.dirs, which holds either
// "$HOME/relative" or "/absolute" in double quotes, with backslash escapes; "" when the line
// sets something else or does not follow that form.
std::string desktopDirFromLine(std::string_view line, const std::string& home) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos) return "";
  line.remove_prefix(i);
  const std::string_view key = "XDG_DESKTOP_DIR";
  if (line.substr(0, key.size()) != key) return "";
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != '=') return "";
  line.remove_prefix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != '"') return "";
  line.remove_prefix(1);

  std::string value;
  if (line.substr(0, 5) == "$HOME") {
    line.remove_prefix(5);
    value = home;
    if (!line.empty() && line.front() != '/' && line.front() != '"') return "";
  } else if (line.empty() || line.front() != '/') {
    return "";
  }
  for (size_t at = 0; at < line.size(); ++at) {
    char c = line[at];
    if (c == '"') return value.empty() ? "" : value;
    if (c == '\\' && at + 1 < line.size()) c = line[++at];
    value += c;
  }
  return "";  // no closing quote
}

std::string desktopDirFromUserDirs(const std::string& home, const std::string& configHome) {
  std::string config = configHome.starts_with('/') ? configHome : joinPath(home, ".config");
  std::ifstream in(joinPath(config, "user-dirs.dirs"));
  std::string line;
  std::string found;
  // Like the shell that sources this file, the last assignment wins.
  while (std::getline(in, line)) {
    std::string value = desktopDirFromLine(line, home);
    if (!value.empty()) found = value;
  }
  return found;
}

// Replaces the file whole; on failure `error` reads "<path>: <system reason>".
bool replaceFile(const std::string& path, const std::string& bytes, int mode, std::string& error) {
  std::optional<FileFailure> failed = replaceFileDurably(path, bytes, mode);
  if (failed) error = path + ": " + failed->reason;
  return !failed;
}

std::string absoluteFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::path absolute =
      std::filesystem::absolute(folder.empty() ? "." : folder, ignored);
  return absolute.lexically_normal().string();
}

}  // namespace

std::string webviewDataFolder(const App& app) {
  return joinPath(joinPath(dataFolder(app), "TarnwickData"), "webview");
}

std::string desktopFolder(const UserFolders& folders) {
  std::string home = homeFolder(folders.home);
  std::string fromFile = desktopDirFromUserDirs(home, folders.configHome);
  if (!fromFile.empty()) return fromFile;
  if (folders.desktopDir.starts_with('/')) return folders.desktopDir;
  return joinPath(home, "Desktop");
}

std::string desktopStringValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && i == 0) {
      out += "\\s";  // a leading space would otherwise be taken as padding after '='
    } else {
      out += c;
    }
  }
  return out;
}

std::string desktopExecArgument(const std::string& argument) {
  // Quoted whole, with the four characters that stay special inside double quotes escaped,
  // and every percent sign doubled so that no part of a path is read as a field code. The
  // string value escaping comes last: launchers undo it before they split the arguments.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return desktopStringValue(quoted);
}

std::string desktopEntryText(const std::string& exePath, const std::string& iconPath) {
  std::string folder = std::filesystem::path(exePath).parent_path().string();
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Tarnwick\n"
      "Comment=Tarnwick by Velmora\n";
  // GLib looks for the program of an Exec line before it expands "%%", so it would reject a
  // program path with a percent sign in it; a shell started by its fixed path runs such a
  // path as its first argument, where "%%" is expanded as usual.
  std::string exec = desktopExecArgument(exePath);
  if (exePath.find('%') != std::string::npos) {
    exec = "/bin/sh -c " + desktopExecArgument("exec \"$1\"") + " tarnwick " + exec;
  }
  text += "Exec=" + exec + "\n";
  text += "Path=" + desktopStringValue(folder.empty() ? "/" : folder) + "\n";
  if (!iconPath.empty()) text += "Icon=" + desktopStringValue(iconPath) + "\n";
  text +=
      "Terminal=false\n"
      "StartupWMClass=Tarnwick\n";
  return text;
}

void platform::createDesktopShortcut(App& app, const std::string& exePath) {
  // The launcher names its icon by path, so the icon lives with the program's other data.
  std::string iconFolder = joinPath(absoluteFolder(dataFolder(app)), "TarnwickData");
  std::string iconPath = joinPath(iconFolder, launcherIconName);
  std::string error;
  if (!makeFolders(iconFolder, error) ||
      !replaceFile(iconPath, std::string(appIconPng256()), 0644, error)) {
    logApp(app, "Shortcut: could not write the launcher icon: " + error);
    iconPath.clear();
  }

  // Desktops start only launchers that are executable.
  std::string launcher = joinPath(desktopFolder(app.settings.userFolders), launcherFileName);
  if (!replaceFile(launcher, desktopEntryText(exePath, iconPath), 0755, error)) {
    logApp(app, "Shortcut: writing the launcher failed: " + error);
  }
}

}  // namespace tarnwick

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "store/state_codec.h"
#include "store/store.h"

namespace tarnwick {

namespace {

const char* const dataFileName = "tarnwick_data.json";

std::string localTime(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

std::string executableFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  out = text.str();
  return true;
}

bool writeAllAndSync(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0;
}

void syncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void decodeRecord(JsonFields& fields, idsReq& request) { fields.integers("ids", request.IDs); }

std::string dataPath() {
  const char* dir = std::getenv("TARNWICK_DATA_DIR");
  if (dir && *dir) return std::string(dir) + "/" + dataFileName;
  std::string folder = executableFolder();
  if (folder.empty()) return dataFileName;
  return folder + "/" + dataFileName;
}

void loadState(App& app) {
  app.dataFile = dataPath();
  app.state = State{};
  std::string text;
  if (!readWholeFile(app.dataFile, text)) return;
  std::optional<State> decoded = decodeStateFile(text);
  if (!decoded) {
    app.setAsideUnreadableFile = true;
    return;
  }
  app.state = std::move(*decoded);
}

void saveLocked(App& app) {
  std::string bytes = encodeStateFile(app.state);
  if (app.setAsideUnreadableFile) {
    // A damaged file may still hold the user's lists: keep it under another name.
    std::string keep = app.dataFile + ".unreadable-" + localTime("%Y%m%d-%H%M%S");
    if (std::rename(app.dataFile.c_str(), keep.c_str()) == 0 || errno == ENOENT) {
      app.setAsideUnreadableFile = false;
    } else {
      return;  // never write over a file that could not be set aside
    }
  }
  std::string tmp = app.dataFile + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Flushed before the rename so that a power cut leaves the old or the new file, never an
  // empty one.
  bool written = writeAllAndSync(fd, bytes);
  ::close(fd);
  if (!written) return;
  if (std::rename(tmp.c_str(), app.dataFile.c_str()) != 0) return;
  syncFolder(dataFolder(app));
}

std::string nowStr() { return localTime("%Y-%m-%d %H:%M"); }

int64_t findLinkIdx(const App& app, int64_t id) {
  const auto& links = app.state.Links;
  for (size_t i = 0; i < links.size(); ++i) {
    if (links[i].ID == id) return static_cast<int64_t>(i);
  }
  return -1;
}

void handleState(App& app, const Request&, Response& res) {
  std::lock_guard lock(app.mu);
  res.status = 200;
  res.contentType = "application/json";
  res.body = encodeStateAnswer(app.state) + "\n";
}

}  // namespace tarnwick

// Where the data file lives and loading it; saving is the saver's (saver.cpp).
#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/app_log.h"
#include "core/os.h"
#include "store/state_codec.h"
#include "store/store.h"

namespace tarnwick {

namespace {

const char* const dataFileName = "tarnwick_data.json";

// Read straight into a string of the file's size: a large file is touched once, not copied
// through growing buffers.
bool readWholeFile(const std::string& path, std::string& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  out.clear();
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  long size = ok ? std::ftell(file) : -1;
  ok = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    out.resize(static_cast<size_t>(size));
    out.resize(std::fread(out.data(), 1, out.size(), file));
    // A file that grew meanwhile is read to its end.
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) out.append(chunk, n);
    ok = !std::ferror(file);
  }
  std::fclose(file);
  return ok;
}

}  // namespace

std::string dataPath(const Settings& settings) {
  if (!settings.dataDir.empty()) return settings.dataDir + "/" + dataFileName;
  std::string folder = executableFolder();
  if (folder.empty()) return dataFileName;
  return folder + "/" + dataFileName;
}

void loadState(App& app) {
  app.dataFile = dataPath(app.settings);
  app.state = State{};
  app.queueKeys = {};
  std::string text;
  if (!readWholeFile(app.dataFile, text)) return;
  std::optional<State> decoded = decodeStateFile(text);
  if (!decoded) {
    app.setAsideUnreadableFile = true;
    return;
  }
  app.state = std::move(*decoded);
}

std::string nowStr() { return localTimeText("%Y-%m-%d %H:%M"); }

const Link* findQueueLinkLocked(const App& app, int64_t id) {
  const RecordList<Link>& links = app.state.Links;
  auto found = std::find_if(links.begin(), links.end(), [&](const Link& l) { return l.ID == id; });
  return found == links.end() ? nullptr : &*found;
}

Link* editQueueLinkLocked(App& app, int64_t id) {
  RecordList<Link>& links = app.state.Links;
  auto found = std::find_if(links.begin(), links.end(), [&](const Link& l) { return l.ID == id; });
  return found == links.end() ? nullptr : &links.edit(found);
}

}  // namespace tarnwick

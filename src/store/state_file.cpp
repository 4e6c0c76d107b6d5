// Where the data file lives and loading it; saving is the saver's (saver.cpp).
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/app_log.h"
#include "core/os.h"
#include "store/journal.h"
#include "store/state_codec.h"
#include "store/store.h"

namespace tarnwick {

namespace {

// Picks the folder of the data file, and rebuilds the state from that file and the journal beside
// it. dataPath gathers the facts from the system and chooseDataFolder decides from those facts
// alone. loadState reads both files whole, decodes the data file, applies the journal on top and
// leaves in app.saving.journal what was found on disk. The lookups by id at the end rely on the
// caller holding mu, while prepareFirstChange takes it itself.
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
    // The second resize cuts the string to what was really read: if ftell said 1000 and fread gave
    // 900, out ends at 900 with no zero bytes behind the text.
    out.resize(std::fread(out.data(), 1, out.size(), file));
    // A file that grew meanwhile is read to its end.
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) out.append(chunk, n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    ok = !std::ferror(file);
  }
  std::fclose(file);
  return ok;
}

}  // namespace

std::string chooseDataFolder(const DataFolderFacts& facts) {
  if (!facts.dataDir.empty()) return facts.dataDir;
  bool portable =
      !facts.executableFolder.empty() && facts.executableFolderWritable && !facts.installed;
  if (portable) return facts.executableFolder;
  if (facts.dataHome.starts_with('/')) return facts.dataHome + "/tarnwick";
  if (!facts.home.empty()) return facts.home + "/.local/share/tarnwick";
  return facts.executableFolder;
}

std::string dataPath(const Settings& settings) {
  DataFolderFacts facts;
  facts.dataDir = settings.dataDir;
  facts.executableFolder = executableFolder();
  facts.executableFolderWritable = folderIsWritable(facts.executableFolder);
  facts.installed = !installedLibraryFolder(facts.executableFolder).empty();
  facts.dataHome = settings.userFolders.dataHome;
  facts.home = homeFolder(settings.userFolders.home);
  std::string folder = chooseDataFolder(facts);
  // Without this, an empty folder would give "/tarnwick_data.json" in the root instead of a name
  // relative to the working folder.
  if (folder.empty()) return dataFileName;
  // Tells by elimination which choice was made: a folder that came from dataDir or the executable
  // is not created here.
  bool underDataHome = folder != facts.dataDir && folder != facts.executableFolder;
  std::string error;  // a folder that cannot be made is told by the first save that fails
  if (underDataHome) (void)makeFolders(folder, error, 0700);
  return folder + "/" + dataFileName;
}

void prepareFirstChange(App& app) {
  {
    std::lock_guard lock(app.mu);
    syncQueueKeysLocked(app);
  }
  // The lock is taken afresh, so that other threads can get mu between the two slow steps.
  std::lock_guard lock(app.mu);
  (void)gatherStateFile(app.state);  // the texts stay remembered by the state's lists
}

// Keeps a journal that cannot be read under another name, where no save writes over it.
void setAsideUnreadableJournal(App& app) {
  std::string path = journalPath(app);
  std::string kept = unreadableName(path);
  // With no slash in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole name is
  // kept.
  std::string keptName = kept.substr(kept.rfind('/') + 1);
  if (std::rename(path.c_str(), kept.c_str()) != 0) {
    // The rename failed, so the journal still lies under its own name and has to be counted as
    // present.
    app.saving.journal.onDisk = true;
    return;
  }
  app.setAsideNotice =
      "The latest changes could not be read from the journal beside your data "
      "file. It was kept as " +
      keptName + ", and Tarnwick started with the data file as it was last written.";
  logApp(app, app.setAsideNotice);
}

void loadState(App& app) {
  // Must come before journalPath, whose result is the data file's name with ".journal" added.
  app.dataFile = dataPath(app.settings);
  app.state = State{};
  app.queueKeys = {};
  std::string journal;
  bool hasJournal = readWholeFile(journalPath(app), journal);
  std::string text;
  if (!readWholeFile(app.dataFile, text)) {
    app.saving.journal.onDisk = hasJournal;
    return;
  }
  bool large = text.size() >= app.settings.journalFromBytes;
  // The file's CRC is worked out beside the decoding: on two cores it adds nothing.
  uint32_t crc = 0;
  std::thread crcWorker;
  if (large || hasJournal) {
    try {
      // The worker reads text and writes crc by reference, so neither may be touched here until
      // the join.
      crcWorker = std::thread([&] { crc = crcOfPieces({text}); });
    } catch (const std::system_error&) {
      crc = crcOfPieces({text});
    }
  }
  std::optional<State> decoded = decodeStateFile(text);
  if (crcWorker.joinable()) crcWorker.join();
  if (!decoded) {
    // Only the flag is set; app.state stays the default one from above.
    app.setAsideUnreadableFile = true;
    app.saving.journal.onDisk = hasJournal;
    return;
  }
  app.state = std::move(*decoded);
  if (!large && !hasJournal) return;
  // Taken before applyJournal changes app.state, so that the base matches the file whose size and
  // CRC it carries.
  std::shared_ptr<JournalBase> base = captureJournalBase(app.state);
  base->bytes = text.size();
  base->crc = crc;
  // No journal is treated as a stale one, which then sets onDisk to false below.
  JournalRead read =
      hasJournal ? applyJournal(journal, base->bytes, base->crc, app.state) : JournalRead::stale;
  if (read == JournalRead::unreadable) setAsideUnreadableJournal(app);
  if (read == JournalRead::stale) app.saving.journal.onDisk = hasJournal;
  // A small file with a stale or unreadable journal keeps no base.
  if (large || read == JournalRead::applied) app.saving.journal.base = std::move(base);
  if (read == JournalRead::applied) {
    app.saving.journal.onDisk = true;
    std::lock_guard lock(app.mu);
    compactJournalSoonLocked(app);
  }
}

std::string unreadableName(const std::string& path) {
  return path + ".unreadable-" + localTimeText("%Y%m%d-%H%M%S");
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
  // edit is reached only on a hit, so a search for a missing id makes no link forget its texts.
  return found == links.end() ? nullptr : &links.edit(found);
}

}  // namespace tarnwick

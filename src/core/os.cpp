// The parts of core/os.h that both builds share, over the system calls of os_posix.cpp and
// os_win32.cpp (core/os_platform.h).
#include "core/os.h"

#include <ctime>
#include <filesystem>

#include "core/os_platform.h"

namespace tarnwick {

std::string executableFolder() {
  std::string exe = executablePath();
  size_t separator = exe.find_last_of(platform::folderSeparators);
  return separator == std::string::npos ? "" : exe.substr(0, separator);
}

std::string installedLibraryFolder(const std::string& executableFolder) {
  std::filesystem::path folder(executableFolder);
  if (folder.filename() != "bin") return "";
  std::filesystem::path library = folder.parent_path() / "lib" / "tarnwick";
  std::error_code error;
  return std::filesystem::is_directory(library, error) ? library.string() : "";
}

std::string localTimeText(const char* format) {
  std::tm local = platform::localTimeNow();
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

std::optional<FileFailure> replaceFileDurably(const std::string& path, const std::string& bytes,
                                              int mode) {
  return replaceFileDurably(path, std::vector<std::string_view>{bytes}, mode);
}

std::optional<FileFailure> replaceFileDurably(const std::string& path,
                                              const std::vector<std::string_view>& pieces,
                                              int mode) {
  ReplacedFile replaced;
  return replaceFileDurably(path, pieces, mode, replaced);
}

// --- The data folder's lock. The port is written as its digits and a line end, in one call at
// the start of a file emptied when the lock was taken: a reader sees nothing or the whole number.

std::string platform::lockFilePath(const std::string& folder) {
  return (folder.empty() ? std::string(".") : folder) + "/" + lockFileName;
}

bool writeLockPort(const DataFolderLock& lock, int port) {
  if (lock.outcome != FolderLockOutcome::Taken) return false;
  return platform::writeLockFileStart(lock, std::to_string(port) + "\n");
}

int readLockPort(const DataFolderLock& lock) {
  if (lock.fd < 0) return 0;
  std::string text = platform::readLockFileStart(lock, 16);
  if (text.empty() || text.back() != '\n') return 0;  // nothing yet, or not written whole
  int port = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    port = port * 10 + (text[i] - '0');
    if (port > 65535) return 0;
  }
  return port;
}

void releaseDataFolderLock(DataFolderLock& lock) {
  if (lock.fd >= 0) platform::closeLockFile(lock);
  lock.fd = -1;
  lock.outcome = FolderLockOutcome::Unavailable;
}

}  // namespace tarnwick

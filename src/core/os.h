// Calls into the operating system that the rest of the program keeps out of its own files, so
// that another platform replaces this header's implementation and nothing else: what both
// builds share is in os.cpp, the system calls in os_posix.cpp (Linux) and os_win32.cpp.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The running executable's full path; "" with the system's reason in `error` when unknown.
std::string executablePath(std::string* error = nullptr);

// The folder of the running executable, or "" when it cannot be told.
std::string executableFolder();

// The library folder of an installed copy ("<prefix>/lib/tarnwick" for an executable in
// "<prefix>/bin", where the package puts the window module), or "" for a portable copy, whose
// files all sit in the executable's own folder.
std::string installedLibraryFolder(const std::string& executableFolder);

// Whether this user may create files in `folder` (false when it does not exist).
bool folderIsWritable(const std::string& folder);

// `fromEnvironment` (HOME) when set, else the account's home folder; "" when neither is known.
std::string homeFolder(const std::string& fromEnvironment);

// Creates `folder` and its missing parents (with permission bits `mode` on Linux). On failure
// returns false with the system's error text in `error`.
bool makeFolders(const std::string& folder, std::string& error, int mode = 0755);

// The current local time in a strftime `format`.
std::string localTimeText(const char* format);

// Why a file could not be replaced: the step that failed ("created" or "written" for the
// temporary file, "replaced" for the file itself), the file it failed on and the system's reason.
struct FileFailure {
  std::string step;
  std::string file;
  std::string reason;
};

// Replaces the file at `path` whole with `bytes` (permission bits `mode`) through
// "<path>.tmp": the temporary file is flushed to disk before the rename and the folder after
// it, so a crash or power cut leaves the old file or the new one, never half of either.
// Nothing on success; a failure leaves no temporary file behind.
std::optional<FileFailure> replaceFileDurably(const std::string& path, const std::string& bytes,
                                              int mode = 0644);
// The same for a file given as pieces, written in order without first joining them: joining a
// large file would cost a fresh copy of it in memory on every save.
std::optional<FileFailure> replaceFileDurably(const std::string& path,
                                              const std::vector<std::string_view>& pieces,
                                              int mode = 0644);

// The file a replacement took the place of, still open. The system frees a replaced file's
// blocks when its last reference goes; inside the rename that is a quarter of the time a large
// save takes, so a caller who is waited for lets go of it after answering. Empty where the
// system frees them apart from the rename anyway.
class ReplacedFile {
 public:
  ReplacedFile() = default;
  ~ReplacedFile() { release(); }
  ReplacedFile(ReplacedFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  ReplacedFile& operator=(ReplacedFile&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  bool held() const { return handle_ >= 0; }
  void release();

 private:
  friend std::optional<FileFailure> replaceFileDurably(const std::string&,
                                                       const std::vector<std::string_view>&, int,
                                                       ReplacedFile&);
  int handle_ = -1;
};

// The same, handing over the file that was replaced (nothing when there was none).
std::optional<FileFailure> replaceFileDurably(const std::string& path,
                                              const std::vector<std::string_view>& pieces, int mode,
                                              ReplacedFile& replaced);

// Removes the file at `path` so that its removal outlasts a crash; a file that is not there
// counts as removed. The failure says "removed", the file and the system's reason.
std::optional<FileFailure> removeFileDurably(const std::string& path);

// Appends `bytes` to the file at `path` in one write, creating it when missing (0644), so that
// lines written by different threads never interleave. False when nothing could be written.
bool appendToFile(const std::string& path, const std::string& bytes);

// --- Sockets on the loopback address. A socket is the system's handle as an int (on Windows
// a SOCKET, whose values fit), -1 for none.

// A socket listening on 127.0.0.1:port that no other socket can share (a busy port is busy),
// or -1 when the port cannot be listened on (ports outside 1..65535 never can).
int listenOnLoopback(int port);

// The port a listening socket is bound to, or 0 when the system cannot tell.
int boundPort(int socket);

void closeSocket(int socket);

// Whether whatever listens on 127.0.0.1:port answers `request` with at least one byte within
// `limit`.
bool loopbackAnswers(int port, const std::string& request, std::chrono::milliseconds limit);

// Hands memory that was freed back to the system, e.g. after loading a large data file, whose
// decoding used far more memory for a moment than the state it made.
void releaseFreedMemory();
// From now on, large buffers (answers, the data file's text) go back to the system as soon as
// they are freed, instead of staying in the heap for the life of the process. Called first
// thing in `main`.
void returnLargeBuffersAtOnce();

// Lets a program without a console of its own (the Windows program) print to the console of
// the command that started it, when its output is not sent elsewhere already. Nothing on Linux.
void attachParentConsole();

// --- One running copy per data folder.

enum class FolderLockOutcome {
  Taken,          // this process holds the lock until it ends
  HeldElsewhere,  // another running copy holds it
  Unavailable,    // no lock could be made (for example the folder does not exist yet)
};

// The lock on a data folder: an advisory lock on "<folder>/tarnwick.lock", which also holds
// the port of the copy that holds it. The operating system drops the lock when the process
// ends in any way, a kill included, so a stale file never keeps a new start out.
struct DataFolderLock {
  FolderLockOutcome outcome = FolderLockOutcome::Unavailable;
  int fd = -1;        // open for as long as the lock is held; also open when held elsewhere
  std::string error;  // the system's reason when Unavailable
};

inline constexpr const char* lockFileName = "tarnwick.lock";

// Tries once, without waiting. A lock taken here starts with an empty file: the port of an
// earlier copy is never left for others to read.
DataFolderLock lockDataFolder(const std::string& folder);

// Records the port in a lock that this process holds; false when it could not be written.
bool writeLockPort(const DataFolderLock& lock, int port);

// The port recorded in the lock file, or 0 while none (or nothing sensible) is written yet.
int readLockPort(const DataFolderLock& lock);

// Closes the file; a lock held by this process is released.
void releaseDataFolderLock(DataFolderLock& lock);

}  // namespace tarnwick

// Built on Linux only: the POSIX system calls beneath core/os.h (the shared part is core/os.cpp).
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/os.h"
#include "core/os_platform.h"

namespace tarnwick {

std::string executablePath(std::string* error) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    if (error) *error = std::strerror(errno);
    return "";
  }
  return std::string(buffer, static_cast<size_t>(n));
}

const char* const platform::folderSeparators = "/";

bool folderIsWritable(const std::string& folder) {
  return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string homeFolder(const std::string& fromEnvironment) {
  if (!fromEnvironment.empty()) return fromEnvironment;
  const passwd* user = ::getpwuid(::getuid());
  return user && user->pw_dir ? user->pw_dir : "";
}

bool makeFolders(const std::string& folder, std::string& error, int mode) {
  std::string partial;
  size_t at = 0;
  while (at <= folder.size()) {
    size_t slash = folder.find('/', at);
    if (slash == std::string::npos) slash = folder.size();
    partial = folder.substr(0, slash);
    at = slash + 1;
    if (partial.empty() || partial.back() == '/') continue;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST) continue;
    error = partial + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = folder + ": " + std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

namespace {

// Writes the pieces in order, up to IOV_MAX of them per call, resuming after short writes. Every
// few MB the disk is asked to start on what is written so far, so that the fsync that ends a
// large file waits for its tail only, not for all of it.
bool writeAll(int fd, const std::vector<std::string_view>& pieces) {
  constexpr off_t startWritingEvery = 2 << 20;
  off_t written = 0;
  off_t handedToDisk = 0;
  std::vector<iovec> batch;
  size_t next = 0;
  size_t offset = 0;  // how much of pieces[next] is already written
  while (next < pieces.size()) {
    batch.clear();
    for (size_t i = next; i < pieces.size() && batch.size() < IOV_MAX; ++i) {
      size_t skip = i == next ? offset : 0;
      if (pieces[i].size() == skip) continue;
      batch.push_back({const_cast<char*>(pieces[i].data() + skip), pieces[i].size() - skip});
    }
    if (batch.empty()) return true;
    ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += n;
#ifdef __linux__
    if (written - handedToDisk >= startWritingEvery) {
      ::sync_file_range(fd, handedToDisk, written - handedToDisk, SYNC_FILE_RANGE_WRITE);
      handedToDisk = written;
    }
#endif
    for (auto done = static_cast<size_t>(n); next < pieces.size();) {
      size_t left = pieces[next].size() - offset;
      if (done < left) {
        offset += done;
        break;
      }
      done -= left;
      ++next;
      offset = 0;
    }
  }
  return true;
}

void syncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<FileFailure> replaceFileDurably(const std::string& path,
                                              const std::vector<std::string_view>& pieces, int mode,
                                              ReplacedFile& replaced) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return FileFailure{"created", tmp, std::strerror(errno)};
  bool written =
      writeAll(fd, pieces) && ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::fsync(fd) == 0;
  int writeError = errno;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return FileFailure{"written", tmp, std::strerror(writeError)};
  }
  // Opened for no access at all: a file the program may not read is still replaced.
  ReplacedFile old;
  old.handle_ = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int renameError = errno;
    ::unlink(tmp.c_str());
    return FileFailure{"replaced", path, std::strerror(renameError)};
  }
  syncFolderOf(path);
  replaced = std::move(old);
  return std::nullopt;
}

std::optional<FileFailure> removeFileDurably(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return FileFailure{"removed", path, std::strerror(errno)};
  }
  syncFolderOf(path);
  return std::nullopt;
}

void ReplacedFile::release() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

void releaseFreedMemory() { ::malloc_trim(0); }

void returnLargeBuffersAtOnce() {
  // A fixed threshold: glibc raises its own after each large free, and from then on keeps
  // buffers the size of a whole answer in the heap.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Fixing it also fixes the trim threshold at 128 KB, which would hand the top of the heap
  // back and take it again many times while a large file is decoded; each page taken again
  // costs a fault. `releaseFreedMemory` trims once the load is done.
  ::mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}

void attachParentConsole() {}

std::tm platform::localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

bool appendToFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return written;
}

int listenOnLoopback(int port) {
  if (port < 1 || port > 65535) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR only: with SO_REUSEPORT a second copy could share the port.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int boundPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void closeSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

bool loopbackAnswers(int port, const std::string& request, std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(limit.count() / 1000);
  wait.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char first = 0;
  bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request.size()) &&
                  ::recv(fd, &first, 1, 0) == 1;
  ::close(fd);
  return answered;
}

DataFolderLock lockDataFolder(const std::string& folder) {
  DataFolderLock lock;
  std::string path = platform::lockFilePath(folder);
  // Close-on-exec: the lock belongs to the open file, and a browser or web view process
  // started by us must not keep it alive after we are gone.
  lock.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock.fd < 0) {
    lock.error = path + ": " + std::strerror(errno);
    return lock;
  }
  int rc;
  do {
    rc = ::flock(lock.fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock.outcome = FolderLockOutcome::Taken;
    if (::ftruncate(lock.fd, 0) != 0) lock.error = path + ": " + std::strerror(errno);
    return lock;
  }
  if (errno == EWOULDBLOCK) {
    lock.outcome = FolderLockOutcome::HeldElsewhere;
    return lock;
  }
  lock.error = path + ": " + std::strerror(errno);
  ::close(lock.fd);
  lock.fd = -1;
  return lock;
}

bool platform::writeLockFileStart(const DataFolderLock& lock, const std::string& text) {
  return ::pwrite(lock.fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::string platform::readLockFileStart(const DataFolderLock& lock, size_t most) {
  std::string text(most, '\0');
  ssize_t n = ::pread(lock.fd, text.data(), most, 0);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

void platform::closeLockFile(const DataFolderLock& lock) { ::close(lock.fd); }

}  // namespace tarnwick

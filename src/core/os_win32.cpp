// Built for Windows only: the Windows calls beneath core/os.h (the shared part is core/os.cpp),
// and the text conversions of core/win32_text.h. Texts are UTF-8 throughout the program and UTF-16
// at the Windows API; every path is converted here.
#include <io.h>
#include <malloc.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "core/os.h"
#include "core/os_platform.h"
#include "core/win32_text.h"

namespace tarnwick {

// --- Texts

std::wstring wideFromUTF8(const std::string& text) {
  if (text.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

std::string systemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return utf8FromWide(text);
}

// --- Files and the program

std::string executablePath(std::string* error) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (error) *error = systemErrorText(::GetLastError());
      return "";
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return utf8FromWide(buffer);
    }
    buffer.resize(buffer.size() * 2);  // a long path: the name was cut
  }
}

const char* const platform::folderSeparators = "\\/";

namespace {

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), part, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool writeAll(HANDLE file, const std::vector<std::string_view>& pieces) {
  return std::all_of(pieces.begin(), pieces.end(),
                     [&](std::string_view piece) { return writeAll(file, piece); });
}

// Windows refuses to replace a file that another program holds open without sharing its
// deletion, as readers usually open it: a virus scanner, a backup, an indexer, an editor. Such
// reads are short, so the replace is tried again for a while before it counts as failed.
bool replaceWhenFree(const std::wstring& from, const std::wstring& to) {
  constexpr int attempts = 100;  // 10 ms apart: one second in all
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    DWORD error = ::GetLastError();
    bool heldOpen = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                    error == ERROR_LOCK_VIOLATION;
    if (!heldOpen || attempt == attempts) return false;
    ::Sleep(10);
  }
}

}  // namespace

// Holding the replaced file open would keep it from being replaced, so `ReplacedFile` stays
// empty here.
void ReplacedFile::release() { handle_ = -1; }

// Flushed before the rename, and the rename written through: the NTFS form of fsync on the
// file and then on its folder. Windows has no permission bits to give the file.
std::optional<FileFailure> replaceFileDurably(const std::string& path,
                                              const std::vector<std::string_view>& pieces, int,
                                              ReplacedFile&) {
  std::string tmp = path + ".tmp";
  std::wstring wideTmp = wideFromUTF8(tmp);
  HANDLE file = ::CreateFileW(wideTmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return FileFailure{"created", tmp, systemErrorText(::GetLastError())};
  }
  bool written = writeAll(file, pieces) && ::FlushFileBuffers(file);
  DWORD writeError = ::GetLastError();
  ::CloseHandle(file);
  if (!written) {
    ::DeleteFileW(wideTmp.c_str());
    return FileFailure{"written", tmp, systemErrorText(writeError)};
  }
  if (!replaceWhenFree(wideTmp, wideFromUTF8(path))) {
    DWORD renameError = ::GetLastError();
    ::DeleteFileW(wideTmp.c_str());
    return FileFailure{"replaced", path, systemErrorText(renameError)};
  }
  return std::nullopt;
}

// Windows has no folder to flush: a removal lost in a crash leaves the file as it was.
std::optional<FileFailure> removeFileDurably(const std::string& path) {
  if (::DeleteFileW(wideFromUTF8(path).c_str())) return std::nullopt;
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
  return FileFailure{"removed", path, systemErrorText(error)};
}

// _heapmin compacts the heap that malloc draws from (HeapCompact underneath), giving its free
// pages back to the system.
void releaseFreedMemory() { ::_heapmin(); }

// Nothing to set: the Windows heap takes blocks above about half a megabyte straight from the
// system and returns them as soon as they are freed, and offers no threshold to change.
void returnLargeBuffersAtOnce() {}

void attachParentConsole() {
  // A handle already set (a pipe, a file) is where the output goes; only a program started
  // from a console without redirection has none.
  bool outSet = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr &&
                GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE;
  if (outSet || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  (void)std::freopen("CONOUT$", "w", stdout);
  (void)std::freopen("CONOUT$", "w", stderr);
}

bool appendToFile(const std::string& path, const std::string& bytes) {
  // FILE_APPEND_DATA alone: every write goes to the end, as with O_APPEND.
  HANDLE file = ::CreateFileW(wideFromUTF8(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = writeAll(file, bytes);
  ::CloseHandle(file);
  return written;
}

std::tm platform::localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  return local;
}

// --- Sockets

namespace {

void startWinsockOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

int listenOnLoopback(int port) {
  if (port < 1 || port > 65535) return -1;
  startWinsockOnce();
  // Not inherited by the browser or a shell started later.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  // Windows lets SO_REUSEADDR take over a port in use; exclusive use keeps a busy port busy.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address = loopbackAddress(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, SOMAXCONN) != 0) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

int boundPort(int socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &length) !=
      0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

void closeSocket(int socket) {
  if (socket >= 0) ::closesocket(static_cast<SOCKET>(socket));
}

bool loopbackAnswers(int port, const std::string& request, std::chrono::milliseconds limit) {
  startWinsockOnce();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  DWORD wait = static_cast<DWORD>(limit.count());
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  sockaddr_in address = loopbackAddress(port);
  char first = 0;
  bool answered = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::send(s, request.data(), static_cast<int>(request.size()), 0) ==
                      static_cast<int>(request.size()) &&
                  ::recv(s, &first, 1, 0) == 1;
  ::closesocket(s);
  return answered;
}

// --- The data folder's lock
//
// A byte range far beyond the file's end is locked: Windows locks are mandatory, and a lock on
// the bytes that hold the port would keep a second copy from reading it.

namespace {

constexpr DWORD lockOffsetHigh = 0x100;  // 1 TiB: never part of the port's bytes

HANDLE handleOf(const DataFolderLock& lock) {
  return lock.fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(lock.fd));
}

}  // namespace

DataFolderLock lockDataFolder(const std::string& folder) {
  DataFolderLock lock;
  std::string path = platform::lockFilePath(folder);
  HANDLE file = ::CreateFileW(wideFromUTF8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    lock.error = path + ": " + systemErrorText(::GetLastError());
    return lock;
  }
  lock.fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
  if (lock.fd < 0) {
    ::CloseHandle(file);
    lock.error = path + ": no descriptor for the lock file";
    return lock;
  }
  OVERLAPPED at{};
  at.OffsetHigh = lockOffsetHigh;
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    lock.outcome = FolderLockOutcome::Taken;
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
      lock.error = path + ": " + systemErrorText(::GetLastError());
    return lock;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
    lock.outcome = FolderLockOutcome::HeldElsewhere;
    return lock;
  }
  lock.error = path + ": " + systemErrorText(error);
  ::_close(lock.fd);
  lock.fd = -1;
  return lock;
}

bool platform::writeLockFileStart(const DataFolderLock& lock, const std::string& text) {
  OVERLAPPED at{};
  DWORD written = 0;
  return ::WriteFile(handleOf(lock), text.data(), static_cast<DWORD>(text.size()), &written, &at) &&
         written == text.size();
}

std::string platform::readLockFileStart(const DataFolderLock& lock, size_t most) {
  std::string text(most, '\0');
  OVERLAPPED at{};
  DWORD n = 0;
  if (!::ReadFile(handleOf(lock), text.data(), static_cast<DWORD>(most), &n, &at)) n = 0;
  text.resize(n);
  return text;
}

void platform::closeLockFile(const DataFolderLock& lock) { ::_close(lock.fd); }

// --- Folders

// Only the read-only attribute is told: a portable copy keeps its data beside itself.
bool folderIsWritable(const std::string& folder) {
  return !folder.empty() && ::_waccess(wideFromUTF8(folder).c_str(), 2) == 0;
}

std::string homeFolder(const std::string& fromEnvironment) { return fromEnvironment; }

bool makeFolders(const std::string& folder, std::string& error, int) {
  std::string partial;
  for (size_t at = 0; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '\\' && folder[at] != '/') continue;
    partial = folder.substr(0, at);
    if (partial.empty() || partial.back() == ':') continue;  // a drive, not a folder to make
    if (::CreateDirectoryW(wideFromUTF8(partial).c_str(), nullptr)) continue;
    DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS) continue;
    error = partial + ": " + systemErrorText(code);
    return false;
  }
  DWORD attributes = ::GetFileAttributesW(wideFromUTF8(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = folder + ": not a folder";
    return false;
  }
  return true;
}

}  // namespace tarnwick

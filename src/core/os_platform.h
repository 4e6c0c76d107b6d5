// What core/os.cpp, written once for both builds, asks of each system's file (os_posix.cpp,
// os_win32.cpp): the few calls that differ beneath the helpers of core/os.h. Internal to the
// os files.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "core/os.h"

namespace tarnwick::platform {

// The characters that end a folder's name in a path of this system.
extern const char* const folderSeparators;

// The current local time, broken down.
std::tm localTimeNow();

// "<folder>/tarnwick.lock", in the current folder when `folder` is empty.
std::string lockFilePath(const std::string& folder);

// Up to `most` bytes from the start of the lock file; "" when nothing could be read.
std::string readLockFileStart(const DataFolderLock& lock, size_t most);

// Writes `text` at the start of the lock file in one call; false unless all of it was written.
bool writeLockFileStart(const DataFolderLock& lock, const std::string& text);

// Closes the open lock file, which lets go of a lock this process holds.
void closeLockFile(const DataFolderLock& lock);

}  // namespace tarnwick::platform

// The data folder's lock: one holder at a time, the holder's port for the others to read,
// and nothing left over from an earlier holder.
#include <gtest/gtest.h>

#include "core/os.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "core/win32_text.h"
#endif

namespace tarnwick::testing {
namespace {

// The system's words for a path whose folder does not exist.
std::string noSuchFolderText() {
#ifdef _WIN32
  return systemErrorText(ERROR_PATH_NOT_FOUND);
#else
  return "No such file or directory";
#endif
}

// flock belongs to the open file, so two locks taken in one process conflict like two
// processes would.
TEST(DataFolderLock, OneHolderAtATimeUntilItIsReleased) {
  TempDir dir;
  DataFolderLock first = lockDataFolder(dir.path);
  ASSERT_EQ(first.outcome, FolderLockOutcome::Taken) << first.error;
  EXPECT_TRUE(fileExists(dir.file("tarnwick.lock")));

  DataFolderLock second = lockDataFolder(dir.path);
  EXPECT_EQ(second.outcome, FolderLockOutcome::HeldElsewhere);
  EXPECT_EQ(readLockPort(second), 0) << "no port written yet";
  EXPECT_FALSE(writeLockPort(second, 9000)) << "only the holder records its port";

  ASSERT_TRUE(writeLockPort(first, 8798));
  EXPECT_EQ(readLockPort(second), 8798);
  EXPECT_EQ(readFile(dir.file("tarnwick.lock")), "8798\n");

  releaseDataFolderLock(second);
  releaseDataFolderLock(first);
  DataFolderLock third = lockDataFolder(dir.path);
  EXPECT_EQ(third.outcome, FolderLockOutcome::Taken);
  EXPECT_EQ(readLockPort(third), 0) << "the earlier holder's port is gone";
  releaseDataFolderLock(third);
}

TEST(DataFolderLock, PortIsReadOnlyWhenWrittenWhole) {
  TempDir dir;
  DataFolderLock holder = lockDataFolder(dir.path);
  ASSERT_EQ(holder.outcome, FolderLockOutcome::Taken);
  DataFolderLock reader = lockDataFolder(dir.path);
  ASSERT_EQ(reader.outcome, FolderLockOutcome::HeldElsewhere);
  struct Case {
    const char* content;
    int port;
  } cases[] = {{"", 0},        {"87", 0},   {"8797\n", 8797},       {"65535\n", 65535},
               {"65536\n", 0}, {"-1\n", 0}, {"80 \n", 0},           {"x\n", 0},
               {"\n", 0},      {"1\n", 1},  {"99999999999999\n", 0}};
  for (const Case& c : cases) {
    writeFile(dir.file("tarnwick.lock"), c.content);
    EXPECT_EQ(readLockPort(reader), c.port) << '"' << c.content << '"';
  }
}

TEST(DataFolderLock, NoFolderMeansNoLockAndSaysWhy) {
  TempDir dir;
  DataFolderLock lock = lockDataFolder(dir.file("not-yet"));
  EXPECT_EQ(lock.outcome, FolderLockOutcome::Unavailable);
  EXPECT_EQ(lock.fd, -1);
  EXPECT_EQ(lock.error, dir.file("not-yet/tarnwick.lock") + ": " + noSuchFolderText());
  EXPECT_FALSE(writeLockPort(lock, 8797));
  EXPECT_FALSE(fileExists(dir.file("not-yet")));
}

}  // namespace
}  // namespace tarnwick::testing

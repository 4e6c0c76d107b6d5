/*
 * Checks the log that logApp keeps beside the data file: its path, the form of a line, appending,
 * and what happens when it can't be written. Most tests point an App at a temporary folder, log
 * through it and read app.log back. A line is a 19-character local time, two spaces and the
 * message, which is why the tests cut at 19 or 21.
 */
#include "core/app_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tarnwick::testing {

namespace {

// A final newline adds no empty last entry, so the count equals the number of lines written.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(AppLog, SitsInTheDataFileFolder) {
  struct Case {
    std::string dataFile, logPath;
  };
  for (const Case& c : std::vector<Case>{
           {"/home/user/Tarnwick/tarnwick_data.json", "/home/user/Tarnwick/app.log"},
           {"relative/tarnwick_data.json", "relative/app.log"},
           {"tarnwick_data.json", "app.log"},  // no folder part: the working folder
           {"/tarnwick_data.json", "/app.log"},
       }) {
    App app;
    app.dataFile = c.dataFile;
    EXPECT_EQ(appLogPath(app), c.logPath) << c.dataFile;
  }
}

TEST(AppLog, FirstLineCreatesTheFileWithTimeStampAndTwoSpaces) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  ASSERT_FALSE(fileExists(dir.file("app.log")));

  // With no umask the file gets exactly the mode that logApp asks for; a usual mask of 022 would
  // turn 0666 into 0644 and hide the difference. The mask belongs to the whole process, so it is
  // put back straight after the call.
  mode_t previous = ::umask(0);
  std::time_t before = std::time(nullptr);
  logApp(app, "STARTUP ERROR: no port");
  std::time_t after = std::time(nullptr);
  ::umask(previous);

  std::string text = readFile(dir.file("app.log"));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      text, match,
      std::regex(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})  STARTUP ERROR: no port\n)")))
      << text;
  std::tm stamp{};
  strptime(match[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &stamp);
  // -1 lets mktime work out whether summer time applies; the zero from the initialiser would claim
  // it doesn't and could shift the result by an hour.
  stamp.tm_isdst = -1;
  std::time_t logged = std::mktime(&stamp);  // local time, like the stamp
  EXPECT_GE(logged, before);
  EXPECT_LE(logged, after);

  struct stat info {};
  ASSERT_EQ(::stat(dir.file("app.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(AppLog, AppendsToWhatIsThereAndKeepsMessagesAsTheyAre) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  writeFile(dir.file("app.log"), "2020-01-01 00:00:00  from an earlier run\n");

  logApp(app, "Falling back to the default browser at http://127.0.0.1:8797/");
  logApp(app, "ping-one https://example.com/ü: 2/5 ok");
  logApp(app, "first\nsecond");  // not escaped: one message may span lines

  std::vector<std::string> lines = linesOf(readFile(dir.file("app.log")));
  // One line was there before, two messages give one each and the last gives two.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "2020-01-01 00:00:00  from an earlier run");
  EXPECT_EQ(lines[1].substr(19), "  Falling back to the default browser at http://127.0.0.1:8797/");
  EXPECT_EQ(lines[2].substr(19), "  ping-one https://example.com/ü: 2/5 ok");
  EXPECT_EQ(lines[3].substr(19), "  first");
  // The second half of a message has no time stamp of its own.
  EXPECT_EQ(lines[4], "second");
}

TEST(AppLog, AFolderThatCannotBeWrittenDropsTheLineSilently) {
  TempDir dir;
  // A regular file where the folder should be: no permission bits involved, so this holds
  // for root too.
  writeFile(dir.file("plain"), "not a folder");
  App app;
  app.dataFile = dir.file("plain") + "/tarnwick_data.json";

  ::testing::internal::CaptureStderr();
  logApp(app, "lost");
  logApp(app, "lost too");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(readFile(dir.file("plain")), "not a folder");

  App missing;
  missing.dataFile = dir.file("no/such/folder") + "/tarnwick_data.json";
  logApp(missing, "lost");
  // logApp must not create folders, and if the topmost one is absent, so are those below it.
  EXPECT_FALSE(fileExists(dir.file("no")));
}

TEST(AppLog, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  const int threads = 8, perThread = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&app, t] {
      // Long lines, so that a line written in pieces would show.
      std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < perThread; ++i) logApp(app, body);
    });
  }
  // The file is complete only once every writer has ended.
  for (auto& writer : writers) writer.join();

  std::vector<std::string> lines = linesOf(readFile(dir.file("app.log")));
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
  for (const std::string& line : lines) {
    ASSERT_EQ(line.size(), 19u + 2u + 3000u);
    std::string body = line.substr(21);
    // Each thread repeats a single letter, so any other character in the body means that two lines
    // were mixed.
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
  }
}

}  // namespace tarnwick::testing

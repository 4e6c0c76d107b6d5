// Without a display the program cannot make its window: it says so in app.log and on stderr,
// opens the page in the browser (unless told not to) and goes on serving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "app/window_host.h"
#include "core/app_log.h"
#include "core/json_io.h"
#include "core/os.h"
#include "loopback_servers.h"
#include "running_binary.h"
#include "test_support.h"
#include "window_test_support.h"

namespace tarnwick::testing {

namespace {

// Without a display in the environment the window module is not even loaded; with one that
// nobody serves, the module finds out.
const char* const noDisplaySetLine =
    "WebKitGTK window creation failed (neither DISPLAY nor WAYLAND_DISPLAY is set) - no "
    "graphical display may be available on this PC.";
const char* const noWindowLine =
    "WebKitGTK window creation failed (gtk_init_check returned FALSE) - no graphical display "
    "may be available on this PC.";

// Cuts a log file into its messages. The tests compare whole messages, so the 21 characters that
// the log puts in front of each text must go first.
std::vector<std::string> logMessages(const std::string& path) {
  std::vector<std::string> messages;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    // A line of 21 characters or fewer is kept whole, so an odd short line still shows up in a
    // failed comparison. A line of 25 characters gives its last 4.
    messages.push_back(line.size() > 21 ? line.substr(21) : line);
  }
  return messages;
}

// Desktop hints that would make xdg-open hand the address to a desktop's own opener instead
// of $BROWSER.
std::map<std::string, std::string> plainSession(std::map<std::string, std::string> env) {
  // env is a copy, so the caller's map stays as it was. Values the caller gave for these five
  // names are replaced.
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"}) {
    env[name] = "";
  }
  return env;
}

}  // namespace

TEST(BrowserFallback, NoDisplayLogsExplainsOpensTheBrowserAndKeepsServing) {
  // One start of the program: what its environment says, whether the browser script must run, and
  // which reason the log must give.
  struct Case {
    std::string noBrowser;
    bool opensBrowser;
    std::string display = "";  // a display nobody serves, or none
    const char* logLine = noDisplaySetLine;
  };
  // The value has to be exactly "1" to hold the browser back: "1 " with a trailing space still
  // opens it, as "0" does. The last two rows repeat both outcomes with a display set, where the
  // reason in the log changes but the behaviour does not.
  for (const Case& c : std::vector<Case>{{"1", false},
                                         {"0", true},
                                         {"", true},
                                         {"1 ", true},
                                         {"1", false, ":4093", noWindowLine},
                                         {"0", true, ":4093", noWindowLine}}) {
    SCOPED_TRACE("TARNWICK_NO_BROWSER=\"" + c.noBrowser + "\" DISPLAY=\"" + c.display + "\"");
    TempDir scripts;
    std::string record = scripts.file("browser-record");
    std::string rendererRecord = scripts.file("renderer-record");
    // The script writes the renderer file first and the address second, so once the address can be
    // read the renderer file is complete. The address is appended, so two quick starts would leave
    // two lines and fail the comparison. ${...-unset} without a colon writes "unset" for an absent
    // variable but keeps an empty one empty.
    writeScript(scripts.file("browser"),
                "#!/bin/sh\necho \"${WEBKIT_DISABLE_DMABUF_RENDERER-unset}\" > '" + rendererRecord +
                    "'\nprintf '%s\\n' \"$@\" >> '" + record + "'\n");
    std::map<std::string, std::string> env = {{"TARNWICK_NO_BROWSER", c.noBrowser},
                                              {"BROWSER", scripts.file("browser")}};
    // These go in before plainSession gets the map. Without a display they are left out, and the
    // program runs with the data folders of the surrounding session.
    if (!c.display.empty()) {
      // No desktop files either, so that xdg-open takes $BROWSER with a display set too.
      env.insert({{"DISPLAY", c.display},
                  {"XDG_DATA_DIRS", scripts.path},
                  {"XDG_CONFIG_DIRS", scripts.path}});
    }
    RunningBinary tw(plainSession(env));
    std::string address = "http://127.0.0.1:" + std::to_string(tw.port) + "/";

    // The message comes after the browser was started.
    ASSERT_TRUE(waitUntil([&] {
      // The process id ties the text to this very process. The wait also covers the log: app.log
      // is read below without a wait of its own, so its last two lines have to be written before
      // this message.
      return readFile(tw.stderrPath).find("kill " + std::to_string(tw.pid)) != std::string::npos;
    })) << readFile(tw.stderrPath);
    std::string message = readFile(tw.stderrPath);
    EXPECT_NE(message.find("Tarnwick by Velmora\n\nThe built-in app window could not be started "
                           "on this PC.\n\n"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("opened in your web browser instead, at:\n" + address + "\n\n"),
              std::string::npos)
        << message;

    std::vector<std::string> messages = logMessages(tw.dir.file("app.log"));
    // An assertion that ends the test, because size() is unsigned: with fewer than two messages,
    // size() - 2 would wrap round to a huge index.
    ASSERT_GE(messages.size(), 2u);
    // The reason must come directly before the fallback line, and that line must be the last one.
    // A log line added between or after them breaks this test.
    EXPECT_EQ(messages[messages.size() - 2], c.logLine);
    EXPECT_EQ(messages.back(), "Falling back to the default browser at " + address);

    if (c.opensBrowser) {
      // The comparison is with the whole record, so it checks one start with one argument, the
      // address and nothing else.
      EXPECT_TRUE(waitUntil([&] { return readFile(record) == address + "\n"; }))
          << readFile(record);
      // The program's own choice of WebKit renderer is not handed on to the browser.
      const char* renderer = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
      EXPECT_EQ(readFile(rendererRecord), std::string(renderer ? renderer : "unset") + "\n");
    } else {
      // Something that must not happen gives no signal to wait for, so the script gets a fixed 1.5
      // seconds in which it could have left its record.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_FALSE(fileExists(record)) << readFile(record);
    }

    // The main thread is blocked for good, the server goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // With WNOHANG waitpid returns 0 while the child still runs. It would return the process id if
    // the child had ended.
    EXPECT_EQ(::waitpid(tw.pid, nullptr, WNOHANG), 0) << "the process ended";
    EXPECT_EQ(tw.get("/api/state").status, 200);
  }
}

TEST(BrowserFallback, WebViewDataFolderIsMadeNextToTheDataFile) {
  RunningBinary tw;
  std::string folder = tw.dir.file("TarnwickData/webview");
  ASSERT_TRUE(waitUntil([&] { return fileExists(folder); }));
  // umask can be read only by setting it, so it is set to 0 and put back at once. The program
  // started above inherited the same mask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The folder is asked for with 0755 and the mask takes bits away: 022 leaves 0755, 077 leaves
  // 0700. Masking with 0777 keeps the file type and special bits out of the comparison.
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
}

TEST(BrowserFallback, AWebViewDataFolderThatCannotBeMadeIsLoggedAndIgnored) {
  TempDir seed;
  // TarnwickData is a plain file, so nothing can be made below it (whoever runs the test).
  std::string dataDir = seed.file("data");
  // The data folder is prepared before the start, since the obstacle has to be there when the
  // program first tries to make its folders.
  std::filesystem::create_directories(dataDir);
  writeFile(dataDir + "/TarnwickData", "in the way");
  int port = freeLoopbackPort();
  // std::nullopt stands for a variable that is to be unset, unlike an empty text, which would
  // leave it set.
  StartedProgram program(TARNWICK_BINARY,
                         {{"HOME", seed.path},
                          {"XDG_CONFIG_HOME", std::nullopt},
                          {"XDG_DESKTOP_DIR", std::nullopt},
                          {"TARNWICK_DATA_DIR", dataDir},
                          {"TARNWICK_PORT", std::to_string(port)},
                          {"TARNWICK_NO_BROWSER", "1"}},
                         seed.file("stderr"));
  std::string log = dataDir + "/app.log";
  // The fallback line marks the point where the window step is over, so the complaint about the
  // folder can then be looked for without another wait.
  ASSERT_TRUE(waitUntil([&] {
    return readFile(log).find("Falling back to the default browser") != std::string::npos;
  })) << readFile(log);
  std::vector<std::string> messages = logMessages(log);
  // Searched for among all messages, because its distance from the end of the log is not what is
  // tested. The text must match in full, up to the system's wording for ENOTDIR.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Could not create WebKitGTK data folder: " + dataDir +
                          "/TarnwickData/webview: Not a directory"),
            messages.end())
      << readFile(log);
  // A folder that cannot be made costs the web view its storage, but the server must still answer.
  EXPECT_EQ(stateStatus(port), 200);
}

// The program copied to a folder of its own, where the window module is missing, is not a
// library, lacks a library it needs, or lacks its entry point: the window step fails and the
// browser takes over, as when no window can be made.
TEST(BrowserFallback, AWindowModuleThatCannotBeLoadedIsLoggedAndTheBrowserTakesOver) {
  // The bare file name, for two uses: the loader names a library it cannot find this way, and the
  // last case has to place the copy under the same name.
  const std::string dependency = std::filesystem::path(STAND_IN_DEPENDENCY).filename();
  // One way in which loading can fail: how to set up the program's folder for it, and the loader's
  // words that must reach the log.
  struct Case {
    std::string name;
    std::function<void(const std::string& folder)> place;  // puts what the case needs there
    std::string failure;  // after the module's path and ": ", or in full when it starts with "lib"
  };
  auto copyTo = [](const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  };
  // The cases go step by step through loading: finding the file, reading its header, finding its
  // libraries, looking up the entry point. Each one gets past the step at which the case before it
  // stopped.
  for (const Case& c : std::vector<Case>{
           {"no module", [](const std::string&) {},
            "cannot open shared object file: No such file or directory"},
           {"not a library",
            [](const std::string& folder) {
              // 4096 bytes are more than an ELF header needs, so the loader rejects the content. A
              // very short file would be refused for its length, with another text.
              writeFile(folder + "/tarnwick-window.so", std::string(4096, 'x'));
            },
            "invalid ELF header"},
           {"a library it needs is missing",
            [&](const std::string& folder) {
              // The module is copied alone. The loader then complains about the library and not
              // about the module, which is why this text begins with the library's name.
              copyTo(STAND_IN_MODULE, folder + "/tarnwick-window.so");
            },
            dependency + ": cannot open shared object file: No such file or directory"},
           {"no entry point",
            [&](const std::string& folder) {
              // With both files in place the module loads, and the failure moves on to the lookup
              // of the symbol.
              copyTo(STAND_IN_MODULE, folder + "/tarnwick-window.so");
              copyTo(STAND_IN_DEPENDENCY, folder + "/" + dependency);
            },
            "undefined symbol: tarnwick_window_host_1"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The path becomes part of the expected failure text, so symbolic links in the temporary
    // folder's path are resolved first. Otherwise the same folder could appear under two
    // spellings.
    std::string folder = std::filesystem::canonical(dir.path).string() + "/program";
    std::filesystem::create_directories(folder);
    std::string program = folder + "/tarnwick";
    copyTo(TARNWICK_BINARY, program);
    // Has to happen before the program starts, as the module is looked for during the start.
    c.place(folder);
    std::string record = dir.file("browser-record");
    writeScript(dir.file("browser"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record + "'\n");
    int port = freeLoopbackPort();
    EnvironmentChanges env = {{"HOME", dir.path},
                              {"TARNWICK_DATA_DIR", dir.path},
                              {"TARNWICK_PORT", std::to_string(port)},
                              {"TARNWICK_NO_BROWSER", std::nullopt},
                              {"BROWSER", dir.file("browser")},
                              // A display (nobody serves it) so that the module is looked for;
                              // no desktop files, so that xdg-open takes $BROWSER all the same.
                              {"DISPLAY", ":4093"},
                              {"XDG_DATA_DIRS", dir.path},
                              {"XDG_CONFIG_DIRS", dir.path},
                              {"XDG_DATA_HOME", std::nullopt},
                              {"XDG_CONFIG_HOME", std::nullopt}};
    // plainSession({}) gives just the five desktop hints with empty values, and these are laid
    // over the changes above.
    for (const auto& [name, value] : plainSession({})) env[name] = value;
    StartedProgram started(program, env, dir.file("stderr"));
    std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";

    ASSERT_TRUE(waitUntil([&] {
      return readFile(dir.file("stderr")).find("kill " + std::to_string(started.pid)) !=
             std::string::npos;
    })) << readFile(dir.file("stderr"));
    EXPECT_NE(readFile(dir.file("stderr"))
                  .find("opened in your web browser instead, at:\n" + address + "\n\n"),
              std::string::npos);
    // rfind with position 0 tests for a beginning. "invalid ELF header" becomes
    // "<folder>/tarnwick-window.so: invalid ELF header", while a text that starts with "lib" is
    // compared as it stands.
    std::string failure =
        c.failure.rfind("lib", 0) == 0 ? c.failure : folder + "/tarnwick-window.so: " + c.failure;
    std::vector<std::string> messages = logMessages(dir.file("app.log"));
    ASSERT_GE(messages.size(), 2u) << readFile(dir.file("app.log"));
    // The same place in the log as the reason for a failed window, directly before the fallback
    // line, so both kinds of failure read alike.
    EXPECT_EQ(messages[messages.size() - 2],
              "WebKitGTK window module could not be loaded: " + failure);
    EXPECT_EQ(messages.back(), "Falling back to the default browser at " + address);
    EXPECT_TRUE(waitUntil([&] { return readFile(record) == address + "\n"; })) << readFile(record);
    EXPECT_EQ(stateStatus(port), 200);
    // Still 0, so the failed load has not ended the process, even after the browser was started
    // and a request was answered.
    EXPECT_EQ(::waitpid(started.pid, nullptr, WNOHANG), 0) << "the process ended";
  }
}

// --- One running copy per data folder.

// Exit status of `program` once it has ended by itself within `limit`, else -1.
int exitStatusWithin(StartedProgram& program, std::chrono::seconds limit) {
  // Polls without blocking, so a program that hangs costs the test its time limit and not the
  // whole run. The result -1 cannot be confused with an exit status, which lies between 0 and 255.
  int status = 0;
  bool ended =
      waitUntil([&] { return ::waitpid(program.pid, &status, WNOHANG) == program.pid; }, limit);
  // After a timeout the process id stays in place, so the process still belongs to the
  // StartedProgram object.
  if (!ended) return -1;
  // Once reaped, the number may be given to another process, so the object must not signal it or
  // wait for it later.
  program.pid = -1;  // reaped here
  // The shell's way of counting: a program ended by signal 11 gives 139, so a crash cannot pass
  // for the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Keeps the order of the links in the state, so the comparisons below check the order of the queue
// as well as its content.
std::vector<std::string> queueURLs(const std::string& state) {
  std::vector<std::string> urls;
  orderedJson parsed = orderedJson::parse(state);
  for (const auto& link : parsed["links"]) urls.push_back(link["url"]);
  return urls;
}

TEST(OneCopyPerDataFolder, SecondStartShowsTheFirstCopyAndLeavesTheStateAlone) {
  RunningBinary first;  // no display: the first copy serves the browser
  std::string address = "http://127.0.0.1:" + std::to_string(first.port) + "/";
  ASSERT_EQ(first.post("/api/add", R"({"text":"https://example.com/before"})").status, 200);
  // The baseline for the comparison after each second start. It is read once the add has been
  // answered and is expected to hold that link already.
  std::string savedBefore = first.dataFileText();

  struct Case {
    std::optional<std::string> noBrowser;
    bool opensBrowser;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, true}, {"1", false}}) {
    SCOPED_TRACE("TARNWICK_NO_BROWSER " + c.noBrowser.value_or("unset"));
    TempDir scripts;
    std::string record = scripts.file("browser-record");
    writeScript(scripts.file("browser"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record + "'\n");
    // A port of its own, so that an answer there could come only from the second copy. The two
    // copies share nothing but the data folder.
    int secondPort = freeLoopbackPort();
    EnvironmentChanges env = {{"HOME", first.dir.path},
                              {"TARNWICK_DATA_DIR", first.dir.path},
                              {"TARNWICK_PORT", std::to_string(secondPort)},
                              {"TARNWICK_NO_BROWSER", c.noBrowser},
                              {"BROWSER", scripts.file("browser")}};
    for (const auto& [name, value] : plainSession({})) env[name] = value;
    StartedProgram second(TARNWICK_BINARY, env, scripts.file("stderr"));
    // Status 0: finding another copy is a normal end and not an error. The second copy has to end
    // by itself within 20 seconds.
    EXPECT_EQ(exitStatusWithin(second, std::chrono::seconds(20)), 0)
        << readFile(scripts.file("stderr"));

    if (c.opensBrowser) {
      // The address holds the first copy's port, although the second was started with another one,
      // so it must have learned the port from the first copy's side.
      EXPECT_TRUE(waitUntil([&] { return readFile(record) == address + "\n"; }))
          << readFile(record);
    } else {
      // The second copy has already ended here, but a browser it had started could still be on its
      // way to writing the record.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_FALSE(fileExists(record)) << readFile(record);
    }
    // The status is 0 when nobody answers on the port, as opposed to an HTTP status such as 200.
    EXPECT_EQ(stateStatus(secondPort), 0) << "the second copy served";
    EXPECT_EQ(first.dataFileText(), savedBefore) << "the second copy wrote the data file";
  }

  // A second link shows that the first copy still accepts changes after two other starts on its
  // folder.
  ASSERT_EQ(first.post("/api/add", R"({"text":"https://example.com/after"})").status, 200);
  std::vector<std::string> both = {"https://example.com/before", "https://example.com/after"};
  EXPECT_EQ(queueURLs(first.get("/api/state").body), both);

  // A copy ended by SIGKILL leaves its lock file behind, but not the lock.
  std::string folder = first.dir.path;
  first.program->stop();
  ASSERT_TRUE(fileExists(folder + "/tarnwick.lock"));
  // A new port, so that the lock file left behind, which names the old one, can be told from a
  // lock file written afresh.
  int port = freeLoopbackPort();
  StartedProgram next(TARNWICK_BINARY,
                      {{"HOME", folder},
                       {"TARNWICK_DATA_DIR", folder},
                       {"TARNWICK_PORT", std::to_string(port)},
                       {"TARNWICK_NO_BROWSER", "1"}},
                      folder + "/stderr-next.txt");
  ASSERT_TRUE(waitUntil([&] { return stateStatus(port) == 200; }))
      << readFile(folder + "/stderr-next.txt");
  // The whole content is the port and a line feed. Digits left over from the earlier copy would
  // show up here.
  EXPECT_EQ(readFile(folder + "/tarnwick.lock"), std::to_string(port) + "\n");
  // Both links come from the data file this time, which shows that the kill lost neither of them.
  EXPECT_EQ(queueURLs(stateText(port)), both);
}

// The lock is taken before the copy that holds it listens: a second start waits for the port.
// Here this test holds the lock, and a loopback server stands in for a copy without a window.
TEST(OneCopyPerDataFolder, SecondStartWaitsForThePortOrSaysTheCopyDoesNotAnswer) {
  // Its answer of false for the window sends the second start to the browser, so the record can
  // show which address it was given.
  LoopbackServer copy([](httplib::Server& server) {
    server.Get("/api/show-window", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"window\":false}\n", "application/json");
    });
  });
  // Either the port turns up while the second start is waiting, or it does not and the user has to
  // be told.
  struct Case {
    bool writesPort;
    std::string said;  // on stderr, where the message goes without a display
  };
  for (const Case& c : std::vector<Case>{
           {true, ""},
           {false,
            "Tarnwick is already running with this data folder, but it does not answer. "
            "Please close the other copy and try again."}}) {
    SCOPED_TRACE(c.writesPort ? "port written late" : "port never written");
    TempDir dir;
    // Taken by the test process before the program starts, so the program finds the folder locked
    // with no port to go to.
    DataFolderLock held = lockDataFolder(dir.path);
    ASSERT_EQ(held.outcome, FolderLockOutcome::Taken);
    std::string record = dir.file("browser-record");
    writeScript(dir.file("browser"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record + "'\n");
    EnvironmentChanges env = {{"HOME", dir.path},
                              {"TARNWICK_DATA_DIR", dir.path},
                              {"TARNWICK_PORT", std::to_string(freeLoopbackPort())},
                              {"TARNWICK_NO_BROWSER", std::nullopt},
                              {"BROWSER", dir.file("browser")}};
    for (const auto& [name, value] : plainSession({})) env[name] = value;
    StartedProgram second(TARNWICK_BINARY, env, dir.file("stderr"));
    // Long enough for the second start to meet the lock without a port. Written at once, the port
    // might be there on the first look and the waiting would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (c.writesPort) ASSERT_TRUE(writeLockPort(held, copy.port));

    // The limit has to be longer than the program's own patience, since with no port written it
    // ends only after giving up. Both outcomes count as a normal end with status 0.
    EXPECT_EQ(exitStatusWithin(second, std::chrono::seconds(30)), 0);
    std::string said = readFile(dir.file("stderr"));
    if (c.writesPort) {
      EXPECT_TRUE(waitUntil([&] { return readFile(record) == copy.url() + "\n"; }))
          << readFile(record);
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_FALSE(fileExists(record));
    }
    // The data file must not appear in either case: a start that does not hold the lock has no
    // right to write there.
    EXPECT_FALSE(fileExists(dir.file("tarnwick_data.json"))) << "the second start saved a state";
    releaseDataFolderLock(held);
  }
}

TEST(OneCopyPerDataFolder, AFolderThatDoesNotExistYetIsServedWithoutALock) {
  TempDir seed;
  std::string folder = seed.file("later");
  int port = freeLoopbackPort();
  // The folder is named but not made, so the lock file has no parent folder at this moment and
  // cannot be created.
  StartedProgram program(TARNWICK_BINARY,
                         {{"HOME", seed.path},
                          {"TARNWICK_DATA_DIR", folder},
                          {"TARNWICK_PORT", std::to_string(port)},
                          {"TARNWICK_NO_BROWSER", "1"}},
                         seed.file("stderr"));
  ASSERT_TRUE(waitUntil([&] { return stateStatus(port) == 200; })) << readFile(seed.file("stderr"));
  std::string said = readFile(seed.file("stderr"));
  std::string line = "Could not lock the data folder (" + folder +
                     "/tarnwick.lock: No such file or directory) - a second copy started on it "
                     "would not be noticed.\n";
  // Position 0 means that the warning is the first thing the program says.
  EXPECT_EQ(said.find(line), 0u) << said;
  // The search starts at 1 to step over the warning already found at 0, so a hit would be a second
  // one.
  EXPECT_EQ(said.find(line, 1), std::string::npos) << "said once: " << said;
}

// --- Message boxes without a display, in this process: the window module, loaded here, cannot
// show them, and without the module there is nothing to show them with.

// CTest runs these tests without DISPLAY and WAYLAND_DISPLAY; run by hand on a desktop, a real
// dialog would wait for a click.
class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // A variable that is set but empty counts as a display here too, since getenv then returns a
    // pointer. A skip in SetUp keeps the test body from running.
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
      GTEST_SKIP() << "needs an environment without a display, as CTest gives it";
  }
  // Gives the same test both ways to fail: a module that finds no display, and no module at all.
  // The user must see the same text either way.
  static std::vector<std::pair<std::string, WindowModule>> modules() {
    WindowModule loaded = loadWindowModule(TARNWICK_WINDOW_MODULE);
    // The ASSERT macros need a function that returns nothing, so this is an EXPECT. Without it a
    // failed load would quietly turn the first entry into a copy of the second.
    EXPECT_TRUE(loaded.loaded()) << loaded.failure;
    return {{"the window module", loaded}, {"no module", WindowModule{}}};
  }
};

TEST_F(NoDisplay, MessageBoxWritesTitleAndTextToStderr) {
  for (const auto& [name, module] : modules()) {
    SCOPED_TRACE(name);
    ::testing::internal::CaptureStderr();
    // The expected form is the title, an empty line, the text and a closing line feed, with the
    // dash passed through as UTF-8.
    messageBox(module, "Tarnwick by Velmora", "First line.\nSecond line — with a dash.");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Tarnwick by Velmora\n\nFirst line.\nSecond line — with a dash.\n");
  }
}

TEST_F(NoDisplay, MessageBoxWithANulShowsNothing) {
  using namespace std::string_literals;
  for (const auto& [name, module] : modules()) {
    SCOPED_TRACE(name);
    // The s suffix keeps the characters behind the NUL in the string; a plain literal would stop
    // at it. The rows put the NUL in the title, in the text, and in both.
    for (const auto& [title, text] : std::vector<std::pair<std::string, std::string>>{
             {"Tarnwick\0by"s, "text"}, {"Tarnwick", "te\0xt"s}, {"\0"s, "\0"s}}) {
      ::testing::internal::CaptureStderr();
      messageBox(module, title, text);
      // Nothing at all is expected, not even the part before the NUL.
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
  }
}

TEST_F(NoDisplay, FatalStartupLogsAndShowsTheMessage) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  ::testing::internal::CaptureStderr();
  // The call returns to its caller, so the test can go on and read what it left behind.
  fatalStartup(app, "Tarnwick could not find a free local port.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tarnwick by Velmora\n\nTarnwick could not find a free local port.\n");
  // The whole log is compared, so exactly one line is written. It carries the prefix that the
  // message box does not show.
  EXPECT_EQ(logMessages(dir.file("app.log")),
            std::vector<std::string>{"STARTUP ERROR: Tarnwick could not find a free local port."});
}

TEST(WebViewFolder, IsMadeWithItsParentsOrExplainsWhyNot) {
  TempDir dir;
  // With no mask the modes checked below are exactly those that makeFolders asks for. The old mask
  // is back before the first assertion that could leave the test early.
  mode_t mask = ::umask(0);
  std::string error;
  EXPECT_TRUE(makeFolders(dir.file("a/b/c"), error)) << error;
  EXPECT_TRUE(makeFolders(dir.file("a/b/c"), error)) << "an existing folder is fine: " << error;
  ::umask(mask);
  // The parents made on the way must get the same mode as the folder that was asked for.
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.file(folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << folder;
  }

  writeFile(dir.file("file"), "");
  // Something with that name exists, but it is no folder, so it must not pass as "already there"
  // the way a/b/c did above.
  EXPECT_FALSE(makeFolders(dir.file("file"), error));
  EXPECT_EQ(error, dir.file("file") + ": Not a directory");
  EXPECT_FALSE(makeFolders(dir.file("file/below"), error));
  // The message names the full path that was asked for, not the file that stands in its way.
  EXPECT_EQ(error, dir.file("file/below") + ": Not a directory");
}

}  // namespace tarnwick::testing

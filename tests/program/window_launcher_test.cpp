// The desktop launcher: where it goes, that desktops start the right program from it whatever
// the program's folder is called, and that the real program writes it exactly once.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "app/window_host.h"
#include "running_binary.h"
#include "test_support.h"
#include "window_test_support.h"

namespace tarnwick::testing {

namespace {

// Throws when the path does not exist, so it is meant for files and folders that are already in
// place.
std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The first argument of the launcher's Exec line as a desktop would split it.
std::string execProgramOf(const std::string& launcherPath) {
  // Two layers are undone in turn: GLib's key file reader resolves the escapes of the file format,
  // then the shell rules split the line. Field codes are not touched, so a doubled %% stays
  // doubled. A failure at either layer gives an empty string.
  GKeyFile* file = g_key_file_new();
  std::string program;
  if (g_key_file_load_from_file(file, launcherPath.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) program = argv[0];
    // exec and argv may still be null when the key or the parsing failed; both GLib functions
    // accept that.
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(file);
  return program;
}

// Starts the launcher the way a desktop does, through GLib's implementation of the launcher
// format (`gio launch`), with `environment` added and no display.
bool launch(const std::string& launcherPath, const std::map<std::string, std::string>& environment,
            std::string& error) {
  std::map<std::string, std::string> variables;
  // The environment goes through a map so that each name ends up with one value. Plain appending
  // could leave a name in twice, with the reader deciding which one counts.
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    // Split at the first "=", since a value may hold more of them: A=b=c gives the name A and the
    // value b=c.
    size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Erased before the caller's additions, so a test can still set one of these on purpose.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "TARNWICK_DATA_DIR", "XDG_DESKTOP_DIR"})
    variables.erase(name);
  for (const auto& [name, value] : environment) variables[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only after entries is complete, because a growing vector moves its strings
  // and would leave earlier pointers dangling. The list must end with a null pointer.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  TempDir scratch;
  std::string said = scratch.file("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // What gio writes to stderr goes to a file, so that it can become part of the error text.
  posix_spawn_file_actions_addopen(&actions, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // argv needs pointers to writable characters, so the three words live in strings that outlast
  // the call.
  std::string program = "gio", verb = "launch", file = launcherPath;
  char* argv[] = {program.data(), verb.data(), file.data(), nullptr};
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno, which is why strerror is given this
  // result.
  int failed = posix_spawnp(&pid, "gio", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    error = std::string("gio could not be started: ") + std::strerror(failed);
    return false;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Success means that gio accepted the launcher and ended with 0. The program it started may not
  // have done anything yet, so callers wait for a sign of it.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = "gio launch failed: " + readFile(said);
  return false;
}

bool validatorAvailable() {
  // The shell's own lookup, so the test needs no fixed path. Without the tool the validation step
  // is left out and the other checks still run.
  return std::system("command -v desktop-file-validate >/dev/null") == 0;
}

}  // namespace

TEST(DesktopFolder, FollowsUserDirsThenTheEnvironmentThenHome) {
  struct Case {
    const char* name;
    std::optional<std::string> userDirs;  // contents of user-dirs.dirs
    std::optional<std::string> environment;
    std::string expected;  // "~" stands for HOME
  };
  // The rows fix the order: a usable entry in the file, then an absolute path from the
  // environment, then Desktop below home. An entry that is commented out, relative or unterminated
  // counts as none, and the longer key XDG_DESKTOP_DIRS must not be taken for XDG_DESKTOP_DIR.
  const std::vector<Case> cases = {
      {"nothing set", std::nullopt, std::nullopt, "~/Desktop"},
      {"home-relative", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", std::nullopt, "~/Schreibtisch"},
      {"absolute, among other keys",
       "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n"
       "XDG_DESKTOP_DIR=\"/srv/desk\"\nXDG_MUSIC_DIR=\"$HOME/m\"\n",
       std::nullopt, "/srv/desk"},
      {"escaped characters", "XDG_DESKTOP_DIR=\"$HOME/my \\\"desk\\\" \\$x\"\n", std::nullopt,
       "~/my \"desk\" $x"},
      {"desktop switched off points at home", "XDG_DESKTOP_DIR=\"$HOME\"\n", std::nullopt, "~"},
      {"the last assignment wins",
       "XDG_DESKTOP_DIR=\"$HOME/first\"\n  XDG_DESKTOP_DIR = \"$HOME/second\"\n", std::nullopt,
       "~/second"},
      {"commented out", "# XDG_DESKTOP_DIR=\"/nope\"\n", std::nullopt, "~/Desktop"},
      {"not a form the file allows", "XDG_DESKTOP_DIR=\"relative/desk\"\nXDG_DESKTOP_DIRS=\"/x\"\n",
       std::nullopt, "~/Desktop"},
      {"unterminated", "XDG_DESKTOP_DIR=\"$HOME/open\n", std::nullopt, "~/Desktop"},
      {"environment when the file has none", std::nullopt, "/env/desk", "/env/desk"},
      {"the file before the environment", "XDG_DESKTOP_DIR=\"$HOME/file\"\n", "/env/desk",
       "~/file"},
      {"a relative environment value is ignored", std::nullopt, "desk", "~/Desktop"},
  };
  for (const Case& c : cases) {
    // Fresh folders for each row, so a user-dirs.dirs written for one row cannot decide the next.
    TempDir home, config;
    UserFolders folders{home.path, config.path, c.environment.value_or("")};
    if (c.userDirs) writeFile(config.file("user-dirs.dirs"), *c.userDirs);
    std::string expected = c.expected;
    // Only a leading "~" is replaced: "~/Desktop" becomes the home path plus "/Desktop", "~" alone
    // becomes the home path, and "/srv/desk" stays as it is.
    if (expected[0] == '~') expected = home.path + expected.substr(1);
    EXPECT_EQ(desktopFolder(folders), expected) << c.name;
  }

  // Without XDG_CONFIG_HOME the file is looked for in ~/.config.
  TempDir home;
  std::filesystem::create_directories(home.file(".config"));
  writeFile(home.file(".config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(desktopFolder(UserFolders{home.path, "", ""}), home.path + "/Bureau");
}

TEST(DesktopLauncher, StartsTheRightProgramInItsFolderWhateverTheFolderIsCalled) {
  // The names hold characters with a meaning in one of the layers a path passes through: escapes
  // of the key file, quoting in the Exec line, and field codes such as %f. A path escaped for one
  // layer but not for the next fails here.
  const std::vector<std::string> folderNames = {
      "plain",        "with space",       "it's",          "100% done",
      "%f %u %% %k",  "say \"hi\"",       "back\\slash",   "$HOME `id`",
      "a;b&c|d>e<f",  "tab\there",        "new\nline",     " leading",
      "~tilde #hash", "(paren)*?[x]",     "ümlaut – dash", "two\\\\back",
      "end\\",        "\\n not an escape"};
  TempDir dir;
  bool validate = validatorAvailable();
  for (const std::string& name : folderNames) {
    SCOPED_TRACE("folder \"" + name + "\"");
    std::string folder = dir.file(name);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::string program = folder + "/tarnwick";
    std::string record = dir.file("record");
    // The record of the round before would end the wait below at once and be compared with the
    // wrong folder.
    std::filesystem::remove(record);
    // Notes the path it was started by, the folder it runs in and the number of its arguments. The
    // record's path comes through the environment, which also shows that launch passes its
    // additions on.
    writeScript(program,
                "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$(pwd -P)\" \"$#\" > \"$LAUNCH_RECORD\"\n");

    std::string icon = folder + "/icon.png";
    std::string launcher = dir.file("Tarnwick.desktop");
    writeFile(launcher, desktopEntryText(program, icon));
    if (validate) {
      // Plain single quotes are enough, as the launcher lies beside the oddly named folder and not
      // in it. The output goes to stderr, where it appears with the test's messages.
      std::string command = "desktop-file-validate '" + launcher + "' >&2";
      EXPECT_EQ(std::system(command.c_str()), 0) << readFile(launcher);
    }

    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, launcher.c_str(), G_KEY_FILE_NONE, nullptr));
    auto value = [&](const char* key) {
      gchar* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
      // The marker keeps an absent key apart from one that is there with an empty value.
      std::string result = text ? text : "<missing>";
      g_free(text);
      return result;
    };
    EXPECT_EQ(value("Type"), "Application");
    EXPECT_EQ(value("Name"), "Tarnwick");
    EXPECT_EQ(value("Comment"), "Tarnwick by Velmora");
    // Compared after GLib has undone the escapes, so this checks what a desktop reads and not how
    // the file spells it.
    EXPECT_EQ(value("Path"), folder);
    EXPECT_EQ(value("Icon"), icon);
    EXPECT_EQ(value("Terminal"), "false");
    g_key_file_free(file);

    std::string error;
    ASSERT_TRUE(launch(launcher, {{"LAUNCH_RECORD", record}}, error)) << error;
    // The shell creates the file before printf fills it, so the wait is for content and not for
    // the file.
    ASSERT_TRUE(waitUntil([&] { return readFile(record).size() > 0; })) << readFile(launcher);
    // The folder may end in a line feed, so compare whole texts, not lines.
    EXPECT_EQ(readFile(record), program + "\n" + canonical(folder) + "\n0\n") << readFile(launcher);
  }
}

TEST(DesktopLauncher, HasNoIconLineWithoutAnIcon) {
  std::string text = desktopEntryText("/opt/tarnwick/tarnwick", "");
  EXPECT_EQ(text.find("Icon="), std::string::npos);
  // The program is put in quotes even where its path has no character that needs them.
  EXPECT_NE(text.find("Exec=\"/opt/tarnwick/tarnwick\"\n"), std::string::npos);
}

// --- The real program.

namespace {

// Home, data and settings folders that outlive a single run, so that a second run on the same
// object finds what the first one left behind.
struct LauncherRun {
  TempDir dir;
  std::string home() const { return dir.file("home"); }
  std::string data() const { return dir.file("data"); }
  std::string config() const { return dir.file("config"); }
  LauncherRun() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(data());
    std::filesystem::create_directories(config());
  }
  // Runs the program until it serves and has got past the launcher step.
  void run(const std::string& binary = TARNWICK_BINARY) {
    // A new port for every run also makes the fallback line unique. The log keeps growing, and
    // with a fixed port the line of an earlier run would end the second wait too soon.
    int port = freeLoopbackPort();
    StartedProgram program(binary,
                           {{"HOME", home()},
                            {"XDG_CONFIG_HOME", config()},
                            {"XDG_DESKTOP_DIR", std::nullopt},
                            {"TARNWICK_DATA_DIR", data()},
                            {"TARNWICK_PORT", std::to_string(port)},
                            {"TARNWICK_NO_BROWSER", "1"}},
                           dir.file("stderr"));
    ASSERT_TRUE(waitUntil([&] { return stateStatus(port) == 200; }));
    // The fallback comes after the launcher step, and its line is the last of a run.
    ASSERT_TRUE(waitUntil([&] {
      return readFile(data() + "/app.log").find("at http://127.0.0.1:" + std::to_string(port)) !=
             std::string::npos;
    })) << readFile(data() + "/app.log");
  }
  size_t count(const std::string& text) const {
    std::string log = readFile(data() + "/app.log");
    size_t n = 0;
    // Goes on one character after each hit, so overlapping matches count too. A text that does not
    // occur gives 0.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

}  // namespace

TEST(DesktopLauncher, FirstRunWritesItIntoTheDesktopFolderOnceOnly) {
  LauncherRun run;
  std::string desktop = run.home() + "/Arbeitsfläche";
  std::filesystem::create_directories(desktop);
  writeFile(run.config() + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n");

  run.run();
  std::string launcher = desktop + "/Tarnwick.desktop";
  ASSERT_TRUE(fileExists(launcher));
  // This entry in the saved state is what a later run has to go by, since the launcher itself may
  // have been removed.
  EXPECT_NE(readFile(run.data() + "/tarnwick_data.json").find("\"shortcutCreated\": true"),
            std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(launcher.c_str(), &info), 0);
  // All three execute bits must be set, for owner, group and others; a single one would not equal
  // 0111.
  EXPECT_EQ(info.st_mode & 0111, 0111u) << "desktops start executable launchers only";
  EXPECT_EQ(execProgramOf(launcher), canonical(TARNWICK_BINARY));
  std::string text = readFile(launcher);
  // The expected folder is the program's path up to its last slash. The line feeds on both sides
  // make it a whole line, so a longer path cannot match.
  EXPECT_NE(
      text.find("\nPath=" +
                canonical(TARNWICK_BINARY).substr(0, canonical(TARNWICK_BINARY).rfind('/')) + "\n"),
      std::string::npos)
      << text;
  std::string icon = run.data() + "/TarnwickData/tarnwick.png";
  EXPECT_NE(text.find("\nIcon=" + icon + "\n"), std::string::npos) << text;
  // The launcher points at a copy in the data folder, which has to equal the resource byte for
  // byte.
  EXPECT_EQ(readFile(icon), readFile(std::string(TARNWICK_RESOURCES) + "/tarnwick-256.png"));
  // Lines with this word are expected only after a failure; the next test counts one for its
  // failed attempt.
  EXPECT_EQ(run.count("Shortcut:"), 0u);

  // The second run leaves the desktop alone, even when the launcher has been removed.
  std::filesystem::remove(launcher);
  run.run();
  EXPECT_FALSE(fileExists(launcher));
  // Both runs wrote to the same log.
  EXPECT_EQ(run.count("Falling back to the default browser at "), 2u);
}

TEST(DesktopLauncher, AFailedFirstAttemptIsNeverRepeated) {
  LauncherRun run;  // no desktop folder in the fresh home
  run.run();
  std::string launcher = run.home() + "/Desktop/Tarnwick.desktop";
  // The log must name the full path and the system's reason, on a line of its own, and exactly
  // once.
  EXPECT_EQ(run.count("  Shortcut: writing the launcher failed: " + launcher +
                      ": No such file or directory\n"),
            1u)
      << readFile(run.data() + "/app.log");
  // The entry is set after a failure as well: it records that the attempt was made, not that it
  // worked.
  EXPECT_NE(readFile(run.data() + "/tarnwick_data.json").find("\"shortcutCreated\": true"),
            std::string::npos);

  // Now the attempt could succeed, so a launcher that is still absent shows that no second one was
  // made.
  std::filesystem::create_directories(run.home() + "/Desktop");
  run.run();
  EXPECT_FALSE(fileExists(launcher));
  EXPECT_EQ(run.count("Shortcut:"), 1u);
}

TEST(DesktopLauncher, ProgramInAFolderWithAQuoteIsStartedFromTheLauncher) {
  LauncherRun run;
  std::filesystem::create_directories(run.home() + "/Desktop");
  // An apostrophe, spaces and a percent sign in one name, this time with the real program and the
  // launcher it writes itself.
  std::string folder = run.dir.file("Velmora's tools 100%");
  std::filesystem::create_directories(folder);
  std::string copy = canonical(folder) + "/tarnwick";
  std::filesystem::copy_file(TARNWICK_BINARY, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  // Runs the copy and not the built program, so the launcher it writes points into the oddly named
  // folder.
  run.run(copy);
  std::string launcher = run.home() + "/Desktop/Tarnwick.desktop";
  ASSERT_TRUE(fileExists(launcher)) << readFile(run.data() + "/app.log");

  // Started from the launcher with no data folder named, the copy keeps its data next to
  // itself and serves.
  int port = freeLoopbackPort();
  std::string error;
  // launch takes TARNWICK_DATA_DIR out of the environment, which leaves the copy to choose its
  // data folder.
  ASSERT_TRUE(launch(launcher,
                     {{"HOME", run.home()},
                      {"XDG_CONFIG_HOME", run.config()},
                      {"TARNWICK_PORT", std::to_string(port)},
                      {"TARNWICK_NO_BROWSER", "1"}},
                     error))
      << error;
  pid_t started = -1;
  // gio did the starting, so the process id is not known here and is looked up by the program's
  // path. The condition stores it for the checks and the kill below.
  ASSERT_TRUE(waitUntil([&] { return (started = processRunning(copy)) > 0; }));
  ASSERT_TRUE(waitUntil([&] { return stateStatus(port) == 200; }));
  // The working folder comes from the launcher's Path line, as the test itself runs elsewhere.
  EXPECT_EQ(processCwd(started), canonical(folder));
  EXPECT_TRUE(waitUntil([&] { return fileExists(folder + "/tarnwick_data.json"); }));
  ::kill(started, SIGKILL);
}

}  // namespace tarnwick::testing

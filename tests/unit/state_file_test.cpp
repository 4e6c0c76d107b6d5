/*
 * Follows the data file through its whole life in real temporary folders: where it is placed, what
 * loading makes of missing, partial or damaged content, the exact bytes a save writes, and how a
 * failed save is told. Most tests build a LoadedApp, which writes the starting file and loads it,
 * then change the state, save, and look at the folder, app.log or the state answer. A save is
 * carried out by a separate writer, so the disk may be checked only after the wait for that change
 * has ended.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "core/os.h"
#include "store/endpoints.h"
#include "store/state_codec.h"
#include "store/store.h"
#include "test_support.h"

namespace tarnwick::testing {
namespace {

// saveLocked needs the mutex and returns the number of the change to wait for. The inner block
// gives the mutex back before the wait, since a writer kept out by it could not finish the save.
// The wait also ends when the save fails, which the failure tests below rely on.
void saveAndWait(App& app) {
  uint64_t change = 0;
  {
    std::lock_guard lock(app.mu);
    change = saveLocked(app);
  }
  waitSaved(app, change);
}

// Loads an App from a data file holding `text` (or from no file at all).
struct LoadedApp {
  // Declared before app, so it is destroyed after it: an App that ends with a change still unsaved
  // writes it then, and needs its folder to exist.
  TempDir dir;
  App app;
  explicit LoadedApp(const std::string* text) {
    if (text) writeFile(dir.file("tarnwick_data.json"), *text);
    // Must be set before loadState, which finds the data file through this setting.
    app.settings.dataDir = dir.path;
    loadState(app);
  }
  void save() { saveAndWait(app); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Sorted, app.log comes first, then the data file,
    // then a file set aside, whose name is the data file's with more after it.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The messages of the app.log lines, without their time stamps.
std::vector<std::string> logMessages(const TempDir& dir) {
  std::vector<std::string> messages;
  if (!fileExists(dir.file("app.log"))) return messages;
  std::istringstream log(readFile(dir.file("app.log")));
  // The first 21 characters of a line are its stamp. A line shorter than that makes substr throw,
  // which fails the test.
  for (std::string line; std::getline(log, line);) messages.push_back(line.substr(21));
  return messages;
}

// Calls the handler directly, not through dispatch, so the request guard plays no part. The text
// ends with the newline that follows the JSON.
std::string stateAnswer(App& app) {
  Request req;
  Response res;
  handleState(app, req, res);
  return bodyText(res);
}

// The full sentence for a failed save. The log line and the answer's "problem" member are both
// compared with it, so a change of wording has to reach both.
std::string saveFailed(const std::string& reason) {
  return "Save failed: " + reason +
         " - changes are kept in memory and saved again with the next change";
}

TEST(DataPath, FollowsTheDataFolderSetting) {
  TempDir dir;
  Settings settings;
  settings.dataDir = dir.path;
  EXPECT_EQ(dataPath(settings), dir.path + "/tarnwick_data.json");
  settings.dataDir = "";
  std::string beside = dataPath(settings);  // next to the test executable
  EXPECT_EQ(std::filesystem::path(beside).filename(), "tarnwick_data.json");
  // This holds while the test executable's folder is writable and is not an installed copy's bin
  // folder; otherwise the user's data home would be chosen, as the next test shows.
  EXPECT_EQ(std::filesystem::path(beside).parent_path(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(DataPath, APortableCopyKeepsItsDataBesideItselfAnInstalledOneInTheUsersDataHome) {
  // The facts are, in order: the setting, the executable's folder, whether it is writable, whether
  // the copy is installed, XDG_DATA_HOME and the home folder. The setting is used as it stands,
  // while a data home gets "tarnwick" added. With no home known, the executable's folder is the
  // last resort even though it is not writable.
  struct Case {
    const char* name;
    DataFolderFacts facts;
    std::string folder;
  } cases[] = {
      {"the setting wins", {"/set", "/opt/tw", false, true, "/xdg", "/home/u"}, "/set"},
      {"portable", {"", "/opt/tw", true, false, "/xdg", "/home/u"}, "/opt/tw"},
      {"not writable", {"", "/usr/bin", false, false, "/xdg", "/home/u"}, "/xdg/tarnwick"},
      {"installed, writable (root)",
       {"", "/usr/bin", true, true, "", "/root"},
       "/root/.local/share/tarnwick"},
      {"a relative XDG_DATA_HOME is ignored",
       {"", "/usr/bin", false, true, "rel", "/home/u"},
       "/home/u/.local/share/tarnwick"},
      {"no home at all", {"", "/usr/bin", false, true, "", ""}, "/usr/bin"},
      {"nothing known", {"", "", false, false, "", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseDataFolder(c.facts), c.folder) << c.name;
}

TEST(DataPath, AnInstalledCopyIsAnExecutableInBinWithItsLibraryFolderBeside) {
  TempDir dir;
  std::filesystem::create_directories(dir.path + "/usr/bin");
  std::filesystem::create_directories(dir.path + "/portable/bin");
  std::filesystem::create_directories(dir.path + "/usr/lib/tarnwick");
  // Both conditions count. /portable/bin has the right name but no lib/tarnwick beside it;
  // /usr/lib does have that folder beside it, so only its name turns it away.
  EXPECT_EQ(installedLibraryFolder(dir.path + "/usr/bin"), dir.path + "/usr/lib/tarnwick");
  EXPECT_EQ(installedLibraryFolder(dir.path + "/portable/bin"), "");
  EXPECT_EQ(installedLibraryFolder(dir.path + "/usr/lib"), "");  // not a bin folder
  EXPECT_EQ(installedLibraryFolder(""), "");
}

TEST(PrepareFirstChange, LeavesTheFirstAddAndTheFirstSaveNothingToWorkOut) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  for (int i = 0; i < 500; ++i) {
    Link link;
    link.ID = i + 1;
    link.URL = "https://site" + std::to_string(i) + ".example/post";
    app.state.Links.push_back(link);
  }
  app.state.NextID = 501;
  // Called without the mutex, and before anything is added or saved, so that the work is already
  // done when the first change comes.
  prepareFirstChange(app);
  {
    std::lock_guard lock(app.mu);
    // The remembered keys are current only while their change number equals the list's. Equal
    // numbers here mean the add below need not work out the 500 keys again.
    EXPECT_EQ(app.queueKeys.queueChange, app.state.Links.changeNumber());
    EXPECT_EQ(app.queueKeys.keyOfLink.size(), 500u);
    // A run with its file text present does not have to be encoded for the first save.
    for (const EncodedRun& run : app.state.Links.encodedRuns()) EXPECT_NE(run.fileText, nullptr);
  }
  // What it worked out is what the add and the save use: a duplicate is still one.
  AddedLinks added = addLinks(app, "", "", "https://site7.example/post\nhttps://new.example/");
  // Of the two addresses, site7 is already in the queue, so one id is given and one address is
  // counted as skipped.
  EXPECT_EQ(added.IDs.size(), 1u);
  EXPECT_EQ(added.Skipped, 1);
  // No wait is needed: addLinks returns only when the save holding its links is done.
  EXPECT_EQ(readFile(app.dataFile), encodeStateFile(app.state));
}

TEST(LoadState, RepairsWhatIsMissing) {
  // Each text decodes, so it is repaired in place: absent or null lists become empty, and a
  // counter that is absent or 0 becomes 1. The 7 is kept because its key is matched without regard
  // to letter case and no id is higher.
  struct Case {
    const char* text;
    int64_t nextId;
  } cases[] = {
      {"{}", 1},
      {"null", 1},
      {R"({"nextId":0,"links":null,"batches":null,"history":null})", 1},
      {R"({"NEXTID":7,"unknownMember":[1,2,3]})", 7},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    LoadedApp loaded(&text);
    const State& s = loaded.app.state;
    EXPECT_EQ(s.NextID, c.nextId) << c.text;
    EXPECT_EQ(s.NextBatchID, 1) << c.text;
    EXPECT_EQ(s.NextGroupID, 1) << c.text;
    EXPECT_TRUE(s.Links.empty() && s.Batches.empty() && s.History.empty()) << c.text;
    EXPECT_FALSE(s.ShortcutCreated) << c.text;
    // With this flag set, the next save would move a perfectly readable file aside.
    EXPECT_FALSE(loaded.app.setAsideUnreadableFile) << c.text;
  }
}

TEST(LoadState, UndecodableFileIsKeptAsideAtTheFirstSave) {
  // Each text fails in its own way: broken syntax, a wrong type within a link, a fraction for a
  // whole number, text for a switch, and a second value after the first. One such fault refuses
  // the whole file; nothing is taken from its readable parts.
  const char* undecodable[] = {
      "{not json",
      R"({"links":[{"id":1,"url":42}]})",  // a number where text is expected, deep inside
      R"({"nextId":1.5})",
      R"({"shortcutCreated":"yes"})",
      "{} {}",
  };
  for (const char* text : undecodable) {
    std::string original = text;
    LoadedApp loaded(&original);
    EXPECT_EQ(loaded.app.state.NextID, 1) << text;
    EXPECT_TRUE(loaded.app.state.Links.empty()) << text;
    // Loading writes nothing.
    EXPECT_EQ(readFile(loaded.dir.file("tarnwick_data.json")), original) << text;

    EXPECT_EQ(problemLocked(loaded.app), "") << "nothing is set aside before the first save";

    loaded.save();
    std::vector<std::string> files = loaded.files();
    // The log, the new data file and the kept original. A temporary file left behind would make a
    // fourth.
    ASSERT_EQ(files.size(), 3u) << text;
    EXPECT_EQ(files[0], "app.log");
    EXPECT_EQ(files[1], "tarnwick_data.json");
    EXPECT_EQ(files[2].rfind("tarnwick_data.json.unreadable-", 0), 0u) << files[2];
    // The time in the name differs from run to run, so only its length is compared, using a sample
    // stamp of the same form.
    EXPECT_EQ(files[2].size(), std::string("tarnwick_data.json.unreadable-20250307-140509").size());
    EXPECT_EQ(readFile(loaded.dir.file(files[2])), original);
    const std::string notice = "Your earlier data file could not be read. It was kept as " +
                               files[2] + ", and Tarnwick started with an empty state.";
    EXPECT_EQ(problemLocked(loaded.app), notice);
    EXPECT_EQ(logMessages(loaded.dir), std::vector<std::string>{notice});

    loaded.save();  // only the first save sets a file aside; the notice stays
    EXPECT_EQ(loaded.files().size(), 3u);
    // The notice can be put into the expected JSON as it is, because it holds no character that
    // the encoder escapes.
    EXPECT_EQ(stateAnswer(loaded.app),
              R"({"batches":[],"history":[],"links":[],"problem":")" + notice + "\"}\n");
  }
}

// A byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD, and the file still loads. The
// E9 would open a three-byte sequence, but the closing quote follows it; the quote must not be
// swallowed, or the string would never end.
TEST(LoadState, StrayBytesReadAsReplacementCharacters) {
  std::string text =
      "{\"links\":[{\"id\":1,\"url\":\"https://a.example/x\xFFy\",\"batchName\":\"caf\xE9\"}]}";
  LoadedApp loaded(&text);
  ASSERT_EQ(loaded.app.state.Links.size(), 1u);
  EXPECT_EQ(loaded.app.state.Links[0].URL, "https://a.example/x\xEF\xBF\xBDy");
  EXPECT_EQ(loaded.app.state.Links[0].BatchName, "caf\xEF\xBF\xBD");
  EXPECT_FALSE(loaded.app.setAsideUnreadableFile);
}

TEST(LoadState, CountersAreRaisedAboveEveryIdInUse) {
  // Each counter must exceed the ids in use, or a new record would share an id with an old one. In
  // the first case link 7 gives 8, and batch 4, higher than the link's batchId 3, gives 5. In the
  // second, links in history count too: 9 gives 10, and batchId 11 gives 12 although no batch has
  // that id. Counters already high enough stay, and negative ones rise to 1.
  struct Case {
    const char* text;
    int64_t nextId, nextBatchId, nextGroupId;
  } cases[] = {
      {R"({"nextId":2,"links":[{"id":7,"batchId":3}],"batches":[{"id":4}]})", 8, 5, 1},
      {R"({"history":[{"id":6,"links":[{"id":9,"batchId":11}]},{"id":2}]})", 10, 12, 7},
      {R"({"nextId":50,"nextBatchId":60,"nextGroupId":70,"links":[{"id":7}]})", 50, 60, 70},
      {R"({"nextId":-5,"nextBatchId":-1,"links":[{"id":-3}]})", 1, 1, 1},
      // Nothing is left above the highest possible id: the counter stays there, exhausted.
      {R"({"links":[{"id":9223372036854775807}],"batches":[{"id":9223372036854775806}]})",
       INT64_MAX, INT64_MAX, 1},
      {R"({"nextId":9223372036854775807})", INT64_MAX, 1, 1},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    LoadedApp loaded(&text);
    const State& s = loaded.app.state;
    EXPECT_EQ(s.NextID, c.nextId) << c.text;
    EXPECT_EQ(s.NextBatchID, c.nextBatchId) << c.text;
    EXPECT_EQ(s.NextGroupID, c.nextGroupId) << c.text;
  }
}

TEST(SaveLocked, WritesTheExactFileFormat) {
  LoadedApp loaded(nullptr);
  State& s = loaded.app.state;
  Link link;
  link.ID = 1;
  link.URL = "https://example.com/a?x=1&y=<2>";
  link.Host = "example.com";
  link.BatchID = 1;
  link.BatchName = "Mine";
  link.Verdict = "unchecked";
  link.Status = "queued";
  link.IndexStatus = "unknown";
  link.CreatedAt = "2025-03-07 14:05";
  s.Links.push_back(link);
  s.Batches.push_back({1, "Mine"});
  s.NextID = 2;
  s.NextBatchID = 2;
  loaded.save();

  // Spelled out rather than built by the encoder, so that a change to both the encoder and the
  // decoder cannot pass unseen. It fixes the order of members, the two-space indent, the escapes
  // for &, < and >, null for reasons never set, and no newline at the end.
  const std::string expected =
      "{\n"
      "  \"nextId\": 2,\n"
      "  \"nextBatchId\": 2,\n"
      "  \"nextGroupId\": 1,\n"
      "  \"links\": [\n"
      "    {\n"
      "      \"id\": 1,\n"
      "      \"url\": \"https://example.com/a?x=1\\u0026y=\\u003c2\\u003e\",\n"
      "      \"host\": \"example.com\",\n"
      "      \"batchId\": 1,\n"
      "      \"batchName\": \"Mine\",\n"
      "      \"targetUrl\": \"\",\n"
      "      \"verdict\": \"unchecked\",\n"
      "      \"reasons\": null,\n"
      "      \"httpStatus\": 0,\n"
      "      \"finalUrl\": \"\",\n"
      "      \"status\": \"queued\",\n"
      "      \"pingAttempts\": 0,\n"
      "      \"pingedAt\": \"\",\n"
      "      \"pingDetail\": \"\",\n"
      "      \"indexStatus\": \"unknown\",\n"
      "      \"indexDetail\": \"\",\n"
      "      \"createdAt\": \"2025-03-07 14:05\"\n"
      "    }\n"
      "  ],\n"
      "  \"batches\": [\n"
      "    {\n"
      "      \"id\": 1,\n"
      "      \"name\": \"Mine\"\n"
      "    }\n"
      "  ],\n"
      "  \"history\": [],\n"
      "  \"shortcutCreated\": false\n"
      "}";
  EXPECT_EQ(readFile(loaded.dir.file("tarnwick_data.json")), expected);
  EXPECT_EQ(loaded.files(), std::vector<std::string>{"tarnwick_data.json"});  // no ".tmp" left

  // What was written reads back unchanged, and a save of it gives the same bytes.
  std::string text = readFile(loaded.dir.file("tarnwick_data.json"));
  // This second app has a temporary folder of its own, so its save cannot touch the first app's
  // file.
  LoadedApp again(&text);
  EXPECT_EQ(again.app.state.Links.at(0).URL, link.URL);
  // Null must come back as unset, not as an empty list, for the next save to write null again.
  EXPECT_FALSE(again.app.state.Links.at(0).Reasons.has_value());
  again.save();
  EXPECT_EQ(readFile(again.dir.file("tarnwick_data.json")), expected);
}

TEST(SaveLocked, MissingFolderIsToldAndLaterSaveCatchesUp) {
  TempDir dir;
  App app;
  // The path is set directly, with no loadState, to a folder that does not exist. Saving does not
  // create it.
  app.dataFile = dir.file("not-yet/tarnwick_data.json");
  app.state.NextID = 5;
  saveAndWait(app);
  EXPECT_FALSE(fileExists(app.dataFile));
  EXPECT_EQ(problemLocked(app),
            saveFailed(app.dataFile + ".tmp could not be created (No such file or directory)"));
  std::filesystem::create_directory(dir.file("not-yet"));
  // The state has not changed since the failed save. Asking again is enough to write the 5 that
  // was kept in memory and to clear the problem.
  saveAndWait(app);
  EXPECT_NE(readFile(app.dataFile).find("\"nextId\": 5,"), std::string::npos);
  EXPECT_EQ(problemLocked(app), "");
}

TEST(SaveLocked, FailureIsToldOnceAndUntilASaveSucceeds) {
  LoadedApp loaded(nullptr);
  App& app = loaded.app;
  const std::string tmp = loaded.dir.file("tarnwick_data.json.tmp");
  std::filesystem::create_directory(tmp);  // the temporary file cannot be made
  const std::string problem = saveFailed(tmp + " could not be created (Is a directory)");
  // Twenty saves fail in a row for the same reason. The log gets one line for all of them, while
  // the state answer carries the problem for as long as it lasts.
  for (int64_t next = 2; next <= 21; ++next) {
    app.state.NextID = next;
    loaded.save();
  }
  EXPECT_FALSE(fileExists(app.dataFile));
  EXPECT_EQ(logMessages(loaded.dir), std::vector<std::string>{problem});
  EXPECT_EQ(stateAnswer(app),
            R"({"batches":[],"history":[],"links":[],"problem":")" + problem + "\"}\n");

  std::filesystem::remove(tmp);
  loaded.save();
  // 21 is the last value set while saving failed, so the first good save brings the newest state,
  // not the one that failed first.
  EXPECT_NE(readFile(app.dataFile).find("\"nextId\": 21,"), std::string::npos);
  EXPECT_EQ(stateAnswer(app), "{\"batches\":[],\"history\":[],\"links\":[]}\n");

  // The same failure after a good save is a new one, and told again.
  std::filesystem::create_directory(tmp);
  // The good save in between ended the first failure, so this one is logged again although its
  // text is the same.
  loaded.save();
  EXPECT_EQ(logMessages(loaded.dir), (std::vector<std::string>{problem, problem}));
}

// The two cases stop a save at different steps. In the first the temporary file cannot be made, in
// the second it is made but cannot take the data file's place, so each message names a different
// path.
TEST(SaveLocked, EachObstacleHasItsReason) {
  struct Case {
    const char* obstacle;
    std::function<void(const TempDir&)> make;
    std::string reason;  // after the folder's path
  } cases[] = {
      {"folder where the temporary file goes",
       [](const TempDir& d) {
         std::filesystem::create_directory(d.file("tarnwick_data.json.tmp"));
       },
       "/tarnwick_data.json.tmp could not be created (Is a directory)"},
      {"folder where the data file goes",
       [](const TempDir& d) {
         std::filesystem::create_directory(d.file("tarnwick_data.json"));
         // With a file inside, the folder is not an empty one that a plain remove could clear out
         // of the way.
         writeFile(d.file("tarnwick_data.json/inside"), "x");
       },
       "/tarnwick_data.json could not be replaced (Is a directory)"},
  };
  for (const Case& c : cases) {
    LoadedApp loaded(nullptr);
    // The obstacle is made after loading, so loadState finds an empty folder and only the save
    // meets it.
    c.make(loaded.dir);
    loaded.save();
    EXPECT_EQ(problemLocked(loaded.app), saveFailed(loaded.dir.path + c.reason)) << c.obstacle;
  }
}

TEST(SaveLocked, SaveProblemTakesThePlaceOfTheSetAsideNotice) {
  std::string damaged = "{not json";
  LoadedApp loaded(&damaged);
  loaded.save();
  // Taken from the app, not written out, because it names the kept file with a time that changes
  // from run to run.
  const std::string notice = problemLocked(loaded.app);
  ASSERT_EQ(notice.rfind("Your earlier data file could not be read.", 0), 0u) << notice;

  const std::string tmp = loaded.dir.file("tarnwick_data.json.tmp");
  std::filesystem::create_directory(tmp);
  loaded.save();
  EXPECT_EQ(problemLocked(loaded.app), saveFailed(tmp + " could not be created (Is a directory)"));
  std::filesystem::remove(tmp);
  loaded.save();
  // The failed save only covered the notice. Once saving works again the notice must return, since
  // it tells the user where the earlier data is kept.
  EXPECT_EQ(problemLocked(loaded.app), notice);
}

// Checks the shape alone, as the time itself varies: "2025-03-07 14:05" has 16 characters, with
// dashes at 4 and 7, the space at 10 and the colon at 13.
TEST(NowStr, LocalTimeToTheMinute) {
  std::string now = nowStr();
  ASSERT_EQ(now.size(), 16u);
  for (size_t i : {4u, 7u}) EXPECT_EQ(now[i], '-');
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(now[13], ':');
}

TEST(FindQueueLink, LooksOnlyAtTheQueue) {
  App app;
  app.state.Links = {Link{.ID = 4}, Link{.ID = 9}};
  app.state.History.push_back(HistoryGroup{.ID = 1, .Links = std::vector<Link>{Link{.ID = 12}}});
  // Addresses are compared, so a copy of the link would not pass: callers get the queue's own
  // record. Link 12 is only in history, so both lookups answer null for it.
  EXPECT_EQ(findQueueLinkLocked(app, 9), &app.state.Links[1]);
  EXPECT_EQ(findQueueLinkLocked(app, 4), &app.state.Links[0]);
  EXPECT_EQ(findQueueLinkLocked(app, 12), nullptr);
  EXPECT_EQ(editQueueLinkLocked(app, 12), nullptr);
  EXPECT_EQ(editQueueLinkLocked(app, 9), &app.state.Links[1]);
}

}  // namespace
}  // namespace tarnwick::testing

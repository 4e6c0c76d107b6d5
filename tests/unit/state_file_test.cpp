#include <gtest/gtest.h>

#include <filesystem>

#include "store/state_codec.h"
#include "store/store.h"
#include "test_support.h"

namespace tarnwick::testing {
namespace {

// Loads an App from a data file holding `text` (or from no file at all).
struct LoadedApp {
  TempDir dir;
  App app;
  explicit LoadedApp(const std::string* text) {
    if (text) writeFile(dir.file("tarnwick_data.json"), *text);
    setenv("TARNWICK_DATA_DIR", dir.path.c_str(), 1);
    loadState(app);
    unsetenv("TARNWICK_DATA_DIR");
  }
  void save() {
    std::lock_guard lock(app.mu);
    saveLocked(app);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(DataPath, FollowsTheDataFolderSetting) {
  TempDir dir;
  setenv("TARNWICK_DATA_DIR", dir.path.c_str(), 1);
  EXPECT_EQ(dataPath(), dir.path + "/tarnwick_data.json");
  setenv("TARNWICK_DATA_DIR", "", 1);
  std::string beside = dataPath();  // next to the test executable
  EXPECT_EQ(std::filesystem::path(beside).filename(), "tarnwick_data.json");
  EXPECT_EQ(std::filesystem::path(beside).parent_path(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path());
  unsetenv("TARNWICK_DATA_DIR");
}

TEST(LoadState, RepairsWhatIsMissing) {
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
    EXPECT_FALSE(loaded.app.setAsideUnreadableFile) << c.text;
  }
}

TEST(LoadState, UndecodableFileIsKeptAsideAtTheFirstSave) {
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

    loaded.save();
    std::vector<std::string> files = loaded.files();
    ASSERT_EQ(files.size(), 2u) << text;
    EXPECT_EQ(files[0], "tarnwick_data.json");
    EXPECT_EQ(files[1].rfind("tarnwick_data.json.unreadable-", 0), 0u) << files[1];
    EXPECT_EQ(files[1].size(), std::string("tarnwick_data.json.unreadable-20250307-140509").size());
    EXPECT_EQ(readFile(loaded.dir.file(files[1])), original);

    loaded.save();  // only the first save sets a file aside
    EXPECT_EQ(loaded.files().size(), 2u);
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
  LoadedApp again(&text);
  EXPECT_EQ(again.app.state.Links.at(0).URL, link.URL);
  EXPECT_FALSE(again.app.state.Links.at(0).Reasons.has_value());
  again.save();
  EXPECT_EQ(readFile(again.dir.file("tarnwick_data.json")), expected);
}

TEST(EncodeState, DirectWriterMatchesTheValueTree) {
  State s;
  s.NextID = 9;
  s.ShortcutCreated = true;
  Link checked{.ID = 3, .URL = "https://a.com/\u2028<x>&\"q\"", .Verdict = "not_indexable"};
  checked.Reasons = std::vector<std::string>{"one", "caf\xC3\xA9 \xFF"};
  Link emptyReasons{.ID = 4};
  emptyReasons.Reasons = std::vector<std::string>{};
  s.Links = {checked, emptyReasons, Link{.ID = 5}};
  s.Batches = {{1, "List"}, {2, ""}};
  s.History.push_back(HistoryGroup{.ID = 1, .Name = "G", .Links = std::vector<Link>{checked}});
  s.History.push_back(HistoryGroup{.ID = 2, .Links = std::vector<Link>{}});
  s.History.push_back(HistoryGroup{.ID = 3});  // links null, as a file written elsewhere may hold

  EXPECT_EQ(encodeStateFile(s), encodeJSON(stateJSON(s), 2));
  AnswerMap answer{{"links", stateJSON(s)["links"]},
                   {"batches", stateJSON(s)["batches"]},
                   {"history", stateJSON(s)["history"]}};
  EXPECT_EQ(encodeStateAnswer(s), encodeJSON(mapJSON(answer)));
  EXPECT_EQ(encodeStateAnswer(State{}), R"({"batches":[],"history":[],"links":[]})");
}

TEST(SaveLocked, MissingFolderFailsSilentlyAndLaterSaveCatchesUp) {
  TempDir dir;
  App app;
  app.dataFile = dir.file("not-yet/tarnwick_data.json");
  std::lock_guard lock(app.mu);
  app.state.NextID = 5;
  saveLocked(app);
  EXPECT_FALSE(fileExists(app.dataFile));
  std::filesystem::create_directory(dir.file("not-yet"));
  saveLocked(app);
  EXPECT_NE(readFile(app.dataFile).find("\"nextId\": 5,"), std::string::npos);
}

TEST(NowStr, LocalTimeToTheMinute) {
  std::string now = nowStr();
  ASSERT_EQ(now.size(), 16u);
  for (size_t i : {4u, 7u}) EXPECT_EQ(now[i], '-');
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(now[13], ':');
}

TEST(FindLinkIdx, LooksOnlyAtTheQueue) {
  App app;
  app.state.Links = {Link{.ID = 4}, Link{.ID = 9}};
  app.state.History.push_back(HistoryGroup{.ID = 1, .Links = std::vector<Link>{Link{.ID = 12}}});
  EXPECT_EQ(findLinkIdx(app, 9), 1);
  EXPECT_EQ(findLinkIdx(app, 4), 0);
  EXPECT_EQ(findLinkIdx(app, 12), -1);
}

}  // namespace
}  // namespace tarnwick::testing

#include "store/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "state_fixtures.h"
#include "store/state_codec.h"
#include "store/store.h"
#include "test_support.h"

namespace tarnwick::testing {
namespace {

// A queue of `queued` links in two lists and two history groups of three links each.
State someState(int queued = 6) {
  State state;
  state.Batches =
      RecordList<Batch>({Batch{1, "First", std::nullopt}, Batch{2, "Second", std::nullopt}});
  std::vector<Link> links;
  for (int i = 0; i < queued; ++i) {
    int64_t batch = i % 2 + 1;
    links.push_back(freshLink(i + 1, "https://q" + std::to_string(i) + ".example/", batch,
                              batch == 1 ? "First" : "Second"));
  }
  state.Links = RecordList<Link>(std::move(links));
  for (int64_t g = 1; g <= 2; ++g) {
    HistoryGroup& group = state.History.emplace_back();
    group.ID = g;
    group.Name = "Old " + std::to_string(g);
    group.ArchivedAt = "2025-02-01 09:30";
    std::vector<Link> old;
    for (int i = 0; i < 3; ++i) {
      int64_t id = 1000 * g + i;
      old.push_back(
          freshLink(id, "https://h" + std::to_string(id) + ".example/", 100 + g, group.Name));
    }
    group.Links = RecordList<Link>(std::move(old));
  }
  state.NextID = 3000;
  state.NextBatchID = 103;
  state.NextGroupID = 3;
  return state;
}

// The data file written from `state` and the journal base captured with it.
struct WrittenFile {
  std::string text;
  std::shared_ptr<JournalBase> base;
};

WrittenFile writtenFrom(const State& state) {
  WrittenFile file{encodeStateFile(state), captureJournalBase(state)};
  file.base->bytes = file.text.size();
  file.base->crc = crcOfPieces({file.text});
  return file;
}

// The state a start finds: the file decoded, then the journal applied.
State loaded(const WrittenFile& file, const std::string& journal, JournalRead expected) {
  State state = stateFromDataFile(file.text);
  EXPECT_EQ(applyJournal(journal, file.base->bytes, file.base->crc, state), expected);
  return state;
}

Link& queueLink(State& state, int64_t id) {
  for (size_t i = 0; i < state.Links.size(); ++i) {
    if (state.Links[i].ID == id) return state.Links.edit(i);
  }
  throw std::runtime_error("no link " + std::to_string(id));
}

// Every kind of change the handlers make to the lists, each on its own after the file was
// written: the journal told against that file brings a start to the very same data file.
TEST(Journal, TellsEveryKindOfChangeSoThatTheFileAndItGiveTheStateBack) {
  struct Case {
    const char* name;
    std::function<void(State&)> change;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](State&) {}},
      {"a link added to a new list",
       [](State& s) {
         int64_t batch = s.NextBatchID++;
         s.Batches.push_back(Batch{batch, "Third", std::nullopt});
         s.Links.push_back(freshLink(s.NextID++, "https://new.example/", batch, "Third"));
       }},
      {"a link checked", [](State& s) { queueLink(s, 3).Verdict = "indexable"; }},
      {"links deleted",
       [](State& s) { s.Links.eraseIf([](const Link& l) { return l.ID == 2 || l.ID == 5; }); }},
      {"a list archived into a new group",
       [](State& s) {
         HistoryGroup group;
         group.ID = s.NextGroupID++;
         group.Name = "First";
         group.ArchivedAt = "2025-03-08 10:00";
         group.Links =
             RecordList<Link>(s.Links.extractIf([](const Link& l) { return l.BatchID == 1; }));
         s.History.push_back(std::move(group));
         s.Batches.eraseIf([](const Batch& b) { return b.ID == 1; });
       }},
      {"a group restored to the queue",
       [](State& s) {
         std::vector<Link> back = s.History[0].Links->extractIf([](const Link&) { return true; });
         s.Links.append(back.begin(), back.end());
         s.History.erase(s.History.begin());
       }},
      {"a history link looked at and its group watched",
       [](State& s) {
         Link& link = s.History[1].Links->edit(1);
         link.Watch = LinkWatch{"missing", "2025-03-09 08:00", "2025-03-09 08:00", 1, ""};
         s.History[1].Watch = WatchSetting{7, "2025-03-16 08:00"};
       }},
      {"a group deleted", [](State& s) { s.History.erase(s.History.begin() + 1); }},
      {"the queue put in the place of another",
       [](State& s) {
         std::vector<Link> copy(s.Links.begin(), s.Links.end());
         copy[0].Verdict = "not_indexable";
         s.Links = RecordList<Link>(std::move(copy));
       }},
      {"everything gone",
       [](State& s) {
         s.Links.clear();
         s.History.clear();
         s.Batches.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State state = someState();
    WrittenFile file = writtenFrom(state);
    c.change(state);
    std::string journal = journalText(state, {file.base.get()}).join();
    EXPECT_EQ(encodeStateFile(loaded(file, journal, JournalRead::applied)), encodeStateFile(state));
  }
}

// A journal rewrites only what changed: one added link in a long queue costs a few hundred
// bytes, not the queue.
TEST(Journal, KeepsTheFilesUnchangedLinksAsRanges) {
  State state = someState(5000);
  WrittenFile file = writtenFrom(state);
  state.Links.push_back(freshLink(state.NextID++, "https://one-more.example/", 2, "Second"));
  queueLink(state, 2500).Verdict = "indexable";
  std::string journal = journalText(state, {file.base.get()}).join();
  EXPECT_LT(journal.size(), 4000u) << journal.substr(0, 400);
  EXPECT_NE(journal.find("\"queue\":[[0,2498],1,[2500,4999],1]"), std::string::npos)
      << journal.substr(0, 400);
  EXPECT_EQ(encodeStateFile(loaded(file, journal, JournalRead::applied)), encodeStateFile(state));
}

// While a new data file is written, the journal has an entry for the old file and one for the
// new: whichever is on disk when the program stops, its entry gives the state back.
TEST(Journal, AnEntryForEachFileAppliesToThatFileOnly) {
  State state = someState();
  WrittenFile old = writtenFrom(state);
  queueLink(state, 1).Verdict = "indexable";
  WrittenFile next = writtenFrom(state);
  state.Links.push_back(freshLink(state.NextID++, "https://after.example/", 1, "First"));
  std::string journal = journalText(state, {old.base.get(), next.base.get()}).join();
  EXPECT_EQ(encodeStateFile(loaded(old, journal, JournalRead::applied)), encodeStateFile(state));
  EXPECT_EQ(encodeStateFile(loaded(next, journal, JournalRead::applied)), encodeStateFile(state));

  // A journal against the old file alone says nothing of the new one.
  std::string oldOnly = journalText(state, {old.base.get()}).join();
  EXPECT_EQ(encodeStateFile(loaded(next, oldOnly, JournalRead::stale)), next.text);
}

// A journal that does not fit its file is never half applied: the file's state stays.
TEST(Journal, OneThatDoesNotFitTheFileLeavesTheFilesState) {
  State state = someState();
  WrittenFile file = writtenFrom(state);
  state.Links.push_back(freshLink(state.NextID++, "https://new.example/", 1, "First"));
  std::string good = journalText(state, {file.base.get()}).join();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"journal\":1,\"entries\":["},
      {"another kind of file", "{\"links\":[]}"},
      {"a range beyond the file's links", replaced("[0,5]", "[0,6]")},
      {"a link of the file taken twice", replaced("[0,5]", "[0,5],[5,5]")},
      {"more links than the entry has", replaced("[0,5],1]", "[0,5],2]")},
      {"fewer links than the entry has", replaced("[0,5],1]", "[0,5]]")},
      {"a group's ops missing", replaced("\"groups\":[[[0,2]],", "\"groups\":[")},
      {"a state the data file could not hold",
       replaced("\"nextId\": 3001", "\"nextId\": \"many\"")},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(encodeStateFile(loaded(file, text, JournalRead::unreadable)), file.text);
  }
}

// --- The saver and loading with the journal

void saveNextID(App& app, int64_t n) {
  uint64_t change = 0;
  {
    std::lock_guard lock(app.mu);
    app.state.NextID = n;
    change = saveLocked(app);
  }
  waitSaved(app, change);
}

std::vector<std::string> filesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every data file counts as large: the journal is used from the first save on.
struct JournalingApp {
  TempDir dir;
  App app;
  JournalingApp() {
    app.settings.dataDir = dir.path;
    app.settings.journalFromBytes = 0;
  }
};

// A data file of 300 links, written whole by the first save; a change of the next id is then a
// journal far smaller than a quarter of the file.
void firstSaveOfManyLinks(App& app) {
  loadState(app);
  {
    std::lock_guard lock(app.mu);
    app.state = someState(300);
  }
  saveNextID(app, 5000);  // no journal yet: the first save writes the file whole
}

TEST(JournalSaves, AChangeIsInTheJournalWhenAnsweredAndInTheDataFileAfterAPause) {
  JournalingApp j;
  firstSaveOfManyLinks(j.app);
  EXPECT_TRUE(holdsNextID(j.app.dataFile, 5000));
  EXPECT_FALSE(fileExists(journalPath(j.app)));

  saveNextID(j.app, 5001);
  EXPECT_TRUE(holdsNextID(j.app.dataFile, 5000)) << "the data file is written only after a pause";
  EXPECT_NE(readFile(journalPath(j.app)).find("\"nextId\": 5001,"), std::string::npos);
  EXPECT_TRUE(waitUntil(
      [&] { return holdsNextID(j.app.dataFile, 5001) && !fileExists(journalPath(j.app)); },
      compactionQuiet * 3));
  EXPECT_EQ(filesIn(j.dir), std::vector<std::string>{"tarnwick_data.json"});
}

// A journal that grew past a quarter of the data file costs more to write each time than the
// file: the file is written at once, without waiting for a pause.
TEST(JournalSaves, AJournalPastAQuarterOfTheFileIsWrittenIntoItAtOnce) {
  JournalingApp j;
  loadState(j.app);
  saveNextID(j.app, 5);  // a file of a few hundred bytes, which any journal outgrows
  saveNextID(j.app, 6);
  EXPECT_TRUE(
      waitUntil([&] { return holdsNextID(j.app.dataFile, 6) && !fileExists(journalPath(j.app)); },
                compactionQuiet / 2));
}

TEST(JournalSaves, WhatTheJournalHoldsIsInTheDataFileWhenTheAppEnds) {
  std::string dataFile;
  TempDir dir;
  {
    JournalingApp j;
    j.app.settings.dataDir = dir.path;
    firstSaveOfManyLinks(j.app);
    dataFile = j.app.dataFile;
    saveNextID(j.app, 5001);
    EXPECT_TRUE(fileExists(journalPath(j.app)));
  }
  EXPECT_TRUE(holdsNextID(dataFile, 5001));
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"tarnwick_data.json"});
}

// A stop that left a journal: the next start takes its changes and writes them into the file.
TEST(JournalSaves, AStartTakesTheJournalWrittenAgainstItsFileAndWritesItIntoTheFile) {
  JournalingApp j;
  State state = someState();
  WrittenFile file = writtenFrom(state);
  writeFile(j.dir.file("tarnwick_data.json"), file.text);
  state.Links.push_back(freshLink(state.NextID++, "https://after.example/", 1, "First"));
  writeFile(j.dir.file("tarnwick_data.json.journal"), journalText(state, {file.base.get()}).join());

  loadState(j.app);
  {
    std::lock_guard lock(j.app.mu);
    EXPECT_EQ(encodeStateFile(j.app.state), encodeStateFile(state));
  }
  EXPECT_TRUE(waitUntil([&] {
    return readFile(j.app.dataFile) == encodeStateFile(state) && !fileExists(journalPath(j.app));
  }));
}

TEST(JournalSaves, AJournalOfAnotherFileIsNeverAppliedAndGoesWithTheFirstSave) {
  TempDir dir;
  State state = someState();
  WrittenFile other = writtenFrom(someState(7));
  writeFile(dir.file("tarnwick_data.json"), encodeStateFile(state));
  writeFile(dir.file("tarnwick_data.json.journal"), journalText(state, {other.base.get()}).join());
  App app;
  app.settings.dataDir = dir.path;
  loadState(app);
  EXPECT_EQ(encodeStateFile(app.state), encodeStateFile(state));
  EXPECT_TRUE(fileExists(journalPath(app)));
  saveNextID(app, 4000);
  // Removed right after the save's answer, before the next change is saved.
  EXPECT_TRUE(
      waitUntil([&] { return filesIn(dir) == std::vector<std::string>{"tarnwick_data.json"}; },
                std::chrono::seconds(5)));
  EXPECT_TRUE(holdsNextID(app.dataFile, 4000));
}

TEST(JournalSaves, AJournalThatCannotBeReadIsKeptAsideAndTold) {
  TempDir dir;
  State state = someState();
  WrittenFile file = writtenFrom(state);
  writeFile(dir.file("tarnwick_data.json"), file.text);
  std::string journal = journalText(state, {file.base.get()}).join();
  journal.replace(journal.find("[0,5]"), 5, "[0,50]");
  writeFile(dir.file("tarnwick_data.json.journal"), journal);
  App app;
  app.settings.dataDir = dir.path;
  loadState(app);
  EXPECT_EQ(encodeStateFile(app.state), file.text);
  std::vector<std::string> files = filesIn(dir);
  ASSERT_EQ(files.size(), 3u);  // app.log, the data file and the journal kept aside
  EXPECT_EQ(files[2].rfind("tarnwick_data.json.journal.unreadable-", 0), 0u) << files[2];
  std::lock_guard lock(app.mu);
  EXPECT_EQ(problemLocked(app),
            "The latest changes could not be read from the journal beside your data file. It was "
            "kept as " +
                files[2] + ", and Tarnwick started with the data file as it was last written.");
}

}  // namespace
}  // namespace tarnwick::testing

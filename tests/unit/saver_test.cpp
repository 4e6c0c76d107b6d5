#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "store/state_codec.h"
#include "store/store.h"
#include "test_support.h"

namespace tarnwick::testing {
namespace {

// The file's bytes. On Windows a file cannot be opened for a moment while it is being
// replaced, which a reader there sees as nothing read; it tries again, as readers there do.
// A saved data file is never empty.
std::string readSavedFile(const std::string& path) {
  std::string bytes;
  waitUntil(
      [&] {
        bytes = readFile(path);
        return !bytes.empty();
      },
      std::chrono::seconds(1));
  return bytes;
}

std::vector<int64_t> idsInFile(const std::string& path) {
  std::vector<int64_t> ids;
  if (!fileExists(path)) return ids;
  std::optional<State> saved = decodeStateFile(readSavedFile(path));
  if (!saved) return ids;
  for (const Link& link : saved->Links) ids.push_back(link.ID);
  return ids;
}

bool contains(const std::vector<int64_t>& ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

uint64_t savesMade(App& app) {
  std::lock_guard lock(app.mu);
  return app.saving.saves;
}

// One change of the next id, handed to the saver by `save` (saveLocked or saveSoonLocked).
uint64_t changeNextID(App& app, int64_t n, uint64_t (*save)(App&)) {
  std::lock_guard lock(app.mu);
  app.state.NextID = n;
  return save(app);
}

std::string url(int thread, int n) {
  return "https://t" + std::to_string(thread) + ".example/" + std::to_string(n);
}

TEST(Saver, EveryAcknowledgedAddIsInTheFileWhenAcknowledged) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  constexpr int threads = 12, addsEach = 15;
  std::mutex missingMu;
  std::vector<std::string> missing;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int n = 0; n < addsEach; ++n) {
        AddedLinks added = addLinks(app, "", "", url(t, n));
        // Read straight after the answer: the save holding this add must be done by now.
        std::vector<int64_t> saved = idsInFile(app.dataFile);
        if (added.IDs.size() == 1 && contains(saved, added.IDs[0])) continue;
        std::lock_guard lock(missingMu);
        missing.push_back(url(t, n));
      }
    });
  }
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(missing, std::vector<std::string>{});
  EXPECT_EQ(idsInFile(app.dataFile).size(), static_cast<size_t>(threads * addsEach));
  // Adds that waited while a save ran shared the next one.
  EXPECT_LT(savesMade(app), static_cast<uint64_t>(threads * addsEach));
}

TEST(Saver, ChangesMadeWhileTheWriterWaitsShareOneSave) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  uint64_t last = 0;
  {
    std::lock_guard lock(app.mu);
    for (int64_t n = 2; n <= 40; ++n) {
      app.state.NextID = n;
      last = saveLocked(app);
    }
  }
  waitSaved(app, last);
  EXPECT_EQ(savesMade(app), 1u);
  EXPECT_TRUE(holdsNextID(app.dataFile, 40));
  waitSaved(app, 0);  // nothing to wait for
  waitSaved(app, last);
  EXPECT_EQ(savesMade(app), 1u) << "waiting again must not save again";
}

TEST(Saver, ChangesNobodyWaitsForAreWrittenTogetherUntilSomeoneWaits) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  // Twenty outcomes 20 ms apart, as a check stores them: no save runs before the deferral
  // ends, however many arrive.
  const auto start = std::chrono::steady_clock::now();
  uint64_t last = 0;
  for (int64_t n = 2; n <= 21; ++n) {
    last = changeNextID(app, n, saveSoonLocked);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (std::chrono::steady_clock::now() - start < saveDeferral) {
    EXPECT_EQ(savesMade(app), 0u);
    EXPECT_FALSE(fileExists(app.dataFile));
  }

  // Whoever waits for them has them saved at once.
  const auto asked = std::chrono::steady_clock::now();
  waitSaved(app, last);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, saveDeferral / 2);
  EXPECT_TRUE(holdsNextID(app.dataFile, 21));
  EXPECT_LE(savesMade(app), 2u);

  // So does a change that is acknowledged, and everything before it with it.
  {
    std::lock_guard lock(app.mu);
    app.state.NextID = 30;
    saveSoonLocked(app);
    app.state.NextID = 31;
    last = saveLocked(app);
  }
  const auto acknowledged = std::chrono::steady_clock::now();
  waitSaved(app, last);
  EXPECT_LT(std::chrono::steady_clock::now() - acknowledged, saveDeferral / 2);
  EXPECT_TRUE(holdsNextID(app.dataFile, 31));
}

TEST(Saver, AChangeNobodyWaitsForIsSavedWithinTheDeferralOrWhenTheAppEnds) {
  TempDir dir;
  std::string dataFile;
  {
    App app;
    pointAppAt(app, dir);
    dataFile = app.dataFile;
    changeNextID(app, 5, saveSoonLocked);
    EXPECT_TRUE(waitUntil([&] { return holdsNextID(dataFile, 5); }, saveDeferral * 3));
    changeNextID(app, 6, saveSoonLocked);
  }
  EXPECT_TRUE(holdsNextID(dataFile, 6));
}

// The writer, idle after a save, is woken by the next change alone, however many saves came
// before; changes that follow it while it defers are saved with it.
TEST(Saver, EveryChangeAfterAFinishedSaveWakesTheIdleWriter) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  for (int64_t n = 10; n <= 30; n += 10) {
    changeNextID(app, n, saveSoonLocked);
    changeNextID(app, n + 1, saveSoonLocked);
    ASSERT_TRUE(waitUntil([&] { return holdsNextID(app.dataFile, n + 1); }, saveDeferral * 3))
        << "round " << n / 10;
    ASSERT_TRUE(
        waitUntil([&] { return savesMade(app) == static_cast<uint64_t>(n / 10); }, saveDeferral))
        << "one save per round";
  }
}

TEST(Saver, FailedSaveIsAnsweredToldAndRetriedWithTheNextChange) {
  TempDir dir;
  App app;
  pointAppAt(app, dir);
  const std::string tmp = app.dataFile + ".tmp";
  std::filesystem::create_directory(tmp);  // the temporary file cannot be made

  AddedLinks first = addLinks(app, "", "", "https://a.example/");
  ASSERT_EQ(first.IDs.size(), 1u) << "the add is answered although its save failed";
  EXPECT_FALSE(fileExists(app.dataFile));
  {
    std::lock_guard lock(app.mu);
    EXPECT_EQ(problemLocked(app).rfind("Save failed: ", 0), 0u) << problemLocked(app);
  }
  const uint64_t afterFailure = savesMade(app);

  // The writer does not retry on its own; the next change brings everything to disk.
  std::filesystem::remove(tmp);
  EXPECT_EQ(savesMade(app), afterFailure);
  AddedLinks second = addLinks(app, "", "", "https://b.example/");
  EXPECT_EQ(idsInFile(app.dataFile), (std::vector<int64_t>{first.IDs[0], second.IDs[0]}));
  std::lock_guard lock(app.mu);
  EXPECT_EQ(problemLocked(app), "");
}

TEST(Saver, ChangeLeftWhenTheAppEndsIsStillSaved) {
  TempDir dir;
  std::string dataFile;
  {
    App app;
    pointAppAt(app, dir);
    dataFile = app.dataFile;
    changeNextID(app, 7, saveLocked);
  }
  EXPECT_TRUE(holdsNextID(dataFile, 7));
}

}  // namespace
}  // namespace tarnwick::testing

// A list of records that remembers the texts its records were last encoded as, for runs of
// `recordsPerRun` records at a time. The data file is rewritten after every change and the page
// asks for the whole state every few seconds; with a long history, encoding every record each
// time would cost far more than the change itself. Reading is free; changing a record goes
// through `edit`, which forgets the texts of its run, and records that move or join the list
// forget those of every run from there on, so a text can never outlive the contents it was made
// from. Runs rather than single records: a run is one piece to write and one to send, and it
// compresses far better than a record alone.
//
// Each list also tells which records it holds and in what order through a change number, for
// caches kept beside it (the queue's duplicate keys): a number that no other state of any list
// ever had, and whether only records joining at the end came since an earlier number.
//
// And each list tells what changed in it since a state version (see `newStateVersion`), for the
// answers that send a page only what changed: every record carries the version of its last change
// (when it joined or was last edited), and the ids of records that left are kept with the version
// they left at, the newest `removalsKept` of them. Nothing outside the list can change a record
// without `edit`, so no change can go unrecorded.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

struct DeflatedText;

inline constexpr std::size_t recordsPerRun = 64;

// How many ids of records that left a list it keeps (the newest); a version older than the
// oldest of them is one whose changes the list can no longer tell.
inline constexpr std::size_t removalsKept = 16384;

namespace record_list_detail {
// Where this process's versions start: at random among 2^51 numbers, so that a version another
// process gave out (before a restart) is not one of this process's, but for a chance of
// (versions given out) / 2^51. Below 2^53, so that a page's script reads it exactly.
inline uint64_t firstStateVersion() {
  std::random_device device;
  uint64_t noise =
      (uint64_t{device()} << 32) ^ device() ^
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) *
          0x9E3779B97F4A7C15u;
  constexpr uint64_t range = uint64_t{1} << 51;
  return range | (noise & (range - 1));
}
inline std::atomic<uint64_t>& stateVersionClock() {
  static std::atomic<uint64_t> clock{firstStateVersion()};
  return clock;
}
}  // namespace record_list_detail

// A state version no change had before: taken by every change of a record list, and by every
// other change of the state that the state's answers tell (src/store/state_versions.cpp).
// Process-wide and only ever growing, so that a version is never given out twice.
inline uint64_t newStateVersion() { return ++record_list_detail::stateVersionClock(); }
// The newest version given out so far.
inline uint64_t latestStateVersion() { return record_list_detail::stateVersionClock().load(); }

// What a run of records was last encoded as. Filled and read by the state codec under `mu`;
// the texts themselves are immutable, so a save or an answer may keep using them after `mu` is
// released.
struct EncodedRun {
  std::shared_ptr<const std::string> fileText;  // indented, for the depth in `fileDepth`
  int fileDepth = -1;
  std::shared_ptr<const DeflatedText> answer;  // compact, compressed
};

// A number no list change had before, shared by all lists so that a list put in the place of
// another can never repeat a number the other had.
inline uint64_t newListChange() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

template <class T>
class RecordList {
  // A deque: a list that grows to a large state never moves the records it already holds.
  using Records = std::deque<T>;

 public:
  using const_iterator = typename Records::const_iterator;
  using iterator = const_iterator;
  using value_type = T;
  using size_type = std::size_t;

  RecordList() = default;
  RecordList(std::initializer_list<T> records) : records_(records) { stampAll(); }
  RecordList(std::vector<T> records)  // NOLINT: a plain list of records converts freely
      : records_(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end())) {
    stampAll();
  }
  // A list made from another, or put in its place, starts a change of its own: what was known
  // of the list it replaces says nothing of it. A copy also starts a history of changes of its
  // own; a list moved keeps its history (a list of lists moving its elements about keeps what
  // each can tell), and the list it was moved from starts anew, empty.
  RecordList(const RecordList& other)
      : records_(other.records_),
        runs_(other.runs_),
        stamps_(other.stamps_),
        runStamps_(other.runStamps_) {}
  RecordList(RecordList&& other) noexcept
      : records_(std::move(other.records_)), runs_(std::move(other.runs_)) {
    takeHistory(other);
    other.reordered();
  }
  RecordList& operator=(const RecordList& other) {
    if (this == &other) return *this;
    records_ = other.records_;
    runs_ = other.runs_;
    stamps_ = other.stamps_;
    runStamps_ = other.runStamps_;
    removed_.clear();
    origin_ = knownFrom_ = lastChange_ = newStateVersion();
    reordered();
    return *this;
  }
  RecordList& operator=(RecordList&& other) noexcept {
    if (this == &other) return *this;
    records_ = std::move(other.records_);
    runs_ = std::move(other.runs_);
    takeHistory(other);
    reordered();
    other.reordered();
    return *this;
  }

  size_type size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const_iterator begin() const { return records_.cbegin(); }
  const_iterator end() const { return records_.cend(); }
  const T& operator[](size_type i) const { return records_[i]; }
  const T& at(size_type i) const { return records_.at(i); }
  const T& back() const { return records_.back(); }

  // The number of the list's last change of which records it holds or their order; editing a
  // record is not such a change.
  uint64_t changeNumber() const { return changed_; }
  // Whether every change since `number` (one of this list's change numbers) only added records
  // at the end, so that the records from the size it had then on are all that is new.
  bool onlyJoinedSince(uint64_t number) const { return reordered_ <= number; }

  // The record at `i`, to be changed: the texts of its run are forgotten, and it counts as
  // changed from a new version on.
  T& edit(size_type i) {
    if (i / recordsPerRun < runs_.size()) runs_[i / recordsPerRun] = {};
    uint64_t version = newStateVersion();
    stamps_[i] = runStamps_[i / recordsPerRun] = lastChange_ = version;
    return records_[i];
  }
  T& edit(const_iterator at) { return edit(static_cast<size_type>(at - begin())); }

  void clear() {
    removeWhere([](const T&) { return true; }, [](T&&) {});
  }
  T& push_back(T record) {
    forgetRunsFrom(records_.size());
    joined();
    T& added = records_.emplace_back(std::move(record));
    stampJoined(1);
    return added;
  }
  template <class Iterator>
  void append(Iterator first, Iterator last) {
    forgetRunsFrom(records_.size());
    joined();
    size_type before = records_.size();
    records_.insert(records_.end(), first, last);
    stampJoined(records_.size() - before);
  }
  const_iterator erase(const_iterator at) {
    size_type i = static_cast<size_type>(at - begin());
    removeAt(i, [](T&&) {});
    return begin() + static_cast<std::ptrdiff_t>(i);
  }
  // Removes the record at `at` and hands it over.
  T take(const_iterator at) {
    std::optional<T> taken;
    removeAt(static_cast<size_type>(at - begin()),
             [&](T&& record) { taken.emplace(std::move(record)); });
    return std::move(*taken);
  }
  // Removes the records `remove` selects, keeping the order (and the texts) of the rest.
  template <class Predicate>
  size_type eraseIf(Predicate remove) {
    return removeWhere(remove, [](T&&) {});
  }
  // Moves the records `select` picks out, in order, leaving the rest (and their texts).
  template <class Predicate>
  std::vector<T> extractIf(Predicate select) {
    std::vector<T> taken;
    removeWhere(select, [&](T&& record) { taken.push_back(std::move(record)); });
    return taken;
  }

  // --- What changed since a state version

  // The newest version of any change of this list: a record joined, edited or left, or the
  // list was made.
  uint64_t lastChange() const { return lastChange_; }
  // Names this list's history of changes: the same for as long as the list is only changed
  // (and moved), another once a list is put in its place.
  uint64_t origin() const { return origin_; }
  // Whether the list can tell everything that changed in it since `version`: it existed then
  // and keeps every id that left since.
  bool tellsChangesSince(uint64_t version) const { return knownFrom_ <= version; }
  // The version of the last change of record `i` (when it joined or was last edited), and the
  // newest of those in run `k` (records `k * recordsPerRun` on).
  uint64_t changedAt(size_type i) const { return stamps_[i]; }
  uint64_t runChangedAt(size_type k) const { return runStamps_[k]; }
  // The ids of the records that left since `version`, in the order they left; only when
  // `tellsChangesSince(version)`.
  std::vector<int64_t> removedSince(uint64_t version) const {
    auto first =
        std::upper_bound(removed_.begin(), removed_.end(), version,
                         [](uint64_t v, const Removal& removal) { return v < removal.version; });
    std::vector<int64_t> ids;
    for (auto it = first; it != removed_.end(); ++it) ids.push_back(it->id);
    return ids;
  }

  // The remembered texts of the runs, one per `recordsPerRun` records; for the codec only,
  // under `mu`. Only this call changes how many there are: the codec calls it once before it
  // hands runs to several threads, which then fill texts in place.
  std::span<EncodedRun> encodedRuns() const {
    runs_.resize((records_.size() + recordsPerRun - 1) / recordsPerRun);
    return runs_;
  }

 private:
  // Every run from the one holding record `i` on changes when records move or join there.
  void forgetRunsFrom(size_type i) {
    if (i / recordsPerRun < runs_.size()) runs_.resize(i / recordsPerRun);
  }
  void joined() { changed_ = newListChange(); }
  void reordered() { changed_ = reordered_ = newListChange(); }

  // Every record counts as changed when the list was made.
  void stampAll() {
    stamps_.assign(records_.size(), lastChange_);
    runStamps_.assign((records_.size() + recordsPerRun - 1) / recordsPerRun, lastChange_);
  }
  // The last `count` records have just joined.
  void stampJoined(size_type count) {
    if (count == 0) return;
    uint64_t version = lastChange_ = newStateVersion();
    stamps_.resize(stamps_.size() + count, version);
    runStamps_.resize((stamps_.size() + recordsPerRun - 1) / recordsPerRun, version);
    for (size_type k = (stamps_.size() - count) / recordsPerRun; k < runStamps_.size(); ++k)
      runStamps_[k] = version;
  }
  // This list takes `other`'s records' history; `other` is left empty with a history of its own.
  void takeHistory(RecordList& other) noexcept {
    stamps_ = std::move(other.stamps_);
    runStamps_ = std::move(other.runStamps_);
    removed_ = std::move(other.removed_);
    origin_ = other.origin_;
    knownFrom_ = other.knownFrom_;
    lastChange_ = other.lastChange_;
    other.stamps_.clear();
    other.runStamps_.clear();
    other.removed_.clear();
    other.origin_ = other.knownFrom_ = other.lastChange_ = newStateVersion();
  }

  template <class Take>
  void removeAt(size_type i, Take take) {
    bool first = true;  // only the record at `i`, where the removal starts
    removeWhere([&](const T&) { return std::exchange(first, false); }, take, i);
  }
  // Removes the records from `from` on that `select` picks out, handing each to `take` in
  // order, and records that they left. The rest keep their order, stamps and (before the first
  // removed) texts.
  template <class Predicate, class Take>
  size_type removeWhere(Predicate&& select, Take take, size_type from = 0) {
    size_type kept = from;
    uint64_t version = 0;
    for (size_type i = from; i < records_.size(); ++i) {
      if (!select(records_[i])) {
        if (kept != i) {
          records_[kept] = std::move(records_[i]);
          stamps_[kept] = stamps_[i];
        }
        ++kept;
        continue;
      }
      if (version == 0) {
        version = lastChange_ = newStateVersion();
        forgetRunsFrom(i);
        reordered();
      }
      if constexpr (requires(const T& r) { r.ID; }) removed_.push_back({version, records_[i].ID});
      take(std::move(records_[i]));
    }
    if (version == 0) return 0;
    size_type removed = records_.size() - kept;
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(kept), records_.end());
    stamps_.resize(kept);
    restampRunsFrom(from);
    keepNewestRemovals();
    return removed;
  }
  // Runs from the one holding record `i` on hold other records than before.
  void restampRunsFrom(size_type i) {
    runStamps_.resize((records_.size() + recordsPerRun - 1) / recordsPerRun);
    for (size_type k = i / recordsPerRun; k < runStamps_.size(); ++k) {
      size_type first = k * recordsPerRun, end = std::min(records_.size(), first + recordsPerRun);
      runStamps_[k] = *std::max_element(stamps_.begin() + static_cast<std::ptrdiff_t>(first),
                                        stamps_.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  void keepNewestRemovals() {
    if (removed_.size() <= removalsKept) return;
    size_type drop = removed_.size() - removalsKept / 2;
    knownFrom_ = std::max(knownFrom_, removed_[drop - 1].version);
    removed_.erase(removed_.begin(), removed_.begin() + static_cast<std::ptrdiff_t>(drop));
  }

  struct Removal {
    uint64_t version;
    int64_t id;
  };

  Records records_;
  // Mutable: filling in texts changes nothing a reader can see of the records.
  mutable std::vector<EncodedRun> runs_;
  uint64_t changed_ = newListChange();  // the last change of which records are held
  uint64_t reordered_ = changed_;       // the last such change that was not records joining

  // What changed since a version: per record and per run, the version of the last change.
  std::vector<uint64_t> stamps_;
  std::vector<uint64_t> runStamps_;
  std::vector<Removal> removed_;  // the ids of records that left, oldest first
  uint64_t origin_ = newStateVersion();
  uint64_t knownFrom_ = origin_;  // the oldest version this list can tell changes since
  uint64_t lastChange_ = origin_;
};

}  // namespace tarnwick

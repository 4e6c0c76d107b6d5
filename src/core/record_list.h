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
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

struct DeflatedText;

inline constexpr std::size_t recordsPerRun = 64;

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
  RecordList(std::initializer_list<T> records) : records_(records) {}
  RecordList(std::vector<T> records)  // NOLINT: a plain list of records converts freely
      : records_(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end())) {
  }
  // A list made from another, or put in its place, starts a change of its own: what was known
  // of the list it replaces says nothing of it.
  RecordList(const RecordList& other) : records_(other.records_), runs_(other.runs_) {}
  RecordList(RecordList&& other) noexcept
      : records_(std::move(other.records_)), runs_(std::move(other.runs_)) {
    other.reordered();
  }
  RecordList& operator=(const RecordList& other) {
    if (this == &other) return *this;
    records_ = other.records_;
    runs_ = other.runs_;
    reordered();
    return *this;
  }
  RecordList& operator=(RecordList&& other) noexcept {
    if (this == &other) return *this;
    records_ = std::move(other.records_);
    runs_ = std::move(other.runs_);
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

  // The record at `i`, to be changed: the texts of its run are forgotten.
  T& edit(size_type i) {
    if (i / recordsPerRun < runs_.size()) runs_[i / recordsPerRun] = {};
    return records_[i];
  }
  T& edit(const_iterator at) { return edit(static_cast<size_type>(at - begin())); }

  void clear() {
    records_.clear();
    runs_.clear();
    reordered();
  }
  T& push_back(T record) {
    forgetRunsFrom(records_.size());
    joined();
    return records_.emplace_back(std::move(record));
  }
  template <class Iterator>
  void append(Iterator first, Iterator last) {
    forgetRunsFrom(records_.size());
    joined();
    records_.insert(records_.end(), first, last);
  }
  const_iterator erase(const_iterator at) {
    forgetRunsFrom(static_cast<size_type>(at - begin()));
    reordered();
    return records_.erase(at);
  }
  // Removes the record at `at` and hands it over.
  T take(const_iterator at) {
    size_type i = static_cast<size_type>(at - begin());
    forgetRunsFrom(i);
    reordered();
    T record = std::move(records_[i]);
    records_.erase(at);
    return record;
  }
  // Removes the records `remove` selects, keeping the order (and the texts) of the rest.
  template <class Predicate>
  size_type eraseIf(Predicate remove) {
    forgetRunsFromFirst(remove);
    reordered();
    return std::erase_if(records_, remove);
  }
  // Moves the records `select` picks out, in order, leaving the rest (and their texts).
  template <class Predicate>
  std::vector<T> extractIf(Predicate select) {
    forgetRunsFromFirst(select);
    reordered();
    std::vector<T> taken;
    std::erase_if(records_, [&](T& record) {
      if (!select(record)) return false;
      taken.push_back(std::move(record));
      return true;
    });
    return taken;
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
  template <class Predicate>
  void forgetRunsFromFirst(Predicate& select) {
    for (size_type i = 0; i < records_.size(); ++i) {
      if (select(records_[i])) return forgetRunsFrom(i);
    }
  }

  void joined() { changed_ = newListChange(); }
  void reordered() { changed_ = reordered_ = newListChange(); }

  Records records_;
  // Mutable: filling in texts changes nothing a reader can see of the records.
  mutable std::vector<EncodedRun> runs_;
  uint64_t changed_ = newListChange();  // the last change of which records are held
  uint64_t reordered_ = changed_;       // the last such change that was not records joining
};

}  // namespace tarnwick

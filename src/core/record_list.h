// A list of records that remembers the texts its records were last encoded as, for runs of
// `recordsPerRun` records at a time. The data file is rewritten after every change and the page
// asks for the whole state every few seconds; with a long history, encoding every record each
// time would cost far more than the change itself. Reading is free; changing a record goes
// through `edit`, which forgets the texts of its run, and records that move or join the list
// forget those of every run from there on, so a text can never outlive the contents it was made
// from. Runs rather than single records: a run is one piece to write and one to send, and it
// compresses far better than a record alone.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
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

  size_type size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const_iterator begin() const { return records_.cbegin(); }
  const_iterator end() const { return records_.cend(); }
  const T& operator[](size_type i) const { return records_[i]; }
  const T& at(size_type i) const { return records_.at(i); }
  const T& back() const { return records_.back(); }

  // The record at `i`, to be changed: the texts of its run are forgotten.
  T& edit(size_type i) {
    if (i / recordsPerRun < runs_.size()) runs_[i / recordsPerRun] = {};
    return records_[i];
  }
  T& edit(const_iterator at) { return edit(static_cast<size_type>(at - begin())); }

  void clear() {
    records_.clear();
    runs_.clear();
  }
  T& push_back(T record) {
    forgetRunsFrom(records_.size());
    return records_.emplace_back(std::move(record));
  }
  template <class Iterator>
  void append(Iterator first, Iterator last) {
    forgetRunsFrom(records_.size());
    records_.insert(records_.end(), first, last);
  }
  const_iterator erase(const_iterator at) {
    forgetRunsFrom(static_cast<size_type>(at - begin()));
    return records_.erase(at);
  }
  // Removes the record at `at` and hands it over.
  T take(const_iterator at) {
    size_type i = static_cast<size_type>(at - begin());
    forgetRunsFrom(i);
    T record = std::move(records_[i]);
    records_.erase(at);
    return record;
  }
  // Removes the records `remove` selects, keeping the order (and the texts) of the rest.
  template <class Predicate>
  size_type eraseIf(Predicate remove) {
    forgetRunsFromFirst(remove);
    return std::erase_if(records_, remove);
  }
  // Moves the records `select` picks out, in order, leaving the rest (and their texts).
  template <class Predicate>
  std::vector<T> extractIf(Predicate select) {
    forgetRunsFromFirst(select);
    std::vector<T> taken;
    std::erase_if(records_, [&](T& record) {
      if (!select(record)) return false;
      taken.push_back(std::move(record));
      return true;
    });
    return taken;
  }

  // The remembered texts of the records from `k * recordsPerRun` on; for the codec only.
  EncodedRun& runAt(size_type k) const {
    if (runs_.size() <= k) runs_.resize(k + 1);
    return runs_[k];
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

  Records records_;
  // Mutable: filling in texts changes nothing a reader can see of the records.
  mutable std::vector<EncodedRun> runs_;
};

}  // namespace tarnwick

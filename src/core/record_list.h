// A list of records that remembers, for each record, the texts it was last encoded as. The
// data file is rewritten after every change and the page asks for the whole state every few
// seconds; with a long history, encoding every record each time would cost far more than the
// change itself. Reading is free; changing a record goes through `edit`, which forgets that
// record's texts, so a text can never outlive the contents it was made from.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// What a record was last encoded as. Filled and read by the state codec under `mu`; the
// texts themselves are immutable, so a save may keep using them after `mu` is released.
struct EncodedRecord {
  std::shared_ptr<const std::string> fileText;  // indented, for the depth in `fileDepth`
  int fileDepth = -1;
  std::shared_ptr<const std::string> answerText;  // compact
};

template <class T>
class RecordList {
  struct Entry {
    T record;
    EncodedRecord encoded;
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return at_->record; }
    pointer operator->() const { return &at_->record; }
    reference operator[](difference_type n) const { return at_[n].record; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) { return a.at_ - b.at_; }
    friend auto operator<=>(const_iterator a, const_iterator b) = default;
    friend bool operator==(const_iterator a, const_iterator b) = default;

    // The entry behind the iterator, for the codec's texts.
    const Entry* entry() const { return at_; }

   private:
    friend class RecordList;
    explicit const_iterator(const Entry* at) : at_(at) {}
    const Entry* at_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = T;
  using size_type = std::size_t;

  RecordList() = default;
  RecordList(std::initializer_list<T> records) { append(records.begin(), records.end()); }
  RecordList(std::vector<T> records) {  // NOLINT: a plain list of records converts freely
    entries_.reserve(records.size());
    for (T& record : records) entries_.push_back({std::move(record), {}});
  }

  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return const_iterator(entries_.data()); }
  const_iterator end() const { return const_iterator(entries_.data() + entries_.size()); }
  const T& operator[](size_type i) const { return entries_[i].record; }
  const T& at(size_type i) const { return entries_.at(i).record; }
  const T& back() const { return entries_.back().record; }

  // The record at `i`, to be changed: its encoded texts are forgotten.
  T& edit(size_type i) {
    entries_[i].encoded = {};
    return entries_[i].record;
  }
  T& edit(const_iterator at) { return edit(static_cast<size_type>(at - begin())); }

  void reserve(size_type n) { entries_.reserve(n); }
  void shrinkToFit() { entries_.shrink_to_fit(); }
  void clear() { entries_.clear(); }
  T& push_back(T record) {
    entries_.push_back({std::move(record), {}});
    return entries_.back().record;
  }
  template <class Iterator>
  void append(Iterator first, Iterator last) {
    for (; first != last; ++first) entries_.push_back({*first, {}});
  }
  const_iterator erase(const_iterator at) {
    size_type i = static_cast<size_type>(at - begin());
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return begin() + static_cast<std::ptrdiff_t>(i);
  }
  // Removes the record at `at` and hands it over.
  T take(const_iterator at) {
    auto i = at - begin();
    T record = std::move(entries_[static_cast<size_type>(i)].record);
    entries_.erase(entries_.begin() + i);
    return record;
  }
  // Removes the records `remove` selects, keeping the order (and the texts) of the rest.
  template <class Predicate>
  size_type eraseIf(Predicate remove) {
    return std::erase_if(entries_, [&](const Entry& e) { return remove(e.record); });
  }
  // Moves the records `select` picks out, in order, leaving the rest (and their texts).
  template <class Predicate>
  std::vector<T> extractIf(Predicate select) {
    std::vector<T> taken;
    std::erase_if(entries_, [&](Entry& e) {
      if (!select(e.record)) return false;
      taken.push_back(std::move(e.record));
      return true;
    });
    return taken;
  }

  // The remembered texts of the record at `i`; for the codec only.
  EncodedRecord& encodedAt(size_type i) const { return entries_[i].encoded; }

 private:
  // Mutable: filling in a record's texts changes nothing a reader can see of the record.
  mutable std::vector<Entry> entries_;
};

}  // namespace tarnwick

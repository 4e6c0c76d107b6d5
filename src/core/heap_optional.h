// An optional value kept on the heap: a record that seldom has one pays the size of a pointer
// for it rather than the size of the value. A large state holds tens of thousands of links,
// most of them without the record of their target link.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace tarnwick {

template <class T>
class HeapOptional {
 public:
  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}  // NOLINT: as std::optional converts
  HeapOptional(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: as above
  HeapOptional(const std::optional<T>& value)                               // NOLINT: as above
      : value_(value ? std::make_unique<T>(*value) : nullptr) {}
  HeapOptional(const HeapOptional& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(HeapOptional other) noexcept {
    value_ = std::move(other.value_);
    return *this;
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }
  void reset() { value_.reset(); }
  T& emplace() {
    value_ = std::make_unique<T>();
    return *value_;
  }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace tarnwick

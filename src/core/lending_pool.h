// Objects that cost much to set up (a compressor, a large scratch buffer), lent to one thread
// at a time and kept for the next borrower.
//
// In place of thread_local objects: the Windows build's threads keep their thread_local objects
// in emulated storage, which is freed before those objects' destructors run when a thread ends,
// so a destructor that frees memory corrupts the heap. The local server ends a thread per
// request. A pool also keeps no more objects than ever ran at once.
//
// A thread gets back the object it gave back last when that one is idle. An object's buffers
// then stay with the thread that allocated them: the allocator keeps a heap per thread, and a
// buffer grown or freed by another thread takes the lock of the heap it came from, which its
// own thread holds just as often.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick {

template <class T>
class LendingPool {
 public:
  // The borrowed object; it goes back to the pool when the loan ends.
  class Loan {
   public:
    Loan(LendingPool& pool, std::unique_ptr<T> object) : pool_(pool), object_(std::move(object)) {}
    ~Loan() { pool_.giveBack(std::move(object_)); }
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;

    T& operator*() { return *object_; }
    T* operator->() { return object_.get(); }

   private:
    LendingPool& pool_;
    std::unique_ptr<T> object_;
  };

  Loan borrow() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto mine = idle_.end() - 1;
        while (mine != idle_.begin() && mine->lender != std::this_thread::get_id()) --mine;
        if (mine->lender != std::this_thread::get_id()) mine = idle_.end() - 1;
        std::unique_ptr<T> object = std::move(mine->object);
        idle_.erase(mine);
        return Loan(*this, std::move(object));
      }
    }
    return Loan(*this, std::make_unique<T>());
  }

 private:
  struct Idle {
    std::unique_ptr<T> object;
    std::thread::id lender;  // the thread that gave it back
  };

  void giveBack(std::unique_ptr<T> object) {
    std::lock_guard lock(mu_);
    idle_.push_back({std::move(object), std::this_thread::get_id()});
  }

  std::mutex mu_;
  std::vector<Idle> idle_;  // under mu_, the latest given back last
};

}  // namespace tarnwick

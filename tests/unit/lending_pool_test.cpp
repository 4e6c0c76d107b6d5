#include "core/lending_pool.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace tarnwick;

namespace {

struct Scratch {};

// The object a loan on a thread of its own is handed, given back before the thread ends.
Scratch* lendOnAThreadOfItsOwn(LendingPool<Scratch>& pool) {
  Scratch* lent = nullptr;
  std::thread([&] { lent = &*pool.borrow(); }).join();
  return lent;
}

}  // namespace

TEST(LendingPool, AnIdleObjectIsLentAgainRatherThanANewOneMade) {
  LendingPool<Scratch> pool;
  Scratch* first = lendOnAThreadOfItsOwn(pool);
  EXPECT_EQ(lendOnAThreadOfItsOwn(pool), first);
  EXPECT_EQ(&*pool.borrow(), first);
}

TEST(LendingPool, AThreadGetsBackItsOwnObjectAndANewcomerTheLatestGivenBack) {
  LendingPool<Scratch> pool;
  Scratch* mine = nullptr;
  Scratch* theirs = nullptr;
  std::latch theyHoldOne(1);
  std::latch mineIsBack(1);
  std::thread other;
  {
    auto loan = pool.borrow();
    mine = &*loan;
    other = std::thread([&] {
      auto held = pool.borrow();
      theirs = &*held;
      theyHoldOne.count_down();
      mineIsBack.wait();
    });
    theyHoldOne.wait();
  }
  mineIsBack.count_down();
  other.join();
  ASSERT_NE(mine, theirs);

  // Given back last, `theirs` goes to a thread that has none of its own; this thread still
  // gets `mine`, though it is no longer the latest given back.
  EXPECT_EQ(lendOnAThreadOfItsOwn(pool), theirs);
  EXPECT_EQ(&*pool.borrow(), mine);
}

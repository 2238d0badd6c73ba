#include "base/unique.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

// Records every close, so a test sees exactly which handles were given back.
std::vector<int> closed;

struct countedTraits {
  using type = int;
  static constexpr int invalid() noexcept { return -1; }
  static void close(int h) noexcept { closed.push_back(h); }
};
using Counted = Unique<countedTraits>;

TEST(Unique, ClosesExactlyOnceOnEveryWayOfLettingGo) {
  closed.clear();
  {
    Counted a(1);
    Counted b(2);
    b = std::move(a);  // closes 2, takes 1
    EXPECT_EQ(closed, std::vector<int>{2});
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    Counted c(std::move(b));  // moves, closes nothing
    EXPECT_EQ(closed, std::vector<int>{2});
    c.reset(3);  // closes 1
    EXPECT_EQ(closed, (std::vector<int>{2, 1}));
    *c.put() = 4;  // put() closes 3 first
    EXPECT_EQ(closed, (std::vector<int>{2, 1, 3}));
    Counted& same = c;  // through a reference, so that the compilers let the self-move be
    c = std::move(same);  // self-move keeps the handle
    EXPECT_EQ(c.get(), 4);
  }  // closes 4; the moved-from owners close nothing
  EXPECT_EQ(closed, (std::vector<int>{2, 1, 3, 4}));
}

TEST(Unique, ReleaseGivesUpOwnership) {
  closed.clear();
  {
    Counted a(7);
    EXPECT_EQ(a.release(), 7);
    EXPECT_FALSE(a);
    Counted none;
    none.reset();  // nothing held: nothing closed
  }
  EXPECT_TRUE(closed.empty());
}

TEST(ScopeGuard, RunsOnEveryWayOutUnlessCancelled) {
  int runs = 0;
  auto early = [&](bool leave) {
    ScopeGuard g([&] { ++runs; });
    if (leave) return;
    ++runs;
  };
  early(true);
  early(false);
  EXPECT_EQ(runs, 3);
  {
    ScopeGuard g([&] { ++runs; });
    g.Cancel();
  }
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace base

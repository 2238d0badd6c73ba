#include "base/unique.h"

#include <gtest/gtest.h>

#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include "base/unique_posix.h"
#endif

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
    Counted& same = c;    // through a reference, so that the compilers let the self-move be
    c = std::move(same);  // self-move keeps the handle
    EXPECT_EQ(c.get(), 4);
  }  // closes 4; the moved-from owners close nothing
  EXPECT_EQ(closed, (std::vector<int>{2, 1, 3, 4}));
}

TEST(Unique, ResetWithTheHeldHandleKeepsItOpen) {
  closed.clear();
  {
    Counted a(5);
    a.reset(a.get());
    EXPECT_TRUE(closed.empty()) << "the handle it then keeps was closed";
    EXPECT_EQ(a.get(), 5);
    a.reset(6);  // the old one still goes when another comes
    EXPECT_EQ(closed, std::vector<int>{5});
    Counted none;
    none.reset(none.get());  // nothing held, nothing to close
    EXPECT_FALSE(none.valid());
  }
  EXPECT_EQ(closed, (std::vector<int>{5, 6}));
}

#ifndef _WIN32
TEST(Unique, ResetWithTheHeldDescriptorLeavesItUsable) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);
  writer.reset(writer.get());
  ASSERT_NE(::fcntl(writer.get(), F_GETFD), -1) << "closed by reset";
  ASSERT_EQ(::write(writer.get(), "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(reader.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
}
#endif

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

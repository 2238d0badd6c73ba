#include "launcher/actions/action.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

// Every action is found by its own name, and each name belongs to one action.
TEST(Action, NamesRoundTrip) {
  for (const action a : {action::install, action::update, action::repair, action::rollback, action::cleanup,
                         action::launch, action::check, action::selfUpdate}) {
    EXPECT_EQ(parseAction(nameOf(a)), a) << nameOf(a);
  }
}

// Only the exact names are actions: no other case, no padding, no window word.
TEST(Action, OtherTextIsNoAction) {
  for (const std::string text : {"Update", "", "install ", "UPDATE", "Clean up", "channel:stable", "cancel",
                                 "launch-installed", "self_update", "selfupdate"}) {
    EXPECT_EQ(parseAction(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace launcher

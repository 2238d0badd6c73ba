// Plain-language accounts of failed operations: what the window says when an
// action ends in an error. The rules read the engine's message texts and a few
// error kinds; the words they look for are defined once, beside the engine's
// messages that contain them (updater/messages.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "launcher/actions/action.h"

namespace launcher {

// The three texts that replace the window's normal ones after a failure.
struct failureText {
  std::string title;     // the eyebrow, naming the failed action
  std::string headline;  // what went wrong
  std::string detail;    // what to do about it

  bool operator==(const failureText&) const = default;
};

// The account of action `a` failing with `err`. channelName is "Stable" or
// "Beta", the name of the channel selected in the window.
failureText describe(action a, const base::Error& err, std::string_view channelName);

// True when there is an error and it says the channel has no release
// (its manifest answered 404).
bool notPublished(const std::optional<base::Error>& err);

// The text of the technical detail line: the user summary of an integrity
// failure record anywhere in the error's chain, otherwise the error's text.
std::string errorContext(const base::Error& err);

}  // namespace launcher

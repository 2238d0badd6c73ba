// A plain-text rendering of a whole view, one field a line, so that every
// state of the screen can be read (and compared) without a window.
#pragma once

#include <iosfwd>
#include <string>

#include "launcher/model/view.h"

namespace launcher {

// Every field of the view: texts, tone, lamp, the status line as shown, the
// eight commands and the progress meter with its caption and accessible name.
std::string viewText(const view& v);

// One command on one line: "Label" (name) -> request, and its state.
std::string commandText(const command& c);
// What a command asks, in a word: the action's name ("install"), "channel:"
// and the channel, "launch-installed", "cancel" (pause) or "no action".
std::string requestText(const request& r);

// Readable values in test failure messages.
void PrintTo(const view& v, std::ostream* os);
void PrintTo(const command& c, std::ostream* os);
void PrintTo(const request& r, std::ostream* os);
void PrintTo(const progressView& p, std::ostream* os);

}  // namespace launcher

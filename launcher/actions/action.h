// The eight actions of the launcher as a type, and the one table of their
// names and words. The command line carries an action as its name
// ("install", "cleanup", ...), which perform() parses once; the window's
// model and controller carry the type and look its words up here.
#pragma once

#include <optional>
#include <string_view>

namespace launcher {

// selfUpdate replaces the launcher's own file; the window has no button for it.
enum class action { install, update, repair, rollback, cleanup, launch, check, selfUpdate };

// What the launcher calls an action and how the window words it.
struct actionWords {
  std::string_view name;     // as on the command line and in the model: "cleanup"
  std::string_view command;  // the button that starts it: "Clean up"; empty when no button does
  std::string_view failed;   // the eyebrow after it failed: "Clean up failed"
  std::string_view done;     // the eyebrow after it succeeded: "Cleaned up"; empty when none
  std::string_view running;  // the progress meter's title while it runs: "Cleaning up"; empty when none
};

// The action named `name`, or nothing for any other text.
std::optional<action> parseAction(std::string_view name);

// The table's row of an action.
const actionWords& wordsOf(action a);

// The name of an action (wordsOf(a).name).
inline std::string_view nameOf(action a) { return wordsOf(a).name; }

}  // namespace launcher

/*
 * Maps actions to their names and window words and back through one constant table, where an
 * action's enumeration value is its row index.
 */
#include "launcher/actions/action.h"

#include <array>

namespace launcher {
namespace {

// In the order of the enumeration.
constexpr std::array<actionWords, 8> kActions{{
    {"install", "Install", "Install failed", "Installed", "Installing"},
    {"update", "Update", "Update failed", "Updated", "Updating"},
    {"repair", "Repair", "Repair failed", "Repaired", "Repairing"},
    {"rollback", "", "Rollback failed", "Rolled back", "Rolling back"},
    {"cleanup", "Clean up", "Clean up failed", "Cleaned up", "Cleaning up"},
    {"launch", "Play", "Couldn't start", "", ""},
    {"check", "", "Check failed", "", ""},
    {"self-update", "", "Launcher update failed", "Launcher updated", "Updating the launcher"},
}};

}  // namespace

std::optional<action> parseAction(std::string_view name) {
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    // "repair" matches at i = 2 and becomes action::repair; with rows out of order the cast would
    // give another action.
    if (kActions[i].name == name) return static_cast<action>(i);
  }
  return std::nullopt;
}

// The index is not checked, so `a` must be one of the eight enumerators.
const actionWords& wordsOf(action a) { return kActions[static_cast<std::size_t>(a)]; }

}  // namespace launcher

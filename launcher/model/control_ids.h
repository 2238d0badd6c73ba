// Ids of the window's controls and menu commands. The controller binds texts
// and commands to them, the layout places them, the Win32 shell creates them
// and the window tests (tests/window_test.py reads this file) find them.
#pragma once

namespace launcher {

// Control ids of the window's eleven child controls, in creation (and tab)
// order, and the command ids of the two popup menus (the settings menu with
// its "Download speed" submenu).
enum controlId : int {
  idBrand = 201,
  idEyebrow = 202,
  idHeadline = 203,
  idDetail = 204,
  idCode = 205,
  idProgress = 206,
  idPrimary = 207,
  idSecondary = 208,
  idStatus = 209,
  idChannel = 210,
  idSettings = 211,
};
enum menuId : int {
  menuStable = 212,
  menuBeta = 213,
  menuCheck = 214,
  menuRepair = 215,
  menuRollback = 216,
  menuCleanup = 217,
  // The settings menu's "Download speed" choices, in the order of kDownloadSpeeds.
  menuSpeedUnlimited = 218,
  menuSpeed1 = 219,
  menuSpeed2 = 220,
  menuSpeed5 = 221,
  menuSpeed10 = 222,
  menuSpeed25 = 223,
  menuSpeed50 = 224,
};
inline constexpr int kFirstControl = idBrand;
inline constexpr int kControlCount = 11;
inline constexpr bool isButton(int id) {
  return id == idPrimary || id == idSecondary || id == idChannel || id == idSettings;
}
// The ids produced by the dialog manager for Enter and Escape.
inline constexpr int kEnterId = 1;
inline constexpr int kEscapeId = 2;

}  // namespace launcher

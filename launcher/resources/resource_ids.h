// Ids of the executable's own resources, shared by launcher.rc and the code.
#pragma once

#define IDR_FONT_MICHROMA 301
#define IDR_FONT_PLEX_SANS 302
#define IDR_FONT_PLEX_MONO 303

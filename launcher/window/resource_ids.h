// Ids of the executable's own resources, shared by launcher.rc and the code.
#pragma once

#define IDR_FONT_MICHROMA 301
#define IDR_FONT_PLEX_SANS 302
#define IDR_FONT_PLEX_MONO 303
#define IDR_BACKDROP 304

// The application icon: the first icon group, the one Explorer shows.
#define IDI_APP 1

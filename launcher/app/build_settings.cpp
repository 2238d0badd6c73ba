// The release server and public key this program was built with. The build
// compiles this file once for each set of values (see launcher/CMakeLists.txt).
#include "launcher/actions/release_config.h"

#ifndef CORVANTHIEL_RELEASE_SERVER
#define CORVANTHIEL_RELEASE_SERVER ""
#endif
#ifndef CORVANTHIEL_RELEASE_PUBLIC_KEY
#define CORVANTHIEL_RELEASE_PUBLIC_KEY ""
#endif

namespace launcher {

buildSettings builtInSettings() { return {CORVANTHIEL_RELEASE_SERVER, CORVANTHIEL_RELEASE_PUBLIC_KEY}; }

}  // namespace launcher

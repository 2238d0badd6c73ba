// The release server and public key (and that key's rotation) this program was
// built with, and its own
// release sequence and version. The build compiles this file once for each set
// of values (see launcher/CMakeLists.txt).
#include "launcher/actions/release_config.h"

#ifndef CORVANTHIEL_RELEASE_SERVER
#define CORVANTHIEL_RELEASE_SERVER ""
#endif
#ifndef CORVANTHIEL_RELEASE_PUBLIC_KEY
#define CORVANTHIEL_RELEASE_PUBLIC_KEY ""
#endif
#ifndef CORVANTHIEL_RELEASE_KEY_ROTATION
#define CORVANTHIEL_RELEASE_KEY_ROTATION 0
#endif
#ifndef CORVANTHIEL_LAUNCHER_SEQUENCE
#define CORVANTHIEL_LAUNCHER_SEQUENCE 0
#endif
#ifndef CORVANTHIEL_LAUNCHER_VERSION
#define CORVANTHIEL_LAUNCHER_VERSION "0.0.0"
#endif

namespace launcher {

buildSettings builtInSettings() {
  return {CORVANTHIEL_RELEASE_SERVER, CORVANTHIEL_RELEASE_PUBLIC_KEY, CORVANTHIEL_RELEASE_KEY_ROTATION,
          CORVANTHIEL_LAUNCHER_SEQUENCE, CORVANTHIEL_LAUNCHER_VERSION};
}

}  // namespace launcher

// libFuzzer target: any bytes as the installed state (current.json), read
// through Status as every operation reads it. A state that is accepted must
// be written and read back to the same state.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/config.h"
#include "updater/state.h"

namespace {

// A private installation directory for the whole run.
const std::string& installDir() {
  static const std::string dir = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/corvanthiel-state-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

void writeState(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  updater::Config c;
  c.InstallDir = installDir();
  c.Channel = "stable";
  const std::string path = updater::joinPath(c.InstallDir, updater::layout::kStateFile);
  writeState(path, data, size);
  auto s = updater::Status(c);
  if (!s) return 0;
  const std::string once = updater::encodeState(*s);
  writeState(path, once.data(), once.size());
  auto again = updater::Status(c);
  if (!again || updater::encodeState(*again) != once) std::abort();
  return 0;
}

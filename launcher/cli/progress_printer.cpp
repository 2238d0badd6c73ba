/*
 * Turns each progress snapshot into one flushed line on a stream that must outlive the returned
 * callback; JSON output gets no callback.
 */
#include <ostream>

#include "launcher/cli/entry.h"
#include "updater/progress.h"

namespace launcher {

progressCallback progressPrinter(const options& o, std::ostream& err) {
  if (o.json) return nullptr;
  return [&err](const updater::Progress& p) {
    err << progressLine(p.Phase, p.Path, p.DownloadedBytes, p.TotalBytes, p.RateLimit) << std::flush;
  };
}

}  // namespace launcher

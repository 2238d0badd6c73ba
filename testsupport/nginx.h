// Real nginx serving a static release tree on a loopback port, for tests and
// benchmarks that want a production web server rather than our fixture.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace testsupport {

class Nginx {
 public:
  // Starts nginx in the foreground as the calling user, serving `root` on
  // 127.0.0.1 at a free port. Fails when no nginx binary is installed.
  static base::Result<std::unique_ptr<Nginx>> Start(const std::string& root);
  ~Nginx();

  int port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  Nginx() = default;
  int port_ = 0;
  int pid_ = -1;
  std::string dir_;
};

}  // namespace testsupport

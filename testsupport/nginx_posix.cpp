/*
 * Starts a private nginx process for a static directory and ties its life to the returned object.
 * Start writes a configuration into a fresh temporary directory, forks and execs the binary, and
 * polls the port until a connection succeeds. The port is picked before nginx binds it, so another
 * process may take it in between; an early exit of the child therefore leads to another round with
 * a new port. The destructor ends the process first and then removes the directory.
 */
#include "testsupport/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

// Binds to port 0, so that the kernel picks a free port, and reads the number back. Returns 0 when
// that fails.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

bool accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Looks only in these fixed places, not in PATH; the first executable hit wins, and an empty
// string means none.
std::string findNginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

}  // namespace

base::Result<std::unique_ptr<Nginx>> Nginx::Start(const std::string& root) {
  std::string binary = findNginx();
  if (binary.empty()) return base::Fail("nginx is not installed (run scripts/setup.sh)");
  std::unique_ptr<Nginx> n(new Nginx);
  char tmpl[] = "/tmp/corvanthiel-nginx-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return base::Fail(base::FromErrno(errno, "mkdtemp"));
  n->dir_ = tmpl;
  // Made absolute because nginx resolves a relative root against its -p prefix, which here is the
  // temporary directory.
  std::string absRoot = std::filesystem::absolute(root).string();
  for (int tries = 0; tries < 5; ++tries) {
    n->port_ = freePort();
    {
      std::ofstream conf(n->dir_ + "/nginx.conf");
      conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << n->dir_ << "/nginx.pid;\n"
           << "error_log " << n->dir_ << "/error.log;\nevents { worker_connections 256; }\n"
           << "http {\n  access_log off;\n  sendfile on;\n  default_type application/octet-stream;\n"
           << "  client_body_temp_path " << n->dir_ << "/body;\n  proxy_temp_path " << n->dir_ << "/proxy;\n"
           << "  fastcgi_temp_path " << n->dir_ << "/fastcgi;\n  uwsgi_temp_path " << n->dir_ << "/uwsgi;\n"
           << "  scgi_temp_path " << n->dir_ << "/scgi;\n"
           << "  server {\n    listen 127.0.0.1:" << n->port_ << ";\n    root " << absRoot << ";\n  }\n}\n";
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(binary.c_str(), binary.c_str(), "-q", "-e", (n->dir_ + "/error.log").c_str(), "-p", n->dir_.c_str(), "-c",
              (n->dir_ + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) return base::Fail(base::FromErrno(errno, "fork nginx"));
    n->pid_ = pid;
    // Up to 200 probes 25 ms apart, about 5 seconds.
    for (int i = 0; i < 200; ++i) {
      if (accepts(n->port_)) return n;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // waitpid has reaped the child, so the pid is cleared; otherwise the destructor would
        // signal and wait for a pid that is no longer ours.
        n->pid_ = -1;
        break;  // exited: most likely the port was taken meanwhile; try another
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (n->pid_ > 0) return base::Fail("nginx did not start listening; see " + n->dir_ + "/error.log");
  }
  return base::Fail("nginx failed to start; see " + n->dir_ + "/error.log");
}

Nginx::~Nginx() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace testsupport

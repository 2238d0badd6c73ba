/*
 * Serves HTTP/1.x on a loopback port from memory or a directory and misbehaves on demand, so that
 * clients can be tested against slow, broken and hanging servers. Start opens the listener and one
 * accept thread, which hands each connection to a thread of its own running serve(). That thread
 * reads a request head, records it, and lets answer() apply the fault set for the path and write
 * the reply. mu_ guards the contents, faults, request log, stall counters and stop flag they
 * share, and cv_ announces changes to the last two. stop() joins the accept thread before the
 * connection threads.
 */
#include "testsupport/release_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "base/text.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
using Socket = SOCKET;
using PollFd = WSAPOLLFD;
constexpr Socket kNoSocket = INVALID_SOCKET;
int pollSockets(PollFd* fds, unsigned long n, int ms) { return WSAPoll(fds, n, ms); }
void closeSocket(Socket s) { closesocket(s); }
bool wouldBlock() {
  int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}
// Whether the last failed call was only interrupted.
bool interrupted() { return WSAGetLastError() == WSAEINTR; }
std::string lastSocketError() { return "Winsock error " + std::to_string(WSAGetLastError()); }
constexpr int kSendFlags = 0;
#else
using Socket = int;
using PollFd = pollfd;
constexpr Socket kNoSocket = -1;
int pollSockets(PollFd* fds, unsigned long n, int ms) { return ::poll(fds, n, ms); }
void closeSocket(Socket s) { ::close(s); }
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
bool interrupted() { return errno == EINTR; }
std::string lastSocketError() { return std::strerror(errno); }
// Without this flag, sending to a peer that has closed would raise SIGPIPE and by default end the
// whole test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// An all-ones value becomes kNoSocket on both platforms, which stop() relies on to mark a closed
// listener.
Socket toSocket(std::uintptr_t s) { return static_cast<Socket>(s); }

bool setNonBlocking(Socket s) {
#ifdef _WIN32
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
#else
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

// Waits in short slices so that a stop is noticed promptly.
constexpr int kSliceMs = 20;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Accepts decimal digits and nothing else: a sign, a trailing character, an empty string or a
// value too large for size_t gives no number.
std::optional<std::size_t> parseNumber(std::string_view s) {
  std::size_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "bytes=N-" or "bytes=N-M"; nothing for any other form (which is then ignored).
struct ByteRange {
  std::size_t first;
  std::optional<std::size_t> last;
};
// "bytes=4-9" gives 4 and 9, "bytes=4-" gives 4 and no end. The suffix form "bytes=-5" fails at
// the empty first number, and "bytes=9-4" at the order check.
std::optional<ByteRange> parseRange(std::string_view value) {
  value = trim(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  auto dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return std::nullopt;
  auto first = parseNumber(value.substr(0, dash));
  if (!first) return std::nullopt;
  std::string_view rest = value.substr(dash + 1);
  if (rest.empty()) return ByteRange{*first, std::nullopt};
  auto last = parseNumber(rest);
  if (!last || *last < *first) return std::nullopt;
  return ByteRange{*first, last};
}

std::string pathOf(std::string_view target) {
  auto q = target.find_first_of("?#");
  return std::string(target.substr(0, q));
}

}  // namespace

// Names match regardless of ASCII case; of repeated headers the first one received is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return std::nullopt;
}

base::Result<std::unique_ptr<ReleaseServer>> ReleaseServer::Start(std::filesystem::path root) {
#ifdef _WIN32
  WSADATA wsa;
  if (int rc = WSAStartup(MAKEWORD(2, 2), &wsa); rc != 0) {
    return base::Fail("WSAStartup failed: " + std::to_string(rc));
  }
#endif
  std::unique_ptr<ReleaseServer> server(new ReleaseServer());
  server->root_ = std::move(root);
  Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) return base::Fail("socket: " + lastSocketError());  // the destructor undoes WSAStartup
  server->listener_ = static_cast<std::uintptr_t>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || !setNonBlocking(s)) {
    // Taken before stop(), whose own socket calls could overwrite the last error.
    std::string why = lastSocketError();
    server->stop();
    return base::Fail("listen on 127.0.0.1: " + why);
  }
  server->port_ = ntohs(addr.sin_port);
  // Started last, once the listener and port are set, as the new thread reads listener_ without a
  // lock. The raw pointer stays valid because moving the unique_ptr does not move the server.
  server->acceptThread_ = std::thread([raw = server.get()] { raw->acceptLoop(); });
  return server;
}

ReleaseServer::~ReleaseServer() {
  // Threads and sockets must be gone before WSACleanup, which undoes the WSAStartup in Start.
  stop();
#ifdef _WIN32
  WSACleanup();
#endif
}

std::string ReleaseServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ReleaseServer::put(const std::string& path, base::Bytes content) {
  std::lock_guard lock(mu_);
  memory_[path] = std::move(content);
}

void ReleaseServer::put(const std::string& path, std::string_view content) {
  put(path, base::Bytes(content.begin(), content.end()));
}

void ReleaseServer::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  memory_.erase(path);
}

void ReleaseServer::setFault(const std::string& path, Fault fault) {
  std::lock_guard lock(mu_);
  faults_[path] = std::move(fault);
}

void ReleaseServer::clearFault(const std::string& path) {
  std::lock_guard lock(mu_);
  faults_.erase(path);
}

void ReleaseServer::clearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// Raising the counter frees the stalls waiting now; a later one remembers the new value and waits
// for the next call.
void ReleaseServer::releaseStalls() {
  std::lock_guard lock(mu_);
  ++releaseGeneration_;
  cv_.notify_all();
}

std::size_t ReleaseServer::stalled() const {
  std::lock_guard lock(mu_);
  return stalled_;
}

// Returns false if the count is not reached in time. stall() notifies cv_ each time the number
// changes, which wakes this wait.
bool ReleaseServer::waitForStalls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return stalled_ >= count; });
}

std::vector<RecordedRequest> ReleaseServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Compares without the query, while the returned entries keep the full target as received.
std::vector<RecordedRequest> ReleaseServer::requestsFor(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (pathOf(r.path) == path) out.push_back(r);
  }
  return out;
}

void ReleaseServer::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void ReleaseServer::stop() {
  std::lock_guard whole(stopMu_);  // a second caller returns only once everything has ended
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    cv_.notify_all();
  }
  // Joined without mu_ held, because the threads need that mutex to see the stop and finish.
  if (acceptThread_.joinable()) acceptThread_.join();
  // The accept loop has ended, so no thread is added any more; each
  // connection thread notices the stop within one wait slice.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  if (toSocket(listener_) != kNoSocket) closeSocket(toSocket(listener_));
  listener_ = ~std::uintptr_t{0};
}

bool ReleaseServer::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

void ReleaseServer::acceptLoop() {
  Socket listener = toSocket(listener_);
  for (;;) {
    if (stopping()) return;
    PollFd pfd{};
    pfd.fd = listener;
    pfd.events = POLLIN;
    int n = pollSockets(&pfd, 1, kSliceMs);
    if (n == 0) continue;
    Socket s = n > 0 ? ::accept(listener, nullptr, nullptr) : kNoSocket;
    if (s == kNoSocket) {
      // A failed poll or accept returns at once; waiting a slice before the
      // next try keeps a lasting failure from spinning this thread.
      if (!interrupted()) sleepFor(std::chrono::milliseconds(kSliceMs));
      continue;
    }
    setNonBlocking(s);
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    std::lock_guard lock(mu_);
    if (stopping_) {
      closeSocket(s);
      return;
    }
    // The number is taken under mu_ and goes into each request recorded on this connection, so
    // tests can tell a reused connection from a new one.
    threads_.emplace_back(
        [this, socket = static_cast<std::uintptr_t>(s), number = ++connections_] { serve(socket, number); });
  }
}

namespace {

// Connection I/O that gives up when the server stops.
class Wire {
 public:
  // Does not own the socket: serve() and answer() each wrap the same one, and of the two only
  // serve() closes it.
  Wire(Socket s, std::function<bool()> stopping) : s_(s), stopping_(std::move(stopping)) {}

  // Some bytes, or nothing when the peer closed, an error occurred or the server stops.
  std::optional<std::string> receive() {
    char buf[8192];
    for (;;) {
      if (stopping_()) return std::nullopt;
      PollFd pfd{};
      pfd.fd = s_;
      pfd.events = POLLIN;
      if (int ready = pollSockets(&pfd, 1, kSliceMs); ready <= 0) {
        // A poll that fails for any reason but a signal fails at once every
        // time: the connection is given up instead of spinning on it.
        if (ready == 0 || interrupted()) continue;
        return std::nullopt;
      }
      // An error or hang-up with nothing left to read ends the connection;
      // a receive that would block there would be polled again at once.
      if ((pfd.revents & POLLIN) == 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return std::nullopt;
      auto n = ::recv(s_, buf, sizeof buf, 0);
      if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
      if (n < 0 && wouldBlock()) continue;
      return std::nullopt;
    }
  }

  bool send(std::string_view data) {
    while (!data.empty()) {
      if (stopping_()) return false;
      PollFd pfd{};
      pfd.fd = s_;
      pfd.events = POLLOUT;
      if (int ready = pollSockets(&pfd, 1, kSliceMs); ready <= 0) {
        if (ready == 0 || interrupted()) continue;
        return false;
      }
      if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;  // the peer is gone
      // Winsock takes the length as an int, so the piece is capped before the cast.
      int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 64 * 1024));
      auto n = ::send(s_, data.data(), chunk, kSendFlags);
      if (n < 0) {
        if (wouldBlock()) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  Socket s_;
  std::function<bool()> stopping_;
};

// "GET /a HTTP/1.1" gives the method from before the first space and the path from between the
// first and the last; a line with fewer than two spaces is rejected. One header line without a
// colon rejects the whole head.
std::optional<RecordedRequest> parseHead(std::string_view head) {
  RecordedRequest r;
  auto lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
    return std::nullopt;
  }
  r.method = std::string(line.substr(0, sp1));
  r.path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    line = head.substr(0, lineEnd);
    if (line.empty()) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return r;
}

}  // namespace

// Runs on the connection's own thread until the client leaves, a request or fault ends the
// connection, or the server stops. buffer outlives each round, as bytes read past one request
// already belong to the next.
void ReleaseServer::serve(std::uintptr_t socket, std::uint64_t connection) {
  Socket s = toSocket(socket);
  Wire wire(s, [this] { return stopping(); });
  std::string buffer;
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // A head that passes 64 KiB without ending is dropped with no reply.
      if (buffer.size() > 64 * 1024) break;
      auto more = wire.receive();
      if (!more) {
        closeSocket(s);
        return;
      }
      buffer += *more;
    }
    if (end == std::string::npos) break;
    auto request = parseHead(std::string_view(buffer).substr(0, end + 2));
    buffer.erase(0, end + 4);
    if (!request) {
      wire.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    request->connection = connection;
    // A GET carries no body; skip one if a client sends it anyway.
    if (auto cl = request->header("Content-Length")) {
      std::size_t skip = parseNumber(*cl).value_or(0);
      while (buffer.size() < skip) {
        auto more = wire.receive();
        if (!more) {
          closeSocket(s);
          return;
        }
        buffer += *more;
      }
      buffer.erase(0, skip);
    }
    {
      // Recorded before the answer, so a test can see a request that is still delayed or stalled.
      std::lock_guard lock(mu_);
      requests_.push_back(*request);
    }
    bool keepOpen = answer(socket, *request);
    auto asked = request->header("Connection");
    if (!keepOpen || (asked && base::EqualFoldASCII(*asked, "close"))) break;
  }
  closeSocket(s);
}

// Memory comes before the directory, so put() can override a file and remove() brings the file
// back. The content is copied under the lock, so a put() during the reply does not change what is
// being sent.
std::optional<base::Bytes> ReleaseServer::lookup(const std::string& path) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = memory_.find(path); it != memory_.end()) return it->second;
  }
  if (root_.empty() || path.empty() || path.front() != '/') return std::nullopt;
  std::filesystem::path relative = std::filesystem::path(path.substr(1)).lexically_normal();
  for (const auto& part : relative) {
    if (part == ".." || part.string().find('\\') != std::string::npos) return std::nullopt;
  }
  std::filesystem::path file = root_ / relative;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return base::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each call uses up one of the fault's times: with 2, the first call leaves 1 and the second
// erases it, so the third request is answered normally. With 0 it stays until cleared.
std::optional<Fault> ReleaseServer::takeFault(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = faults_.find(path);
  if (it == faults_.end()) return std::nullopt;
  Fault f = it->second;
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return f;
}

// Returns true after the full wait and false as soon as the server stops; wait_for gives back the
// predicate's value, hence the negation.
bool ReleaseServer::sleepFor(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

bool ReleaseServer::stall() {
  std::unique_lock lock(mu_);
  std::uint64_t generation = releaseGeneration_;
  ++stalled_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return stopping_ || releaseGeneration_ != generation; });
  --stalled_;
  cv_.notify_all();
  return !stopping_;
}

// Returns whether the connection can serve another request. False follows a failed send, a stop or
// a deliberately short body, and makes serve() close the socket.
bool ReleaseServer::answer(std::uintptr_t socket, const RecordedRequest& request) {
  Wire wire(toSocket(socket), [this] { return stopping(); });
  const std::string path = pathOf(request.path);
  // Taken once per request, so HEAD requests and redirected ones use up a time as well.
  const Fault fault = takeFault(path).value_or(Fault{});
  if (fault.delay > 0ms && !sleepFor(fault.delay)) return false;

  // A redirect wins over the fault settings below, which are then not looked at.
  if (!fault.redirectTo.empty()) {
    return wire.send("HTTP/1.1 302 Found\r\nLocation: " + fault.redirectTo + "\r\nContent-Length: 9\r\n\r\nredirect\n");
  }

  std::optional<base::Bytes> content = lookup(path);
  int status = 200;
  std::size_t start = 0;
  base::Bytes body;
  std::optional<std::string> contentRange;
  // A forced status skips the method and range checks and takes the stored content in full, or an
  // empty body if there is none.
  if (fault.status != 0) {
    status = fault.status;
    body = content.value_or(base::Bytes{});
  } else if (request.method != "GET" && request.method != "HEAD") {
    status = 405;
  } else if (!content) {
    status = 404;
    std::string_view text = "not found\n";
    body.assign(text.begin(), text.end());
  } else {
    auto range = fault.ignoreRange ? std::nullopt : request.header("Range").and_then(parseRange);
    const std::size_t total = content->size();
    if (!range) {
      body = std::move(*content);
    } else if (range->first >= total) {
      // Also covers empty content, for which total - 1 below would wrap around.
      status = 416;
      contentRange = "bytes */" + std::to_string(total);
    } else {
      // With 10 bytes stored, "bytes=4-99" is cut to last = 9, so 6 bytes go out as "bytes
      // 4-9/10".
      std::size_t last = std::min(range->last.value_or(total - 1), total - 1);
      status = 206;
      start = range->first;
      body.assign(content->begin() + static_cast<std::ptrdiff_t>(start),
                  content->begin() + static_cast<std::ptrdiff_t>(last + 1));
      contentRange = "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" + std::to_string(total);
    }
  }
  // corruptAt counts from the start of the full content: with 6 and a range from 4, body[2] is
  // flipped. Testing against start first keeps the unsigned subtraction from wrapping; an offset
  // outside the sent part changes nothing.
  if (fault.corruptAt && *fault.corruptAt >= start && *fault.corruptAt - start < body.size()) {
    body[*fault.corruptAt - start] ^= 0xff;
  }
  // Added before Content-Length is computed, so that header counts the extra bytes while the
  // computed Content-Range does not.
  body.insert(body.end(), fault.extraBytes, static_cast<std::uint8_t>('x'));
  if (fault.contentRange) contentRange = fault.contentRange;

  const bool truncated = fault.truncateAfter && *fault.truncateAfter < body.size();
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  // The length is that of the whole body even when truncated, so the client can tell that bytes
  // are missing.
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Content-Type: application/octet-stream\r\n";
  if (contentRange) head += "Content-Range: " + *contentRange + "\r\n";
  for (const auto& [name, value] : fault.extraHeaders) head += name + ": " + value + "\r\n";
  if (truncated) head += "Connection: close\r\n";
  head += "\r\n";
  if (!wire.send(head)) return false;
  if (request.method == "HEAD") return true;

  std::string_view rest = base::AsText(body);
  if (truncated) rest = rest.substr(0, *fault.truncateAfter);
  if (fault.stallAfter) {
    // Works on the body after truncation and is capped to it: a stall point past the end sends
    // everything and then waits.
    std::size_t first = std::min(*fault.stallAfter, rest.size());
    if (!wire.send(rest.substr(0, first)) || !stall()) return false;
    rest.remove_prefix(first);
  }
  while (fault.trickleBytes > 0 && !rest.empty()) {
    std::size_t n = std::min(fault.trickleBytes, rest.size());
    // The wait comes before each piece, the first included; 10 bytes at 4 per step take three
    // waits.
    if (!sleepFor(fault.trickleEvery) || !wire.send(rest.substr(0, n))) return false;
    rest.remove_prefix(n);
  }
  if (!wire.send(rest)) return false;
  // Closing after a short body is what ends the reply for a client still waiting for the promised
  // length.
  return !truncated;
}

}  // namespace testsupport

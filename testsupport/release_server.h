// A loopback HTTP/1.1 server for tests: serves a static release tree
// (<channel>/latest.json, chunks/<sha256>) and in-memory bytes from
// 127.0.0.1 on an ephemeral port, answers "Range: bytes=N-" with 206,
// records every request, and injects faults per path.
//
// Builds on POSIX sockets and on Winsock, so the Windows test programs run it
// in-process under Wine. Each connection is served on its own thread; stop()
// and the destructor end all of them promptly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"

namespace testsupport {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;                                          // the request target as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::uint64_t connection = 0;  // which connection carried it: 1 for the first accepted, and so on

  // First value of a header, names compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

// What goes wrong with the answers for one path. Fields combine: a fault can
// both corrupt a byte and stall, for example.
struct Fault {
  int status = 0;                            // answer with this status (body: the resource, if any)
  std::optional<std::size_t> truncateAfter;  // declare the full length, send this many body bytes, close
  std::size_t extraBytes = 0;                // append this many bytes ('x') to the body, declared in its length
  std::optional<std::string> contentRange;   // send this Content-Range text instead of the right one
  std::optional<std::size_t> corruptAt;      // flip every bit of the resource's byte at this offset
  std::optional<std::size_t> stallAfter;     // send headers and this many body bytes, then hang until released
  std::string redirectTo;                    // answer 302 with this Location (a path or an absolute URL)
  std::chrono::milliseconds delay{0};        // wait this long before answering
  bool ignoreRange = false;                  // answer 200 with the whole resource even to a Range request
  // Send the body (after any stall) this many bytes at a time, waiting
  // trickleEvery before each piece; a stop ends the wait at once.
  std::size_t trickleBytes = 0;
  std::chrono::milliseconds trickleEvery{0};
  std::vector<std::pair<std::string, std::string>> extraHeaders;  // added to the answer as they stand
  int times = 0;  // the fault applies to this many requests, then lifts; 0: always
};

class ReleaseServer {
 public:
  // Listens on 127.0.0.1 with an ephemeral port and serves files below
  // `root` (which may be empty: then only what put() stores is served).
  static base::Result<std::unique_ptr<ReleaseServer>> Start(std::filesystem::path root = {});

  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", no trailing "/".
  std::string url() const;

  // Serves these bytes at `path` (e.g. "/stable/latest.json"), ahead of any file.
  void put(const std::string& path, base::Bytes content);
  void put(const std::string& path, std::string_view content);
  void remove(const std::string& path);

  void setFault(const std::string& path, Fault fault);
  void clearFault(const std::string& path);
  void clearFaults();

  // Lets every answer that is stalled right now go on with the rest of its
  // body (a stall that begins later waits for the next release).
  void releaseStalls();
  // How many answers are stalled right now.
  std::size_t stalled() const;
  // Blocks until at least `count` answers are stalled or `timeout` passes; true when they are.
  bool waitForStalls(std::size_t count, std::chrono::milliseconds timeout) const;

  std::vector<RecordedRequest> requests() const;
  // The recorded requests whose path (without query) equals `path`.
  std::vector<RecordedRequest> requestsFor(std::string_view path) const;
  void clearRequests();

  // Closes the listening socket and every connection and waits for their threads.
  void stop();

 private:
  ReleaseServer() = default;
  void acceptLoop();
  void serve(std::uintptr_t socket, std::uint64_t connection);
  bool answer(std::uintptr_t socket, const RecordedRequest& request);
  bool stopping() const;
  std::optional<base::Bytes> lookup(const std::string& path) const;
  std::optional<Fault> takeFault(const std::string& path);
  bool sleepFor(std::chrono::milliseconds d);
  bool stall();

  std::filesystem::path root_;
  std::uintptr_t listener_ = ~std::uintptr_t{0};  // no socket yet
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  std::mutex stopMu_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::uint64_t releaseGeneration_ = 0;
  std::uint64_t connections_ = 0;
  std::size_t stalled_ = 0;
  std::map<std::string, base::Bytes> memory_;
  std::map<std::string, Fault> faults_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> threads_;
};

}  // namespace testsupport

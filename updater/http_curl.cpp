// HttpClient over libcurl's multi interface, driven by the calling thread:
// Get runs the transfer until the final response's headers are in, and each
// body Read runs it until some bytes arrive. A context that ends wakes the
// wait through curl_multi_wakeup, so cancellation is prompt.
#include "updater/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/text.h"

namespace updater {

namespace {

// Idle multi handles keep their connection caches, so a worker that fetches
// one chunk after another reuses its connection. Each keeps the body buffer of
// its last transfer too: a transfer then receives into memory already mapped
// instead of growing a fresh buffer, page by page, for every request.
class MultiPool {
 public:
  struct handle {
    CURLM* multi = nullptr;
    std::vector<std::uint8_t> body;
  };

  ~MultiPool() {
    for (handle& h : idle_) curl_multi_cleanup(h.multi);
  }

  handle take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        handle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return {curl_multi_init(), {}};
  }

  void give(handle h) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(std::move(h));
        return;
      }
    }
    curl_multi_cleanup(h.multi);
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex mu_;
  std::vector<handle> idle_;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Hosts that never go through a proxy, merged with the user's own list.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  const char* user = std::getenv("no_proxy");
  if (user == nullptr || *user == '\0') user = std::getenv("NO_PROXY");
  if (user != nullptr && *user != '\0') {
    if (trim(user) == "*") return "*";
    list += ',';
    list += user;
  }
  return list;
}

class Transfer {
 public:
  Transfer(std::shared_ptr<MultiPool> pool, const base::Context& ctx, std::string url, const HttpLimits& limits)
      : pool_(std::move(pool)),
        ctx_(ctx),
        url_(std::move(url)),
        limits_(limits),
        secure_(base::ToLowerASCII(url_.substr(0, 8)) == "https://") {}

  ~Transfer() {
    wake_ = {};  // no wake-up may reach the multi handle from here on
    detach();
    if (multi_ != nullptr) pool_->give({multi_, std::move(pending_)});
    if (headerList_ != nullptr) curl_slist_free_all(headerList_);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  base::Result<> start(const HttpRequest& request) {
    MultiPool::handle taken = pool_->take();
    multi_ = taken.multi;
    // The previous transfer's unread bytes, if any, are not this one's.
    pending_ = std::move(taken.body);
    pending_.clear();
    pending_.reserve(kBodyBuffered + kReceiveBuffer);
    easy_ = curl_easy_init();
    if (multi_ == nullptr || easy_ == nullptr) return base::Fail("GET " + url_ + ": cannot create a transfer");
    errorText_[0] = '\0';
    bool callerSetsAccept = false;
    for (const auto& [name, value] : request.headers) {
      if (base::ToLowerASCII(name) == "accept") callerSetsAccept = true;
      // "Name;" is curl's way of sending a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    // curl would add "Accept: */*" of its own; the request carries only the caller's headers.
    if (!callerSetsAccept) headerList_ = curl_slist_append(headerList_, "Accept:");
    auto ms = [](std::chrono::seconds s) {
      return static_cast<long>(std::clamp<std::int64_t>(s.count() * 1000, 0, 0x7fffffff));
    };
    const long limitMs = ms(limits_.request);
    const std::string noProxy = noProxyList();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, option, value);
    };
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTPHEADER, headerList_);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A request made over HTTPS never continues over plain HTTP.
    set(CURLOPT_REDIR_PROTOCOLS_STR, secure_ ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_TIMEOUT_MS, limitMs);
    set(CURLOPT_CONNECTTIMEOUT_MS, std::min(limitMs, ms(limits_.connect)));
    // curl's own check, which leaves paused transfers alone: a reader that
    // is behind does not count against the server.
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits_.lowSpeedBytesPerSecond));
    set(CURLOPT_LOW_SPEED_TIME, ms(limits_.lowSpeedWindow) / 1000);
    set(CURLOPT_NOPROXY, noProxy.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBuffer));
    set(CURLOPT_ERRORBUFFER, errorText_);
    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(CURLOPT_WRITEDATA, this);
    // Certificates are verified against the system's store, or against the
    // file and directory that OpenSSL's variables name, each replacing only
    // its own default (libcurl's built-in paths would otherwise win).
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') set(CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') set(CURLOPT_CAPATH, dir);
    if (rc != CURLE_OK) return base::Fail(transferError(rc));
    if (CURLMcode mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK) {
      return base::Fail("GET " + url_ + ": " + curl_multi_strerror(mc));
    }
    attached_ = true;
    CURLM* multi = multi_;
    wake_ = ctx_.OnDone([multi] { curl_multi_wakeup(multi); });
    return {};
  }

  // Runs the transfer until the final response's headers are complete.
  base::Result<HttpResponse> awaitResponse() {
    if (auto err = drive([this] { return headersDone_; })) return base::Fail(*err);
    if (!headersDone_) {
      // The transfer ended before a complete response arrived.
      if (result_ != CURLE_OK) return base::Fail(transferError(result_));
      return base::Fail(base::Error("GET " + url_ + ": no response", base::Kind::Network));
    }
    HttpResponse response;
    response.status = status_;
    response.headers = headers_;
    return response;
  }

  base::ReadResult read(std::span<std::uint8_t> buffer) {
    if (auto err = ctx_.Err()) {
      detach();
      return {0, *err, false};
    }
    if (pendingPos_ == pending_.size() && paused_) {
      paused_ = false;
      // Delivers the bytes held back, through onBody, before it returns.
      if (CURLcode rc = curl_easy_pause(easy_, CURLPAUSE_CONT); rc != CURLE_OK) return {0, transferError(rc), false};
    }
    if (pendingPos_ == pending_.size() && !finished_) {
      if (auto err = drive([this] { return pendingPos_ < pending_.size(); })) return {0, *err, false};
    }
    if (pendingPos_ < pending_.size()) {
      size_t n = std::min(buffer.size(), pending_.size() - pendingPos_);
      std::memcpy(buffer.data(), pending_.data() + pendingPos_, n);
      pendingPos_ += n;
      return {n, std::nullopt, false};
    }
    if (failed_) return {0, *failed_, false};
    if (result_ != CURLE_OK) return {0, transferError(result_), false};
    return {0, std::nullopt, true};
  }

 private:
  static constexpr long kMaxRedirects = 10;
  // Received body bytes held for the reader before receiving pauses.
  static constexpr std::size_t kBodyBuffered = 256 * 1024;
  // curl's receive buffer, the most one onBody call usually takes in. The body
  // buffer is reserved for what may be held then, and kept across transfers.
  static constexpr std::size_t kReceiveBuffer = 64 * 1024;

  // Drives the transfer until `ready` holds or the transfer is over. The
  // context's end aborts the transfer and is returned as the error.
  template <class Ready>
  std::optional<base::Error> drive(Ready ready) {
    for (;;) {
      if (auto err = ctx_.Err()) {
        detach();
        return err;
      }
      if (ready() || finished_) return std::nullopt;
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) return abandon(mc);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          finished_ = true;
          result_ = msg->data.result;
        }
      }
      if (ready() || finished_) continue;
      // Sleeps until the socket has news, curl's own timer is due, or the
      // context's end wakes it.
      mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) return abandon(mc);
    }
  }

  // The multi handle itself failed: the transfer cannot go on.
  base::Error abandon(CURLMcode mc) {
    detach();
    failed_ = base::Error("GET " + url_ + ": " + curl_multi_strerror(mc));
    return *failed_;
  }

  // Ends the transfer; a connection with an unfinished response is closed.
  void detach() {
    if (easy_ == nullptr) return;
    if (attached_) curl_multi_remove_handle(multi_, easy_);
    attached_ = false;
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
    finished_ = true;
  }

  base::Error transferError(CURLcode code) const {
    if (code == CURLE_OPERATION_TIMEDOUT) {
      // curl reports its three limits with one code; its message tells them apart.
      std::string_view said = errorText_;
      std::string text = "request timed out after " + std::to_string(limits_.request.count()) + " s";
      if (said.starts_with("Operation too slow")) {
        text = tooSlowText(limits_);
      } else if (said.starts_with("Connection timed out") || said.starts_with("Resolving timed out")) {
        text = connectTimeoutText(limits_);
      }
      return base::Error("GET " + url_ + ": " + text, base::Kind::Network).asTimeout();
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL && secure_ && status_ >= 300 && status_ < 400) {
      // curl refused to follow the redirect (its own words name a "disabled protocol").
      std::string target = header("Location").value_or("");
      return base::Error(
          "GET " + url_ + ": refused a redirect from HTTPS to a non-HTTPS address " + base::Quote(target),
          base::Kind::Network);
    }
    std::string text = errorText_[0] != '\0' ? std::string(errorText_) : std::string(curl_easy_strerror(code));
    // curl's wording ("Couldn't connect to server") hides the system's reason.
    long osErrno = 0;
    if (easy_ != nullptr && curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
      std::string reason = std::strerror(static_cast<int>(osErrno));
      if (text.find(reason) == std::string::npos) text += " (" + reason + ")";
    }
    base::Kind kind = base::Kind::Network;
    switch (code) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_OUT_OF_MEMORY:
      case CURLE_BAD_FUNCTION_ARGUMENT:
      case CURLE_NOT_BUILT_IN:
      case CURLE_UNKNOWN_OPTION:
        kind = base::Kind::Generic;
        break;
      default:
        break;
    }
    return base::Error("GET " + url_ + ": " + text, kind);
  }

  // Header lines of every response on the way (redirects included); a status
  // line starts a new response, the empty line ends its block.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (t->headersDone_) return n;  // trailers of the final response
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      t->headers_.clear();
      t->status_ = 0;
      auto space = line.find(' ');
      if (space != std::string_view::npos && line.size() >= space + 4) {
        std::string_view code = line.substr(space + 1, 3);
        if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          t->status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        }
      }
      return n;
    }
    std::string_view content = trim(line);
    if (content.empty()) {
      // Informational answers and redirects that curl follows are not the response.
      bool informational = t->status_ >= 100 && t->status_ < 200;
      bool followed = t->status_ >= 300 && t->status_ < 400 && t->hasHeader("Location");
      if (!informational && !followed) t->headersDone_ = true;
      return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers_.empty()) {
      // An obsolete folded continuation of the previous header.
      t->headers_.back().second += ' ';
      t->headers_.back().second += content;
      return n;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return n;
    t->headers_.emplace_back(std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
    return n;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (t->pendingPos_ == t->pending_.size()) {
      t->pending_.clear();
      t->pendingPos_ = 0;
    } else if (t->pending_.size() - t->pendingPos_ >= kBodyBuffered) {
      // The reader is behind: curl keeps these bytes and stops receiving
      // until read() resumes it, so a fast server cannot fill memory.
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->pending_.insert(t->pending_.end(), reinterpret_cast<std::uint8_t*>(data),
                       reinterpret_cast<std::uint8_t*>(data) + n);
    // Bytes that arrive in the same turn as the final headers count as body.
    t->headersDone_ = true;
    return n;
  }

  bool hasHeader(std::string_view name) const { return header(name).has_value(); }

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& h : headers_) {
      if (base::EqualFoldASCII(h.first, name)) return h.second;
    }
    return std::nullopt;
  }

  std::shared_ptr<MultiPool> pool_;
  base::Context ctx_;
  std::string url_;
  HttpLimits limits_;
  bool secure_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool attached_ = false;
  curl_slist* headerList_ = nullptr;
  char errorText_[CURL_ERROR_SIZE];
  base::Context::Registration wake_;

  int status_ = 0;
  Headers headers_;
  bool headersDone_ = false;
  std::vector<std::uint8_t> pending_;
  size_t pendingPos_ = 0;
  bool paused_ = false;  // onBody refused bytes that curl holds until resumed
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<base::Error> failed_;
};

class CurlBody : public base::Reader {
 public:
  explicit CurlBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
  base::ReadResult Read(std::span<std::uint8_t> buffer) override { return t_->read(buffer); }

 private:
  std::unique_ptr<Transfer> t_;
};

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(const HttpLimits& limits) : limits_(limits) {}

  base::Result<HttpResponse> Get(const base::Context& ctx, const HttpRequest& request) override {
    if (auto err = ctx.Err()) return base::Fail(*err);
    auto transfer = std::make_unique<Transfer>(pool_, ctx, request.url, limits_);
    TRY(transfer->start(request));
    auto response = transfer->awaitResponse();
    if (!response) return response;
    response->body = std::make_unique<CurlBody>(std::move(transfer));
    return response;
  }

 private:
  HttpLimits limits_;
  std::shared_ptr<MultiPool> pool_ = std::make_shared<MultiPool>();
};

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(const HttpLimits& limits) {
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialized;
  return std::make_shared<CurlClient>(limits);
}

}  // namespace updater

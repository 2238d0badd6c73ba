// HttpClient over asynchronous WinHTTP. Each call (send, receive headers,
// query data, read) is started and then awaited on our own condition
// variable, together with the context and the request's overall deadline, so
// a cancelled or overdue request returns at once whatever the server does.
// The same waits keep the connection limit (name resolution, connection and
// TLS, until the request goes out) and the low-speed limit (from then on):
// only time spent waiting for the server counts there, so a reader that is
// behind does not count against the server.
// Closing the request handle then aborts the transfer; WinHTTP may still
// complete the call it had under way, so the state that call writes into
// (`Call`) lives until the handle's closing notification.
#include "updater/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "base/unique.h"

namespace updater {

namespace {

constexpr DWORD kMaxRedirects = 10;
constexpr DWORD kReadBufferSize = 64 * 1024;

// A WinHTTP session, connection or request handle.
struct internetTraits {
  using type = HINTERNET;
  static constexpr HINTERNET invalid() noexcept { return nullptr; }
  static void close(HINTERNET h) noexcept { WinHttpCloseHandle(h); }
};
using InternetHandle = base::Unique<internetTraits>;

std::wstring environment(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

std::wstring_view trimWide(std::wstring_view s) {
  while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
  return s;
}

// "http://user:pass@host:port/" -> "host:port", the form WinHTTP's proxy list takes.
std::wstring proxyServer(std::wstring_view url) {
  url = trimWide(url);
  if (auto scheme = url.find(L"://"); scheme != std::wstring_view::npos) url.remove_prefix(scheme + 3);
  if (auto slash = url.find(L'/'); slash != std::wstring_view::npos) url = url.substr(0, slash);
  if (auto at = url.rfind(L'@'); at != std::wstring_view::npos) url.remove_prefix(at + 1);
  return std::wstring(url);
}

std::wstring lowerWide(std::wstring_view s) {
  std::wstring out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; });
  return out;
}

bool isLoopback(std::wstring_view host) {
  std::wstring lower = lowerWide(host);
  return lower == L"localhost" || lower == L"127.0.0.1" || lower == L"::1" || lower == L"[::1]";
}

// no_proxy as libcurl reads it: "*" for every host, else a comma-separated
// list of names, each matching itself and its subdomains.
bool bypassed(std::wstring_view host, std::wstring_view noProxy) {
  const std::wstring h = lowerWide(host);
  while (!noProxy.empty()) {
    auto comma = noProxy.find(L',');
    std::wstring entry = lowerWide(trimWide(noProxy.substr(0, comma)));
    noProxy = comma == std::wstring_view::npos ? std::wstring_view() : noProxy.substr(comma + 1);
    if (entry == L"*") return true;
    while (!entry.empty() && entry.front() == L'.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry || (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == L'.')) {
      return true;
    }
  }
  return false;
}

// The sessions of a client. With proxy variables in the environment
// (http_proxy, https_proxy, all_proxy, no_proxy) they decide, as libcurl
// does on Linux; without them the system's proxy settings apply: WinHTTP's
// automatic proxy where the system offers it, else the user's settings
// (named proxy, automatic detection, configuration script). Loopback hosts
// never go through a proxy.
class Sessions {
 public:
  static base::Result<std::shared_ptr<Sessions>> Open() {
    auto s = std::make_shared<Sessions>();
    auto open = [](DWORD access, const std::wstring& proxy) {
      return InternetHandle(WinHttpOpen(nullptr, access, proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    };
    s->direct_ = open(WINHTTP_ACCESS_TYPE_NO_PROXY, L"");
    if (!s->direct_) return base::Fail(base::FromWin32(GetLastError(), "WinHttpOpen"));

    const std::wstring all = environment(L"all_proxy");
    std::wstring http = environment(L"http_proxy");
    std::wstring https = environment(L"https_proxy");
    if (http.empty()) http = all;
    if (https.empty()) https = all;
    s->noProxy_ = environment(L"no_proxy");
    s->fromEnvironment_ = !http.empty() || !https.empty();
    if (s->fromEnvironment_) {
      // One named proxy per scheme, given as plain "host:port", the form
      // every WinHTTP (Wine's included) reads.
      if (!http.empty()) {
        s->http_ = open(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyServer(http));
        if (!s->http_) return base::Fail(base::FromWin32(GetLastError(), "WinHttpOpen"));
      }
      if (!https.empty()) {
        s->https_ = open(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyServer(https));
        if (!s->https_) return base::Fail(base::FromWin32(GetLastError(), "WinHttpOpen"));
      }
      return s;
    }
    // The automatic setting (Windows 8.1 and later) follows the system's
    // proxy configuration, automatic detection and script included.
    s->system_ = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, L"");
    if (s->system_) return s;
    // Elsewhere the user's own settings (those of the Internet options) are
    // read: a named proxy with its bypass list, or automatic detection and a
    // configuration script, resolved per request by WinHttpGetProxyForUrl.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
      auto take = [](LPWSTR text) {
        std::wstring out = text != nullptr ? text : L"";
        if (text != nullptr) GlobalFree(text);
        return out;
      };
      const std::wstring proxy = take(ie.lpszProxy);
      const std::wstring bypass = take(ie.lpszProxyBypass);
      s->autoConfigURL_ = take(ie.lpszAutoConfigUrl);
      s->autoDetect_ = ie.fAutoDetect != FALSE;
      if (!proxy.empty()) {
        s->system_ =
            InternetHandle(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                       bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), WINHTTP_FLAG_ASYNC));
      }
      if (s->autoDetect_ || !s->autoConfigURL_.empty()) {
        // WinHttpGetProxyForUrl wants a synchronous session of its own.
        s->resolver_ = InternetHandle(
            WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!s->system_) s->system_ = open(WINHTTP_ACCESS_TYPE_NO_PROXY, L"");
      }
    }
    if (!s->system_) s->system_ = open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, L"");
    if (!s->system_) return base::Fail(base::FromWin32(GetLastError(), "WinHttpOpen"));
    return s;
  }

  HINTERNET forHost(std::wstring_view host, bool secure) const {
    if (isLoopback(host)) return direct_.get();
    if (!fromEnvironment_) return system_.get();
    const InternetHandle& proxied = secure ? https_ : http_;
    if (!proxied || bypassed(host, noProxy_)) return direct_.get();
    return proxied.get();
  }

  // Where the user's settings ask for automatic detection or a script, the
  // proxy they give for `url` is set on the request; when they give none, or
  // cannot be resolved, the session's own setting stays.
  void applyAutomaticProxy(HINTERNET request, std::wstring_view host, bool secure, const std::wstring& url) const {
    if (!resolver_ || isLoopback(host) || fromEnvironment_) return;
    // Resolved once per host and scheme: detection and scripts take their time.
    const std::wstring key = (secure ? L"https://" : L"http://") + lowerWide(host);
    std::optional<resolvedProxy> proxy;
    {
      std::lock_guard lock(mu_);
      if (auto it = resolved_.find(key); it != resolved_.end()) proxy = it->second;
    }
    if (!proxy) {
      proxy = resolve(url);
      std::lock_guard lock(mu_);
      resolved_.emplace(key, *proxy);
    }
    if (proxy->proxy.empty()) return;
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = const_cast<LPWSTR>(proxy->proxy.c_str());
    info.lpszProxyBypass = proxy->bypass.empty() ? nullptr : const_cast<LPWSTR>(proxy->bypass.c_str());
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }

 private:
  // The proxy the user's automatic settings give for a host; none: direct,
  // or the session's own named proxy.
  struct resolvedProxy {
    std::wstring proxy;
    std::wstring bypass;
  };

  resolvedProxy resolve(const std::wstring& url) const {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!autoConfigURL_.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = autoConfigURL_.c_str();
    }
    if (autoDetect_) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    resolvedProxy out;
    if (!WinHttpGetProxyForUrl(resolver_.get(), url.c_str(), &options, &info)) return out;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr) {
      out.proxy = info.lpszProxy;
      if (info.lpszProxyBypass != nullptr) out.bypass = info.lpszProxyBypass;
    }
    if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
    return out;
  }

  InternetHandle direct_;
  InternetHandle system_;
  InternetHandle http_;
  InternetHandle https_;
  InternetHandle resolver_;  // synchronous, for WinHttpGetProxyForUrl
  bool fromEnvironment_ = false;
  bool autoDetect_ = false;
  std::wstring autoConfigURL_;
  std::wstring noProxy_;
  mutable std::mutex mu_;
  mutable std::map<std::wstring, resolvedProxy> resolved_;
};

// What WinHTTP's callbacks report, shared with the thread that waits.
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool completed = false;  // the awaited call finished
  DWORD status = 0;        // its WINHTTP_CALLBACK_STATUS_*
  DWORD error = 0;         // for REQUEST_ERROR
  DWORD number = 0;        // bytes available or read
  bool contextEnded = false;
  bool connected = false;  // the request is going out on an open connection
  int redirects = 0;
  DWORD secureFailure = 0;     // WINHTTP_CALLBACK_STATUS_FLAG_* of a refused certificate
  std::shared_ptr<Call> self;  // keeps this alive until the handle closes
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReadBufferSize);
};

bool isSecureURL(std::wstring_view url) {
  constexpr std::wstring_view kScheme = L"https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    wchar_t c = url[i];
    if ((c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c) != kScheme[i]) return false;
  }
  return true;
}

// An absolute URL (one with a scheme) that is not HTTPS; relative ones keep the request's scheme.
bool leavesHttps(std::wstring_view url) {
  auto colon = url.find(L':');
  if (colon == std::wstring_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    wchar_t c = url[i];
    bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (!letter && (i == 0 || !((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'))) return false;
  }
  return !isSecureURL(url);
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* call = reinterpret_cast<Call*>(context);
  if (call == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      std::shared_ptr<Call> last;
      std::lock_guard lock(call->mu);
      last = std::move(call->self);
      return;  // `last` goes after the lock: this may be the final reference
    }
    case WINHTTP_CALLBACK_STATUS_REDIRECT: {
      std::lock_guard lock(call->mu);
      ++call->redirects;
      return;
    }
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: {
      std::lock_guard lock(call->mu);
      call->connected = true;
      call->cv.notify_all();
      return;
    }
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard lock(call->mu);
      if (info != nullptr) call->secureFailure |= *static_cast<DWORD*>(info);
      return;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      std::lock_guard lock(call->mu);
      call->completed = true;
      call->status = status;
      if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE && info != nullptr) {
        call->number = *static_cast<DWORD*>(info);
      } else if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
        call->number = length;
      } else if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && info != nullptr) {
        call->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      }
      call->cv.notify_all();
      return;
    }
    default:
      return;
  }
}

// The reasons WinHTTP gives for refusing a server's certificate.
std::string describeSecureFailure(DWORD flags) {
  static constexpr std::pair<DWORD, const char*> kReasons[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the server's certificate authority is not trusted"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the server's certificate is for another name"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "the server's certificate has expired"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the server's certificate was revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "the certificate's revocation could not be checked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the server's certificate is invalid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel could not be established"},
  };
  std::string text;
  for (const auto& [flag, reason] : kReasons) {
    if ((flags & flag) == 0) continue;
    text += text.empty() ? "TLS failure: " : "; ";
    text += reason;
  }
  return text;
}

bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

std::string describe(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case WSAECONNREFUSED:
      return "connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
      return "the connection with the server was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server returned an invalid response";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the redirect failed (too many redirects, or one to a refused address)";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS failure: the server's certificate is not trusted or is invalid";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "TLS failure: the server's certificate has expired";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "TLS failure: the server's certificate is for another name";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "TLS failure: the server's certificate authority is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "TLS failure: the certificate's revocation could not be checked";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "TLS failure: the server's certificate was revoked";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS failure: the secure channel could not be established";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "TLS failure: the server's certificate is invalid";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "the server asked for a client certificate";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL's scheme is not supported";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_WINHTTP_SHUTDOWN:
      return "WinHTTP is shutting down";
    default:
      break;
  }
  // Anything else: the message text that winhttp.dll or the system carries.
  std::string text = base::Win32Message(code, GetModuleHandleW(L"winhttp.dll"));
  return text.empty() ? "transfer failed" : text;
}

class Transfer {
 public:
  Transfer(std::shared_ptr<Sessions> sessions, const base::Context& ctx, std::string url, const HttpLimits& limits)
      : sessions_(std::move(sessions)),
        ctx_(ctx),
        url_(std::move(url)),
        limits_(limits),
        deadline_(base::Clock::now() + limits.request),
        call_(std::make_shared<Call>()) {}

  ~Transfer() {
    wake_ = {};
    close();
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  base::Result<HttpResponse> send(const HttpRequest& request) {
    std::wstring wideURL;
    if (!base::Utf8ToWide(url_, wideURL)) return base::Fail("GET " + url_ + ": the URL is invalid");
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wideURL.c_str(), 0, 0, &parts)) return base::Fail(failure(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return base::Fail(failure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    secure_ = secure;
    connect_.reset(WinHttpConnect(sessions_->forHost(host, secure), host.c_str(), parts.nPort, 0));
    if (!connect_) return base::Fail(failure(GetLastError()));
    request_.reset(WinHttpOpenRequest(connect_.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request_) return base::Fail(failure(GetLastError()));
    sessions_->applyAutomaticProxy(request_.get(), host, secure, wideURL);

    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(call_.get());
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    DWORD redirects = kMaxRedirects;
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    // A request made over HTTPS never continues over plain HTTP.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // WinHTTP's own limits never cut in before ours; the deadline is enforced here.
    auto toMs = [](std::chrono::seconds s) {
      return static_cast<int>(std::clamp<std::int64_t>(s.count() * 1000, 0, 0x7fffffff));
    };
    const int ms = toMs(limits_.request);
    const int connectMs = std::min(ms, toMs(limits_.connect));
    WinHttpSetTimeouts(request_.get(), connectMs, connectMs, ms, ms);
    DWORD responseMs = static_cast<DWORD>(ms);
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);

    call_->self = call_;
    if (WinHttpSetStatusCallback(request_.get(), &onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_REDIRECT | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                     WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      call_->self.reset();
      return base::Fail(failure(GetLastError()));
    }
    wake_ = ctx_.OnDone([call = call_] {
      std::lock_guard lock(call->mu);
      call->contextEnded = true;
      call->cv.notify_all();
    });

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      std::wstring line;
      if (!base::Utf8ToWide(name + ": " + value + "\r\n", line)) {
        return base::Fail("GET " + url_ + ": invalid header " + base::Quote(name));
      }
      headers += line;
    }
    auto sent = run(phase::sending, [&] {
      return WinHttpSendRequest(request_.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, context);
    });
    if (!sent) return base::Fail(sent.error());
    auto received = run(phase::receiving, [&] { return WinHttpReceiveResponse(request_.get(), nullptr); });
    if (!received) return base::Fail(received.error());

    {
      std::lock_guard lock(call_->mu);
      if (call_->redirects > static_cast<int>(kMaxRedirects)) {
        close();
        return base::Fail(failure(ERROR_WINHTTP_REDIRECT_FAILED));
      }
    }
    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      DWORD code = GetLastError();
      close();
      return base::Fail(failure(code));
    }
    response.status = static_cast<int>(status);
    response.headers = rawHeaders();
    if (secure && status >= 300 && status < 400) {
      // A redirect that the policy kept WinHTTP from following.
      if (auto location = response.header("Location")) {
        std::wstring wide;
        if (!base::Utf8ToWide(*location, wide) || leavesHttps(wide)) {
          close();
          return base::Fail(refusedRedirect(*location));
        }
      }
    }
    if (!response.header("Transfer-Encoding")) {
      if (auto length = response.header("Content-Length")) {
        try {
          expected_ = std::stoull(*length);
        } catch (...) {
        }
      }
    }
    return response;
  }

  base::ReadResult read(std::span<std::uint8_t> out) {
    if (auto err = ctx_.Err()) {
      close();
      return {0, *err, false};
    }
    if (failed_) return {0, *failed_, false};
    if (have_ == used_ && !ended_) {
      auto available = run(phase::receiving, [&] { return WinHttpQueryDataAvailable(request_.get(), nullptr); });
      if (!available) return fail(available.error());
      DWORD n = std::min<DWORD>(*available, kReadBufferSize);
      if (n == 0) return finish();
      auto got =
          run(phase::receiving, [&] { return WinHttpReadData(request_.get(), call_->buffer.data(), n, nullptr); });
      if (!got) return fail(got.error());
      if (*got == 0) return finish();
      have_ = *got;
      used_ = 0;
      received_ += *got;
      windowBytes_ += *got;
    }
    if (used_ < have_) {
      size_t n = std::min<size_t>(out.size(), have_ - used_);
      std::memcpy(out.data(), call_->buffer.data() + used_, n);
      used_ += n;
      return {n, std::nullopt, false};
    }
    return {0, std::nullopt, true};
  }

 private:
  enum class phase {
    sending,    // connection and TLS under the connection limit, then the request
    receiving,  // the response and its body
  };

  // Starts one asynchronous call and waits for its completion, the context's
  // end, the deadline, or the end of the phase's own limit. Gives the call's
  // number (bytes available or read).
  template <class Start>
  base::Result<DWORD> run(phase p, Start start) {
    if (auto err = ctx_.Err()) {
      close();
      return base::Fail(*err);
    }
    {
      std::lock_guard lock(call_->mu);
      call_->completed = false;
      call_->error = 0;
      call_->number = 0;
    }
    if (!start()) {
      DWORD code = GetLastError();
      if (code != ERROR_IO_PENDING) {
        base::Error e = failure(code);
        close();
        return base::Fail(std::move(e));
      }
    }
    const auto began = base::Clock::now();
    const auto connectBy = began + limits_.connect;
    const bool lowSpeedLimited = limits_.lowSpeedWindow.count() > 0 && limits_.lowSpeedBytesPerSecond > 0;
    const std::uint64_t enough =
        static_cast<std::uint64_t>(limits_.lowSpeedBytesPerSecond) * limits_.lowSpeedWindow.count();
    std::optional<base::Error> limitHit;
    std::unique_lock lock(call_->mu);
    for (;;) {
      if (call_->completed || call_->contextEnded) break;
      // Until the request goes out the connection limit applies, after that the low-speed limit.
      const bool connecting = p == phase::sending && !call_->connected;
      const bool watched = lowSpeedLimited && !connecting;
      auto until = deadline_;
      if (connecting) until = std::min(until, connectBy);
      const auto waitStart = base::Clock::now();
      if (watched) until = std::min(until, waitStart + (limits_.lowSpeedWindow - windowWaited_));
      call_->cv.wait_until(lock, until,
                           [&] { return call_->completed || call_->contextEnded || (connecting && call_->connected); });
      const auto now = base::Clock::now();
      if (watched) windowWaited_ += now - waitStart;
      if (call_->completed || call_->contextEnded || now >= deadline_) break;
      if (connecting && !call_->connected && now >= connectBy) {
        limitHit = timeoutError(connectTimeoutText(limits_));
        break;
      }
      if (watched && windowWaited_ >= limits_.lowSpeedWindow) {
        if (windowBytes_ < enough) {
          limitHit = timeoutError(tooSlowText(limits_));
          break;
        }
        windowWaited_ = {};
        windowBytes_ = 0;
      }
    }
    const bool ended = call_->contextEnded;
    const bool completed = call_->completed;
    const DWORD status = call_->status;
    const DWORD error = call_->error;
    const DWORD number = call_->number;
    const bool connected = call_->connected;
    lock.unlock();
    if (ended) {
      close();
      auto err = ctx_.Err();
      return base::Fail(err ? *err : base::CancelledError());
    }
    if (!completed) {
      close();
      return base::Fail(limitHit ? *limitHit : failure(ERROR_WINHTTP_TIMEOUT));
    }
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
      // WinHTTP's own time-out before the request went out is its name resolution or connection limit.
      const bool connectLimit = p == phase::sending && !connected && isTimeout(error);
      base::Error e = connectLimit ? timeoutError(connectTimeoutText(limits_))
                                   : failure(error);  // may still read the request's last response
      close();
      return base::Fail(std::move(e));
    }
    return number;
  }

  base::ReadResult fail(base::Error e) {
    failed_ = e;
    return {0, std::move(e), false};
  }

  // The body ended: a response that declared its length must have delivered all of it.
  base::ReadResult finish() {
    ended_ = true;
    if (expected_ && received_ < *expected_) {
      return fail(base::Error("GET " + url_ + ": the connection closed after " + std::to_string(received_) + " of " +
                                  std::to_string(*expected_) + " bytes",
                              base::Kind::Network));
    }
    return {0, std::nullopt, true};
  }

  Headers rawHeaders() {
    DWORD size = 0;
    WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                             &size, WINHTTP_NO_HEADER_INDEX)) {
      return {};
    }
    raw.resize(size / sizeof(wchar_t));
    std::string text = base::WideToUtf8(raw);
    Headers headers;
    std::string_view rest = text;
    bool statusLine = true;
    while (!rest.empty()) {
      auto end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      if (statusLine) {
        statusLine = false;
        continue;
      }
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return std::string(s);
      };
      headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return headers;
  }

  base::Error timeoutError(const std::string& text) const {
    return base::Error("GET " + url_ + ": " + text, base::Kind::Network).asTimeout();
  }

  base::Error failure(DWORD code) const {
    if (isTimeout(code)) {
      return timeoutError("request timed out after " + std::to_string(limits_.request.count()) + " s");
    }
    base::Kind kind = code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME
                          ? base::Kind::Generic
                          : base::Kind::Network;
    std::string text;
    if (code == ERROR_WINHTTP_SECURE_FAILURE) {
      std::lock_guard lock(call_->mu);
      text = describeSecureFailure(call_->secureFailure);
    }
    if (code == ERROR_WINHTTP_REDIRECT_FAILED && secure_) {
      // Short of the redirect limit, this is the redirect policy refusing to
      // leave HTTPS. The address is named when WinHTTP still gives it.
      int redirects = 0;
      {
        std::lock_guard lock(call_->mu);
        redirects = call_->redirects;
      }
      if (redirects < static_cast<int>(kMaxRedirects)) {
        auto location = request_ ? queryLocation() : std::nullopt;
        return refusedRedirect(location ? base::WideToUtf8(*location) : std::string());
      }
    }
    if (text.empty()) text = describe(code);
    return base::Error("GET " + url_ + ": " + text + " (error " + std::to_string(code) + ")", kind);
  }

  std::optional<std::wstring> queryLocation() const {
    DWORD size = 0;
    WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring location(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(),
                             &size, WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    location.resize(size / sizeof(wchar_t));
    return location;
  }

  base::Error refusedRedirect(const std::string& target) const {
    std::string text = "GET " + url_ + ": refused a redirect from HTTPS to a non-HTTPS address";
    if (!target.empty()) {
      text += ' ';
      text += base::Quote(target);
    }
    return base::Error(text, base::Kind::Network);
  }

  // Aborts the transfer (or, after the whole body, lets WinHTTP keep the connection).
  void close() {
    request_.reset();
    connect_.reset();
    ended_ = true;
    have_ = used_ = 0;
  }

  std::shared_ptr<Sessions> sessions_;
  base::Context ctx_;
  std::string url_;
  HttpLimits limits_;
  bool secure_ = false;
  base::Clock::time_point deadline_;
  // The low-speed limit's current window: time spent waiting for the server
  // in it, and the body bytes that came in.
  base::Clock::duration windowWaited_{};
  std::uint64_t windowBytes_ = 0;
  std::shared_ptr<Call> call_;
  InternetHandle connect_;
  InternetHandle request_;  // closed by close(); its closing notification releases call_->self
  base::Context::Registration wake_;

  size_t have_ = 0;
  size_t used_ = 0;
  bool ended_ = false;
  std::optional<base::Error> failed_;
  std::optional<std::uint64_t> expected_;
  std::uint64_t received_ = 0;
};

class WinHttpBody : public base::Reader {
 public:
  explicit WinHttpBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
  base::ReadResult Read(std::span<std::uint8_t> buffer) override { return t_->read(buffer); }

 private:
  std::unique_ptr<Transfer> t_;
};

class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(const HttpLimits& limits) : limits_(limits) {}

  base::Result<HttpResponse> Get(const base::Context& ctx, const HttpRequest& request) override {
    if (auto err = ctx.Err()) return base::Fail(*err);
    std::shared_ptr<Sessions> sessions;
    {
      std::lock_guard lock(mu_);
      if (!sessions_) {
        auto opened = TRY(Sessions::Open());
        sessions_ = opened;
      }
      sessions = sessions_;
    }
    auto transfer = std::make_unique<Transfer>(std::move(sessions), ctx, request.url, limits_);
    auto response = transfer->send(request);
    if (!response) return response;
    response->body = std::make_unique<WinHttpBody>(std::move(transfer));
    return response;
  }

 private:
  HttpLimits limits_;
  std::mutex mu_;
  std::shared_ptr<Sessions> sessions_;
};

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(const HttpLimits& limits) { return std::make_shared<WinHttpClient>(limits); }

}  // namespace updater

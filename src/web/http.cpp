#include "web/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/shown_url.h"
#include "base/text.h"

namespace korvel::web {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 2000;
constexpr long kTLSHandshakeTimeoutMs = 5000;
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 30;
// Name lookups and the parsed trust store are kept for the life of the client, one run.
constexpr long kForever = -1;
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
// The TLS key exchange groups offered, in the TLS library's built-in order, the cheapest first,
// whatever order the machine's configuration gives: where that puts P-384 first, every new
// connection would spend about 2 ms of CPU on its generic arithmetic, against a tenth of that
// for X25519. Every group stays on offer.
constexpr const char* kKeyExchangeGroups = "X25519:P-256:X448:P-521:P-384";
// A body is read for at most what a new connection would cost instead: the round trips of its
// set-up (one for TCP, one more for TLS) as the response's own round trip measures them, and
// never less than this.
constexpr auto kMinBodyWait = std::chrono::milliseconds(5);

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// One part of a parsed URL, or "" when it has none.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// The operation word of an exchange's errors: every exchange is a GET.
constexpr std::string_view kOp = "Get";

// Names under the reserved top-level domain "invalid" never resolve, so they are refused
// without asking the resolver.
bool UnderInvalid(std::string_view host) {
  std::string name = text::AsciiLower(host);
  if (name.ends_with('.')) name.pop_back();
  return name == "invalid" || name.ends_with(".invalid");
}

// The status code of a status line ("HTTP/1.1 404 Not Found"), or nothing for other lines.
std::optional<std::int64_t> StatusOfLine(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  int code = 0;
  const char* digits = line.data() + space + 1;
  const auto [end, ec] = std::from_chars(digits, digits + 3, code);
  if (ec != std::errc() || end != digits + 3) return std::nullopt;
  return code;
}

// The value of header `name` (lower case) when `line` is that header.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !text::EqualFold(line.substr(0, colon), name)) {
    return std::nullopt;
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value;
}

bool IsFollowed(std::int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsInterim(std::int64_t status) {
  return status >= 100 && status < 200 && status != 101;
}

// A transfer that broke off in transit: the connection was refused, reset or cut, or ran out
// of time, before a response was complete.
bool BrokeOff(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// The host and port of a proxy URL, without any credentials it holds.
std::string ProxyAddress(const std::string& proxy) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(),
                           CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "proxy";
  }
  return UrlPart(url.get(), CURLUPART_HOST) + ":" +
         UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// The cause of every error once the multi handle has failed.
std::string ClientFailure(CURLMcode code) {
  return fmt::format("HTTP client failed: {}", curl_multi_strerror(code));
}

// The header lines of the requests a set of rules applies to: the default User-Agent and
// Accept unless a rule names them, then each rule's line. Null when a line cannot be added.
curl_slist* HeaderList(const std::vector<const HeaderRule*>& rules) {
  auto named = [&](std::string_view name) {
    return std::any_of(rules.begin(), rules.end(),
                       [&](const HeaderRule* r) { return text::EqualFold(r->name, name); });
  };
  std::vector<std::string> lines;
  if (!named("User-Agent")) lines.push_back(fmt::format("User-Agent: {}", kUserAgent));
  if (!named("Accept")) lines.push_back(fmt::format("Accept: {}", kAccept));
  // libcurl drops a header given as "Name:" and sends "Name;" as one with an empty value.
  for (const HeaderRule* r : rules) {
    lines.push_back(r->value.empty() ? r->name + ";" : fmt::format("{}: {}", r->name, r->value));
  }
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return list;
}

long ClampToLong(std::int64_t v) {
  return static_cast<long>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
}

}  // namespace

UrlError simpleError(std::string_view text) {
  return UrlError{{}, {}, std::string(text), false};
}

bool isTimeout(const std::optional<UrlError>& err) {
  return err && err->timeout;
}

bool isDNSError(const UrlError& err) {
  const std::string t = text::AsciiLower(err.Text());
  return t.contains("no such host") || t.contains("server misbehaving");
}

bool isRefused(const UrlError& err) {
  return text::AsciiLower(err.Text()).contains("connection refused");
}

std::string errString(const std::optional<UrlError>& err) {
  return err ? err->Text() : "";
}

FetchOutcome ResponseOutcome(std::int64_t status) {
  return FetchOutcome{status >= 200 && status <= 399, status, std::nullopt};
}

FetchOutcome FailureOutcome(UrlError err) {
  if (isDNSError(err)) return FetchOutcome{false, 404, simpleError(kHostNotFound)};
  if (isTimeout(err)) return FetchOutcome{false, 408, simpleError(kRequestTimeout)};
  if (isRefused(err)) return FetchOutcome{false, 503, simpleError(kConnectionRefused)};
  return FetchOutcome{false, 0, std::move(err)};
}

// The client's multi handle with its connection cache, the run's share handle (name lookups,
// TLS sessions), and the settings every exchange shares.
struct Client::Multi {
  struct Wake {
    CURLM* handle;
    // A wake-up that fails is made up for by the loop's poll time-out.
    void operator()() const { (void)curl_multi_wakeup(handle); }
  };

  CURLM* handle = nullptr;
  CURLSH* share = nullptr;
  curl_slist* headers = nullptr;  // of every request
  // Of the requests to one host (lower case) that has rules of its own, as long as the
  // exchange has not been redirected to another host.
  std::unordered_map<std::string, curl_slist*> hostHeaders;
  ProxyConfig proxy;
  TrustConfig trust;
  const TrustStore* trustStore = nullptr;
  const ClientHooks* hooks = nullptr;
  std::int64_t maxConcurrency = 0;
  bool http2 = false;
  std::chrono::nanoseconds timeout{0};
  // The first failure of the multi handle; once set, the handle is not driven again.
  CURLMcode failed = CURLM_OK;
  // Exchanges whose final response headers came in during the current round of transfers.
  std::vector<Exchange*> headersIn;
  std::optional<std::stop_callback<Wake>> wake;

  Multi(const Config& cfg, std::stop_token stop, const Share& shared)
      : share(shared.Handle()),
        proxy(cfg.Proxy),
        trust(cfg.Trust),
        trustStore(&shared.Authorities()),
        hooks(cfg.Hooks),
        maxConcurrency(cfg.MaxConcurrency),
        http2(cfg.Http2),
        timeout(cfg.RequestTimeout) {
    handle = curl_multi_init();
    MakeHeaders(cfg.Headers);
    if (handle == nullptr) return;
    if (maxConcurrency > 0) {
      curl_multi_setopt(handle, CURLMOPT_MAX_HOST_CONNECTIONS, ClampToLong(maxConcurrency));
      curl_multi_setopt(handle, CURLMOPT_MAXCONNECTS, 2 * ClampToLong(maxConcurrency));
    }
    if (http2) {
      // A host's streams share one connection, as many at once as the host's limit allows.
      curl_multi_setopt(handle, CURLMOPT_PIPELINING, long{CURLPIPE_MULTIPLEX});
      if (maxConcurrency > 0) {
        curl_multi_setopt(handle, CURLMOPT_MAX_CONCURRENT_STREAMS, ClampToLong(maxConcurrency));
      }
    }
    wake.emplace(std::move(stop), Wake{handle});
  }

  ~Multi() {
    wake.reset();
    if (handle != nullptr) curl_multi_cleanup(handle);
    curl_slist_free_all(headers);
    for (const auto& [host, list] : hostHeaders) curl_slist_free_all(list);
  }

  // A host's rules come after the rules of every request and replace those of the same name.
  void MakeHeaders(const std::vector<HeaderRule>& rules) {
    std::vector<const HeaderRule*> everyRequest;
    std::unordered_map<std::string, std::vector<const HeaderRule*>> byHost;
    for (const HeaderRule& rule : rules) {
      (rule.host.empty() ? everyRequest : byHost[rule.host]).push_back(&rule);
    }
    headers = HeaderList(everyRequest);
    for (auto& [host, own] : byHost) {
      std::vector<const HeaderRule*> all;
      for (const HeaderRule* rule : everyRequest) {
        if (std::none_of(own.begin(), own.end(), [&](const HeaderRule* r) {
              return text::EqualFold(r->name, rule->name);
            })) {
          all.push_back(rule);
        }
      }
      all.insert(all.end(), own.begin(), own.end());
      curl_slist* list = HeaderList(all);
      if (list == nullptr) {
        curl_slist_free_all(std::exchange(headers, nullptr));
        return;
      }
      hostHeaders.emplace(host, list);
    }
  }

  // The header lines of a request to `host`; `redirectedAway` once the exchange has left the
  // host of its first request.
  curl_slist* HeadersFor(const std::string& host, bool redirectedAway) const {
    if (redirectedAway || hostHeaders.empty()) return headers;
    const auto it = hostHeaders.find(text::AsciiLower(host));
    return it == hostHeaders.end() ? headers : it->second;
  }

  // The code of a call on the multi handle, as the hooks let it through; a failure is kept.
  bool Ok(CURLMcode code) {
    if (hooks != nullptr && hooks->multiCode) {
      code = static_cast<CURLMcode>(hooks->multiCode(static_cast<int>(code)));
    }
    if (code == CURLM_OK || code == CURLM_CALL_MULTI_PERFORM) return true;
    if (failed == CURLM_OK) failed = code;
    return false;
  }

  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;
};

// One exchange: a reusable easy handle and the state of the request in flight.
struct Client::Exchange {
  Multi* multi = nullptr;
  CURL* easy = nullptr;
  std::size_t tag = 0;
  bool more = false;      // further jobs of the host wait, which the connection could serve
  bool readPage = false;  // an HTML page that answers is read and its anchors kept
  std::string url;        // the current request's URL, as error texts name it
  CurlUrl request;
  std::string host;
  std::string firstHost;        // of the exchange's first request
  bool redirectedAway = false;  // a redirect has led to another host
  int port = 0;
  std::string proxy;  // "" when the current request goes direct
  int requests = 0;
  std::optional<Clock::time_point> deadline;
  bool inMulti = false;
  // The current request's response.
  std::int64_t status = 0;
  std::optional<std::string> location;
  std::string retryAfter;
  std::string contentType;
  // The final response is an HTML page that was asked for: its body is kept in `page`, up to
  // kMaxPageBytes; `pageTooLarge` once more arrived.
  bool keepPage = false;
  bool pageTooLarge = false;
  std::string page;
  bool announcesBody = false;
  std::optional<std::uint64_t> length;  // the announced Content-Length
  bool chunked = false;
  // While the body is being read: when it is given up.
  std::optional<Clock::time_point> bodyDeadline;
  bool headersDone = false;
  bool headersTooLarge = false;
  bool closes = false;       // the response says its connection ends with it
  bool cutShort = false;     // the exchange was ended before its response was complete
  bool kept = false;         // the connection of the response serves another request
  bool multiplexed = false;  // the response came as a stream of an HTTP/2 connection
  std::size_t headerBytes = 0;
  std::size_t bodyBytes = 0;
  int socketErrno = 0;  // why the last socket could not be opened, 0 when none failed
  std::optional<std::string> untrustable;  // why the run's trust store could not be read
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  void ResetResponse() {
    status = 0;
    location.reset();
    retryAfter.clear();
    contentType.clear();
    keepPage = pageTooLarge = false;
    page.clear();
    length.reset();
    bodyDeadline.reset();
    announcesBody = chunked = headersDone = headersTooLarge = closes = cutShort = kept =
        multiplexed = false;
    headerBytes = bodyBytes = 0;
    socketErrno = 0;
    untrustable.reset();
    errbuf[0] = '\0';
  }

  UrlError ErrorFor(std::string cause, bool timeout = false) const {
    return UrlError{std::string(kOp), ShownURL(url), std::move(cause), timeout};
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    ex.headerBytes += len;
    if (ex.headerBytes > kMaxHeaderBytes) {
      ex.headersTooLarge = true;
      return 0;
    }
    const std::string_view line(data, len);
    if (const auto code = StatusOfLine(line)) {
      ex.status = *code;
      ex.location.reset();
      ex.retryAfter.clear();
      ex.contentType.clear();
      ex.announcesBody = ex.chunked = false;
      ex.length.reset();
      ex.closes = line.starts_with("HTTP/1.0");
    } else if (line == "\r\n" || line == "\n") {
      if (IsInterim(ex.status)) return len;
      ex.headersDone = true;
      ex.keepPage = ex.readPage && !ex.Redirects() && IsHtmlType(ex.contentType);
      long version = 0;
      curl_easy_getinfo(ex.easy, CURLINFO_HTTP_VERSION, &version);
      ex.multiplexed = version == CURL_HTTP_VERSION_2_0;
      ex.multi->headersIn.push_back(&ex);
      // libcurl skips the body of a 204 or 304 whatever the headers say; one that was sent
      // anyway would be read as the next response on this connection, so the connection
      // is given up instead.
      if ((ex.status == 204 || ex.status == 304) && ex.announcesBody) return 0;
    } else if (const auto length = HeaderValue(line, "content-length")) {
      ex.announcesBody = ex.announcesBody || *length != "0";
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size()) ex.length = n;
    } else if (const auto coding = HeaderValue(line, "transfer-encoding")) {
      ex.announcesBody = true;
      ex.chunked = text::AsciiLower(*coding).contains("chunked");
    } else if (const auto connection = HeaderValue(line, "connection")) {
      const std::string value = text::AsciiLower(*connection);
      if (value.contains("close")) ex.closes = true;
      if (value.contains("keep-alive")) ex.closes = false;
    } else if (const auto type = HeaderValue(line, "content-type")) {
      ex.contentType = std::string(*type);
    } else if (const auto retryAfter = HeaderValue(line, "retry-after")) {
      ex.retryAfter = std::string(*retryAfter);
    } else if (!ex.location) {
      if (const auto value = HeaderValue(line, "location")) ex.location = std::string(*value);
    }
    return len;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    ex.bodyBytes += len;
    if (ex.keepPage) {
      if (ex.bodyBytes > kMaxPageBytes) {
        ex.pageTooLarge = true;
        return 0;
      }
      ex.page.append(data, len);
      return len;
    }
    return ex.bodyBytes > kReadBodyBytes ? 0 : len;
  }

  // Whether the response sends the exchange on to another request.
  bool Redirects() const { return IsFollowed(status) && location && !location->empty(); }

  // Whether the rest of the body is worth reading now that the headers are in: it is small
  // and its end can be told, the connection is kept after it, and a request is there for it
  // to serve (a redirect followed, or another job of the host). A stream is never read on:
  // resetting it keeps the connection.
  bool BodyWorthReading() const {
    if (closes || multiplexed) return false;
    if (!more && !Redirects()) return false;
    if (length) return *length <= kReadBodyBytes;
    return chunked;
  }

  // The time the body may take: what a new connection would cost instead.
  Clock::duration BodyAllowance() const {
    curl_off_t sent = 0;
    curl_off_t answered = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &answered);
    const std::chrono::microseconds roundTrip(std::max<curl_off_t>(0, answered - sent));
    const int setupTrips = UrlPart(request.get(), CURLUPART_SCHEME) == "https" ? 2 : 1;
    return std::max<Clock::duration>(kMinBodyWait, setupTrips * roundTrip);
  }

  static curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
    auto& ex = *static_cast<Exchange*>(user);
    if (ex.multi->hooks != nullptr && ex.multi->hooks->refuseSocket &&
        ex.multi->hooks->refuseSocket()) {
      ex.socketErrno = errno = EMFILE;
      return CURL_SOCKET_BAD;
    }
    const curl_socket_t fd = ::socket(addr->family, addr->socktype, addr->protocol);
    if (fd == CURL_SOCKET_BAD) ex.socketErrno = errno;
    return fd;
  }

  // Hands the run's trust store to the TLS context of a new connection.
  static CURLcode OnTlsContext(CURL*, void* context, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const Expected<X509_STORE*>& store = ex.multi->trustStore->Get();
    if (!store) {
      ex.untrustable = store.error().message;
      return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), *store);
    return CURLE_OK;
  }

  // Whether the transfer failed for want of a local resource rather than because of the URL:
  // no descriptor or memory for a socket, or for the thread of a name lookup.
  bool FailedLocally(CURLcode code) const {
    // libcurl's out-of-memory code also stands for a header line too long, which is the
    // server's doing, so only the socket's own errno counts.
    if (socketErrno == EMFILE || socketErrno == ENFILE || socketErrno == ENOMEM ||
        socketErrno == ENOBUFS) {
      return true;
    }
    return code == CURLE_COULDNT_RESOLVE_HOST &&
           std::string_view(errbuf.data()).contains("thread failed to start");
  }

  static int OnResolve(void*, void*, void* user) {
    const auto& ex = *static_cast<const Exchange*>(user);
    if (ex.proxy.empty() && UnderInvalid(ex.host)) return 1;
    if (ex.multi->hooks != nullptr && ex.multi->hooks->onLookup) {
      ex.multi->hooks->onLookup(ex.proxy.empty() ? ex.host : ProxyAddress(ex.proxy));
    }
    return 0;
  }

  // The peer of a refused connection: the address tried, else the host and port of the URL.
  std::string Peer() const {
    char* ip = nullptr;
    long ipPort = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr &&
        *ip != '\0' && curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &ipPort) == CURLE_OK &&
        ipPort > 0) {
      const std::string_view addr(ip);
      return addr.contains(':') ? fmt::format("[{}]:{}", addr, ipPort)
                                : fmt::format("{}:{}", addr, ipPort);
    }
    return fmt::format("{}:{}", host, port);
  }

  // The HTTP layer's error for a failed transfer. Name-lookup failures and refused
  // connections are worded so that their classification finds them.
  UrlError Failure(CURLcode code) const {
    const std::string via = proxy.empty() ? "" : "proxyconnect tcp: ";
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return ErrorFor(fmt::format("dial tcp: lookup {}: no such host", host));
      case CURLE_COULDNT_RESOLVE_PROXY:
        return ErrorFor(
            fmt::format("{}dial tcp: lookup {}: no such host", via, ProxyAddress(proxy)));
      case CURLE_COULDNT_CONNECT: {
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        if (osErrno == ECONNREFUSED) {
          return ErrorFor(fmt::format("{}dial tcp {}: connect: connection refused", via, Peer()));
        }
        break;
      }
      default:
        break;
    }
    if (untrustable) return ErrorFor(*untrustable);
    const std::string message = errbuf[0] != '\0' ? errbuf.data() : curl_easy_strerror(code);
    return ErrorFor(message, code == CURLE_OPERATION_TIMEDOUT);
  }
};

Client::Client(const Config& cfg, std::stop_token stop, const Share& share, std::int64_t idleShare)
    : stop_(stop),
      multi_(std::make_unique<Multi>(cfg, stop, share)),
      idleShare_(cfg.MaxConcurrency > 0 ? idleShare : 0) {}

void Client::Wake() {
  woken_.store(true);
  // A wake-up that fails is made up for by the loop's poll time-out.
  if (multi_->handle != nullptr) (void)curl_multi_wakeup(multi_->handle);
}

Client::~Client() {
  multi_->wake.reset();
  for (const auto& ex : exchanges_) {
    if (ex->inMulti) curl_multi_remove_handle(multi_->handle, ex->easy);
  }
}

Client::Exchange* Client::Acquire() {
  if (!idle_.empty()) {
    Exchange* ex = idle_.back();
    idle_.pop_back();
    return ex;
  }
  if (multi_->handle == nullptr || multi_->share == nullptr || multi_->headers == nullptr) {
    return nullptr;
  }
  auto ex = std::make_unique<Exchange>();
  ex->multi = multi_.get();
  ex->easy = curl_easy_init();
  if (ex->easy == nullptr) return nullptr;
  CURL* e = ex->easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, ex.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, ex->errbuf.data());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, ex.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, ex.get());
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &Exchange::OnResolve);
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, ex.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Exchange::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, ex.get());
  // The request's own headers never go to a proxy in a CONNECT.
  curl_easy_setopt(e, CURLOPT_HEADEROPT, long{CURLHEADER_SEPARATE});
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (multi_->http2) {
    // Offered by ALPN over TLS alone; a new exchange waits for a connection being set up to
    // its host, to go on it as a stream, rather than opening one of its own.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_2TLS});
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  }
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Cancellation must not wait for a name lookup in progress.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  if (multi_->maxConcurrency < 0) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, multi_->share);
  curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, kForever);
  curl_easy_setopt(e, CURLOPT_SSL_EC_CURVES, kKeyExchangeGroups);
  // Every TLS connection of the run verifies against the run's one trust store. Where the
  // TLS library does not let it be handed over, libcurl reads the authorities itself: the
  // bundle alone is parsed once per multi handle, while a CA directory makes it build a store
  // per connection.
  if (curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Exchange::OnTlsContext) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, ex.get()) == CURLE_OK) {
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  } else {
    if (!multi_->trust.caFile.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, multi_->trust.caFile.c_str());
    }
    curl_easy_setopt(e, CURLOPT_CAPATH,
                     multi_->trust.caDir.empty() ? nullptr : multi_->trust.caDir.c_str());
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, kForever);
  }
  exchanges_.push_back(std::move(ex));
  return exchanges_.back().get();
}

void Client::Release(Exchange& ex) {
  curl_easy_setopt(ex.easy, CURLOPT_CURLU, nullptr);
  ex.request.reset();
  idle_.push_back(&ex);
}

std::optional<FetchOutcome> Client::Start(std::string url, std::size_t tag, std::size_t, bool more,
                                          bool readPage) {
  CurlUrl parsed(curl_url());
  if (url.find('\0') != std::string::npos) {
    return FetchOutcome{false, 0,
                        UrlError{"parse", ShownURL(url), "invalid control character in URL"}};
  }
  if (!parsed) return FetchOutcome{false, 0, UrlError{"parse", ShownURL(url), "out of memory"}};
  const CURLUcode rc =
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), kParseFlags | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) {
    return FetchOutcome{false, 0, UrlError{"parse", ShownURL(url), curl_url_strerror(rc)}};
  }
  Exchange* ex = Acquire();
  if (ex == nullptr) {
    FetchOutcome outcome =
        FailureOutcome(UrlError{std::string(kOp), ShownURL(url), "cannot set up the HTTP client"});
    outcome.localShortage = true;
    return outcome;
  }
  ex->tag = tag;
  ex->more = more;
  ex->readPage = readPage;
  ex->url = std::move(url);
  ex->request = std::move(parsed);
  ex->requests = 0;
  ex->deadline.reset();
  const auto now = Clock::now();
  // A time-out too long for the clock to express is no time-out.
  if (multi_->timeout.count() > 0 &&
      multi_->timeout < Clock::duration::max() - now.time_since_epoch()) {
    ex->deadline = now + multi_->timeout;
  }
  if (auto outcome = StartRequest(*ex)) {
    Release(*ex);
    return outcome;
  }
  ++active_;
  return std::nullopt;
}

std::optional<FetchOutcome> Client::StartRequest(Exchange& ex) {
  if (multi_->failed != CURLM_OK) return FailureOutcome(ex.ErrorFor(ClientFailure(multi_->failed)));
  CURLU* url = ex.request.get();
  const std::string scheme = UrlPart(url, CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return FailureOutcome(ex.ErrorFor(fmt::format("unsupported protocol scheme \"{}\"", scheme)));
  }
  long timeoutMs = 0;
  if (ex.deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ex.deadline - Clock::now());
    if (left.count() <= 0) {
      FetchOutcome outcome =
          FailureOutcome(ex.ErrorFor("timed out before the request could be sent", true));
      outcome.transient = true;
      return outcome;
    }
    timeoutMs = ClampToLong(left.count());
  }
  ex.host = UrlPart(url, CURLUPART_HOST);
  if (ex.requests == 0) {
    ex.firstHost = ex.host;
    ex.redirectedAway = false;
  } else if (!text::EqualFold(ex.host, ex.firstHost)) {
    ex.redirectedAway = true;
  }
  const std::string port = UrlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  ex.port = 0;
  std::from_chars(port.data(), port.data() + port.size(), ex.port);
  ex.proxy = multi_->proxy.For(scheme, ex.host, ex.port);
  ex.ResetResponse();

  CURL* e = ex.easy;
  curl_easy_setopt(e, CURLOPT_CURLU, url);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, multi_->HeadersFor(ex.host, ex.redirectedAway));
  curl_easy_setopt(e, CURLOPT_PROXY, ex.proxy.c_str());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
  // libcurl's connect time-out covers name lookup, TCP connect and the TLS handshake
  // together: HTTPS connections get the connect and the handshake allowance in one.
  curl_easy_setopt(
      e, CURLOPT_CONNECTTIMEOUT_MS,
      scheme == "https" ? kConnectTimeoutMs + kTLSHandshakeTimeoutMs : kConnectTimeoutMs);
  // A handle that cannot be added fails its own exchange; the multi handle is still sound.
  const CURLMcode added = curl_multi_add_handle(multi_->handle, e);
  if (added != CURLM_OK) return FailureOutcome(ex.ErrorFor(curl_multi_strerror(added)));
  ex.inMulti = true;
  ++ex.requests;
  return std::nullopt;
}

void Client::EndRequest(Exchange& ex, int code) {
  // The outcome in hand still counts when the removal fails; the handle is not driven again.
  (void)multi_->Ok(curl_multi_remove_handle(multi_->handle, ex.easy));
  ex.inMulti = false;
  const auto result = static_cast<CURLcode>(code);
  // A stream given up is reset on its own, and its connection serves the next.
  ex.kept = result == CURLE_OK && (!ex.cutShort || ex.multiplexed) && !ex.closes;
  if (!ex.headersDone && result == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
    ex.status = status;
    ex.headersDone = status > 0;
  }
  if (!ex.headersDone) {
    if (ex.headersTooLarge) {
      return Finish(ex,
                    FailureOutcome(ex.ErrorFor(fmt::format(
                        "server response headers exceeded {} bytes; aborted", kMaxHeaderBytes))));
    }
    FetchOutcome outcome = FailureOutcome(ex.Failure(result));
    outcome.localShortage = ex.FailedLocally(result);
    outcome.transient = !outcome.localShortage && BrokeOff(result);
    return Finish(ex, std::move(outcome));
  }
  if (!ex.Redirects()) {
    FetchOutcome outcome = ResponseOutcome(ex.status);
    outcome.retryAfter = std::move(ex.retryAfter);
    // Only a page read to its end is searched: a part of it could lack the name it has.
    if (ex.keepPage && result == CURLE_OK && !ex.cutShort) outcome.anchors = AnchorsOfPage(ex.page);
    ex.page = {};
    return Finish(ex, std::move(outcome));
  }
  CurlUrl next(curl_url_dup(ex.request.get()));
  const CURLUcode rc =
      next ? curl_url_set(next.get(), CURLUPART_URL, ex.location->c_str(), kParseFlags)
           : CURLUE_OUT_OF_MEMORY;
  if (rc != CURLUE_OK) {
    return Finish(ex, FailureOutcome(
                          ex.ErrorFor(fmt::format("failed to parse Location header \"{}\": {}",
                                                  ShownURL(*ex.location), curl_url_strerror(rc)))));
  }
  ex.url = UrlPart(next.get(), CURLUPART_URL);
  if (ex.requests >= kMaxRequests) {
    // The refused redirect is named as an absolute URL, resolved against the request's.
    return Finish(
        ex, FailureOutcome(ex.ErrorFor(fmt::format("stopped after {} redirects", kMaxRequests))));
  }
  ex.request = std::move(next);
  if (auto outcome = StartRequest(ex)) Finish(ex, std::move(*outcome));
}

void Client::CutShort(Exchange& ex) {
  ex.cutShort = true;
  EndRequest(ex, CURLE_OK);
}

void Client::FailAll() {
  const std::string cause = ClientFailure(multi_->failed);
  for (const auto& ex : exchanges_) {
    if (!ex->inMulti) continue;
    // The handle has failed already; what its removal says changes nothing.
    (void)curl_multi_remove_handle(multi_->handle, ex->easy);
    ex->inMulti = false;
    Finish(*ex, FailureOutcome(ex->ErrorFor(cause)));
  }
}

void Client::Finish(Exchange& ex, FetchOutcome outcome) {
  curl_off_t sent = 0;
  curl_off_t answered = 0;
  curl_easy_getinfo(ex.easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
  curl_easy_getinfo(ex.easy, CURLINFO_STARTTRANSFER_TIME_T, &answered);
  finished_.push_back(Finished{ex.tag, std::move(outcome),
                               std::chrono::microseconds(std::max<curl_off_t>(0, answered - sent)),
                               ex.kept, ex.multiplexed});
  --active_;
  Release(ex);
}

std::vector<Finished> Client::Wait(std::optional<std::chrono::milliseconds> within) {
  CURLM* multi = multi_->handle;
  const Clock::time_point until = within ? Clock::now() + *within : Clock::time_point::max();
  while (finished_.empty() && active_ > 0 && !stop_.stop_requested() &&
         multi_->failed == CURLM_OK) {
    if (idleShare_ > 0) {
      // The connections kept idle stay within this client's share of the run's: libcurl's
      // cache limit counts the connections in use too.
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS,
                        ClampToLong(static_cast<std::int64_t>(active_) + idleShare_));
    }
    int running = 0;
    if (!multi_->Ok(curl_multi_perform(multi, &running))) break;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      const CURLcode result = msg->data.result;
      Exchange* ex = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &ex);
      EndRequest(*ex, result);
    }
    const auto now = Clock::now();
    // A body that did not arrive with its headers is read on while it is small and arrives
    // sooner than a new connection could be set up; otherwise the exchange ends here, and the
    // connection with it.
    for (Exchange* ex : std::exchange(multi_->headersIn, {})) {
      if (!ex->inMulti || !ex->headersDone || ex->keepPage) continue;
      if (ex->BodyWorthReading()) {
        ex->bodyDeadline = now + ex->BodyAllowance();
      } else {
        CutShort(*ex);
      }
    }
    auto nextDeadline = now + std::chrono::seconds(1);
    for (const auto& ex : exchanges_) {
      if (!ex->inMulti || !ex->bodyDeadline) continue;
      if (*ex->bodyDeadline <= now) {
        CutShort(*ex);
      } else {
        nextDeadline = std::min(nextDeadline, *ex->bodyDeadline);
      }
    }
    if (!finished_.empty() || active_ == 0 || until <= now) break;
    nextDeadline = std::min(nextDeadline, until);
    const auto pollMs = std::chrono::ceil<std::chrono::milliseconds>(nextDeadline - now).count();
    if (!multi_->Ok(curl_multi_poll(multi, nullptr, 0, static_cast<int>(pollMs), nullptr))) break;
    if (woken_.exchange(false)) break;
  }
  // A failed multi handle ends every exchange still on it with an error.
  if (multi_->failed != CURLM_OK) FailAll();
  if (stop_.stop_requested()) return {};
  return std::exchange(finished_, {});
}

}  // namespace korvel::web

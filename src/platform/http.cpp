/*
 * Implements HttpClient over one shared libcurl easy handle: Get serialises requests on a mutex
 * and, for each hop, resets and configures the handle, performs it and follows any redirect itself
 * once RedirectAllowed approves the target. A Transfer per hop collects the status line and
 * headers through headerCallback; writeCallback calls onResponse once before the first body byte
 * of a final response, passes chunks to onBody, and turns a handler error into an aborted transfer
 * whose error Get returns. Also parses URL hosts, checks loopback names, fetches small bounded
 * documents and maps status codes to reasons.
 */
#include "platform/http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/interrupt.hpp"
#include "platform/strings.hpp"

namespace vexlo {
namespace {

// Ten redirects are followed; an eleventh fails the request.
constexpr long kMaxRedirects = 10;
// Body bytes libcurl receives and hands on at a time (its default is 16 KiB).
constexpr long kReceiveBufferSize = 32 * 1024;

// An empty value counts as unset, so the second name is tried.
std::string envFirst(const char* a, const char* b) {
  for (const char* name : {a, b}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

bool hasScheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && EqualFoldAscii(url.substr(0, scheme.size()), scheme);
}

bool isLoopbackHttp(std::string_view url) { return hasScheme(url, "http://") && IsLoopbackHost(UrlHost(url)); }

// "1 MiB", "64 KiB", "1000 bytes".
std::string sizeText(size_t bytes) {
  // Only exact multiples get a larger unit: 1048576 gives "1 MiB", 65536 "64 KiB", 1572864 "1536
  // KiB", 1500 "1500 bytes".
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// 300 and 304 are not listed, so such responses are handed on as final.
bool isRedirectCode(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// One response of a request (the final one, or a redirect that is not handed on).
struct Transfer {
  // Not owned; points at the handler given to Get for the duration of one perform.
  const HttpHandler* handler = nullptr;
  // Code and reason from the latest status line; a later status line resets them.
  int statusCode = 0;
  std::string reason;
  std::optional<std::string> contentLength;
  bool hasLocation = false;
  // Ensures onResponse runs at most once per hop.
  bool responseSent = false;
  // Holds a handler failure so Get returns it instead of libcurl's write error.
  std::optional<Error> handlerError;
  CURL* curl = nullptr;

  // A redirect that the client follows itself: its body is nobody's business.
  bool IsRedirect() const { return isRedirectCode(statusCode) && hasLocation; }

  // Prefers libcurl's response code over the parsed one; a status line with no reason text, such
  // as "HTTP/2 200", falls back to StatusReason. A 404 with no reason reads "404 Not Found", an
  // unknown 599 reads "599".
  Status SendResponse() {
    responseSent = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    HttpResponse resp;
    resp.statusCode = code ? static_cast<int>(code) : statusCode;
    std::string reason_text = reason;
    if (reason_text.empty()) reason_text = std::string(StatusReason(resp.statusCode));
    resp.status = std::to_string(resp.statusCode);
    if (!reason_text.empty()) resp.status += " " + reason_text;
    resp.contentLength = contentLength;
    if (handler->onResponse) return handler->onResponse(resp);
    return Ok();
  }
};

size_t headerCallback(char* data, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * nitems);
  // rfind at position 0 tests for the prefix.
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (the first, or one after an interim 1xx answer): start over.
    t->contentLength.reset();
    t->reason.clear();
    t->statusCode = 0;
    t->hasLocation = false;
    std::string status_line = TrimSpace(line);
    size_t sp1 = status_line.find(' ');
    if (sp1 != std::string::npos) {
      size_t sp2 = status_line.find(' ', sp1 + 1);
      // "HTTP/1.1 404 Not Found" gives code "404" and reason "Not Found"; "HTTP/2 200" has no
      // second space, so the code runs to the end and the reason stays empty. atoi gives 0 for a
      // non-number.
      std::string code = status_line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
      t->statusCode = std::atoi(code.c_str());
      if (sp2 != std::string::npos) t->reason = status_line.substr(sp2 + 1);
    }
    // Returning fewer bytes than given would make libcurl fail the transfer, so each branch
    // returns the full count.
    return size * nitems;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    // Trimmed raw value; a repeated header keeps the last one.
    if (EqualFoldAscii(name, "content-length")) t->contentLength = TrimSpace(line.substr(colon + 1));
    // Only presence matters; the target itself is read from CURLINFO_REDIRECT_URL in Get.
    if (EqualFoldAscii(name, "location")) t->hasLocation = true;
  }
  return size * nitems;
}

size_t writeCallback(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * nmemb;
  // A redirect's body is dropped without reaching the handler.
  if (t->IsRedirect()) return n;
  // The first body chunk triggers onResponse; a response without a body gets it after perform
  // instead.
  if (!t->responseSent) {
    auto st = t->SendResponse();
    if (!st) {
      t->handlerError = st.error();
      // CURL_WRITEFUNC_ERROR makes curl_easy_perform fail; Get checks handlerError before the curl
      // code.
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (n > 0 && t->handler->onBody) {
    auto st = t->handler->onBody(std::string_view(data, n));
    if (!st) {
      t->handlerError = st.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

int progressCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Needs CURLOPT_NOPROGRESS off, set in configure; lets an interruption stop even a stalled
  // transfer.
  return Interrupted() ? 1 : 0;  // non-zero aborts the transfer
}

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

class CurlHttpClient final : public HttpClient {
 public:
  // The process-wide client in SystemHttpClient runs this constructor once.
  explicit CurlHttpClient(const HttpLimits& limits) : limits_(limits) { curl_global_init(CURL_GLOBAL_DEFAULT); }

  Status Get(const std::string& url, const HttpHandler& handler) override {
    // One handle for every request of the run: connections, TLS sessions and the
    // parsed CA bundle are reused. Requests take turns on it.
    std::lock_guard lock(mu_);
    // Created on first use and kept for later requests.
    if (!curl_) curl_.reset(curl_easy_init());
    if (!curl_) return Fail("Get \"" + url + "\": cannot initialise the HTTP client");
    CURL* curl = curl_.get();
    auto fail = [&url](std::string_view why) { return Fail("Get \"" + url + "\": " + std::string(why)); };

    // Redirects are followed here rather than by libcurl, so that each target is
    // checked before anything is sent to it.
    std::string current = url;
    using Clock = std::chrono::steady_clock;
    const bool bounded = handler.totalTime.has_value();
    // Without totalTime the deadline is computed but never used.
    const Clock::time_point deadline = Clock::now() + handler.totalTime.value_or(std::chrono::milliseconds(0));
    for (long redirects = 0;; ++redirects) {
      Transfer t;
      t.handler = &handler;
      t.curl = curl;
      char errbuf[CURL_ERROR_SIZE] = {0};
      long timeoutMs = 0;
      if (bounded) {
        // Each hop gets what is left of one budget: of 5000 ms total, a first hop taking 3200 ms
        // leaves about 1800 ms for the next.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail("timed out after " + std::to_string(handler.totalTime->count()) + " milliseconds");
        // Stays 0 when unbounded, which turns off libcurl's whole-transfer time-out.
        timeoutMs = static_cast<long>(left);
      }
      configure(curl, current, t, errbuf, timeoutMs);

      CURLcode rc = curl_easy_perform(curl);
      // Handler errors come first, since they surface from libcurl as write errors.
      if (t.handlerError) return Fail(*t.handlerError);
      // The Interrupted check tells an interruption apart from other aborts.
      if (rc == CURLE_ABORTED_BY_CALLBACK && Interrupted()) return Fail(Interruption());
      if (rc != CURLE_OK) {
        // libcurl's clock and ours differ by a little: within a second of the deadline,
        // the time-out is the deadline's, not a stall.
        const bool pastDeadline = bounded && deadline - Clock::now() < std::chrono::seconds(1);
        // A time-out counts as a stall only when the request was sent and the deadline is more
        // than a second away; otherwise libcurl's own message is used.
        if (rc == CURLE_OPERATION_TIMEDOUT && !pastDeadline && connected(curl)) {
          return fail("transfer stalled: less than " + std::to_string(limits_.lowSpeedBytes) +
                      " bytes per second for " + std::to_string(limits_.lowSpeedSeconds) +
                      (limits_.lowSpeedSeconds == 1 ? " second" : " seconds"));
        }
        // errbuf is filled by libcurl for this hop; the generic text for the code is the fallback.
        return fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
      }

      const char* next = nullptr;
      // A redirect code without a Location header is treated as the final response.
      if (t.IsRedirect() && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
        // The check compares with the address first asked for, not the current hop.
        if (!RedirectAllowed(url, next)) {
          return fail("redirect to \"" + Excerpt(next) + "\" refused: only " +
                      (isLoopbackHttp(url) ? "https:// and loopback http:// addresses" : "https:// addresses") +
                      " are followed");
        }
        // redirects counts hops already followed, so the check fires on the eleventh.
        if (redirects == kMaxRedirects) return fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
        current = next;
        continue;
      }
      // A response with no body, such as 204, never reached writeCallback, so onResponse runs here
      // and its error is returned.
      if (!t.responseSent) VX_TRY(t.SendResponse());
      return Ok();
    }
  }

 private:
  // Every option of a request, set anew each time (the reset keeps open connections
  // and caches, not options).
  void configure(CURL* curl, const std::string& url, Transfer& t, char* errbuf, long timeoutMs) const {
    // The reset clears every option, callbacks and their data included, so this hop's Transfer
    // must be pointed to again below.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // Limits every hop to http and https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Get follows redirects itself after checking each target.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the host name to match the certificate.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutSeconds);
    // A transfer below lowSpeedBytes per second for lowSpeedSeconds ends with
    // CURLE_OPERATION_TIMEDOUT, which Get reports as a stall.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
    // 0: no bound on the whole transfer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // Certificates: libcurl does not read these variables on its own.
    const char* ca_file = std::getenv("SSL_CERT_FILE");
    const char* ca_dir = std::getenv("SSL_CERT_DIR");
    // Only non-empty values replace libcurl's built-in certificate locations.
    if (ca_file && *ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file);
    if (ca_dir && *ca_dir) curl_easy_setopt(curl, CURLOPT_CAPATH, ca_dir);

    // Proxies: upper or lower case names; loopback addresses never go through a proxy.
    std::string proxy;
    // The proxy variable is picked by the scheme of this hop's address.
    if (hasScheme(url, "https://"))
      proxy = envFirst("HTTPS_PROXY", "https_proxy");
    else
      proxy = envFirst("HTTP_PROXY", "http_proxy");
    std::string no_proxy = envFirst("NO_PROXY", "no_proxy");
    if (no_proxy != "*") {
      if (!no_proxy.empty()) no_proxy += ",";
      no_proxy += "localhost,127.0.0.0/8,::1";
    }
    // An empty string tells libcurl to use no proxy at all.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  }

  // Whether the request got as far as being sent (the connection, TLS included, was up).
  static bool connected(CURL* curl) {
    curl_off_t pretransfer = 0;
    // A pre-transfer time of 0 means the connection or TLS handshake never completed, so a
    // time-out was not a stall.
    return curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
  }

  // Fixed at construction; applied to every request.
  const HttpLimits limits_;
  // Held for the whole of Get, so requests take turns on the handle.
  std::mutex mu_;
  std::unique_ptr<CURL, CurlCleanup> curl_;
};

}  // namespace

HttpClient& SystemHttpClient() {
  // Built on first call; the language makes that initialisation thread-safe.
  static CurlHttpClient client{HttpLimits{}};
  return client;
}

std::unique_ptr<HttpClient> NewCurlHttpClient(const HttpLimits& limits) {
  return std::make_unique<CurlHttpClient>(limits);
}

std::string UrlHost(std::string_view url) {
  std::string_view rest;
  if (hasScheme(url, "https://"))
    rest = url.substr(8);
  else if (hasScheme(url, "http://"))
    rest = url.substr(7);
  else
    return {};
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return std::string(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

bool IsLoopbackHost(std::string_view host) {
  // "[::1]" is written with brackets, as UrlHost returns it.
  if (host == "localhost" || host == "[::1]") return true;
  if (host.rfind("127.", 0) == 0) {
    // 127.0.0.0/8 written as four decimal parts
    int dots = 0;
    for (char c : host) {
      if (c == '.')
        ++dots;
      else if (c < '0' || c > '9')
        return false;
    }
    return dots == 3;
  }
  return false;
}

bool RedirectAllowed(std::string_view base, std::string_view target) {
  if (hasScheme(target, "https://")) return !UrlHost(target).empty();
  return isLoopbackHttp(base) && isLoopbackHttp(target);
}

Result<std::string> FetchDocument(HttpClient& http, const std::string& url,
                                  std::optional<std::chrono::milliseconds> totalTime, size_t maxBytes) {
  std::string body;
  auto tooLarge = [maxBytes] { return Fail("document larger than " + sizeText(maxBytes)); };
  HttpHandler h;
  h.totalTime = totalTime;
  h.onResponse = [&](const HttpResponse& r) -> Status {
    // Checked in onResponse, before any body byte arrives.
    if (r.statusCode != 200) return Fail("bad status: " + r.status);
    if (r.contentLength) {
      uint64_t length = 0;
      auto [end, ec] =
          std::from_chars(r.contentLength->data(), r.contentLength->data() + r.contentLength->size(), length);
      // A length that overflows uint64_t counts as too large; a non-numeric header is ignored and
      // the body check still applies.
      if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > maxBytes)) return tooLarge();
    }
    return Ok();
  };
  h.onBody = [&](std::string_view chunk) -> Status {
    // Subtracting avoids overflow, since body never exceeds maxBytes: with 1 MiB allowed and
    // 1040000 bytes held, a 10000-byte chunk exceeds the 8576 left and fails.
    if (chunk.size() > maxBytes - body.size()) return tooLarge();
    body.append(chunk);
    return Ok();
  };
  VX_TRY(http.Get(url, h));
  return body;
}

// Codes not listed, such as 599, give "", and SendResponse then shows the bare number.
std::string_view StatusReason(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 418:
      return "I'm a teapot";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

}  // namespace vexlo

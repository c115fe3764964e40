// The HTTP seam: plain GET requests, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace vexlo {

struct HttpResponse {
  int statusCode = 0;
  std::string status;                        // "404 Not Found"
  std::optional<std::string> contentLength;  // raw header value; nullopt when absent
};

struct HttpHandler {
  // Called once, when the final response's headers are in (after redirects) and
  // before any body byte. An error aborts the transfer and is returned by Get.
  std::function<Status(const HttpResponse&)> onResponse;
  // Called for each chunk of the body, in order. An error aborts the transfer and
  // is returned by Get unchanged.
  std::function<Status(std::string_view)> onBody;
  // The longest the whole transfer may take, redirects included; unset: only the
  // client's own limits (connection and stall time-outs).
  std::optional<std::chrono::milliseconds> totalTime;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one GET. Redirects are followed as RedirectAllowed says (at most 10), the
  // proxy comes from the environment, TLS is always verified. Transport failures
  // come back as the client's error; errors of the handler come back unchanged.
  [[nodiscard]] virtual Status Get(const std::string& url, const HttpHandler& handler) = 0;
};

// When a request gives up. Set on every request, so they hold however requests share
// a connection.
struct HttpLimits {
  long connectTimeoutSeconds = 30;  // to connect, TLS handshake included
  long lowSpeedBytes = 1024;        // a transfer slower than this many bytes per second ...
  long lowSpeedSeconds = 120;       // ... for this long fails as stalled
};

// libcurl-backed client with the default limits.
HttpClient& SystemHttpClient();

// A libcurl-backed client with other limits.
std::unique_ptr<HttpClient> NewCurlHttpClient(const HttpLimits& limits);

// Whether a redirect from a request for `base` to `target` is followed: to https://
// always, to http:// only when both addresses name a loopback host.
bool RedirectAllowed(std::string_view base, std::string_view target);

// The host of an http:// or https:// address ("127.0.0.1", "[::1]", "example.com"):
// after any user information, before any port; empty for other addresses.
std::string UrlHost(std::string_view url);

// 127.0.0.0/8 in dotted decimal, "localhost" and "[::1]".
bool IsLoopbackHost(std::string_view host);

// The largest document FetchDocument takes.
inline constexpr size_t kMaxDocumentBytes = 1 << 20;

// Fetches a whole small document. Non-200 answers fail with "bad status: <status>";
// a body larger than maxBytes fails with "document larger than 1 MiB" (the limit
// given) as soon as the length header or the body shows it. `totalTime` bounds the
// whole request (see HttpHandler::totalTime).
[[nodiscard]] Result<std::string> FetchDocument(HttpClient& http, const std::string& url,
                                                std::optional<std::chrono::milliseconds> totalTime = std::nullopt,
                                                size_t maxBytes = kMaxDocumentBytes);

// "Not Found" for 404 and so on; empty for unknown codes.
std::string_view StatusReason(int code);

}  // namespace vexlo

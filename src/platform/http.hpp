// The HTTP seam: plain GET requests, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
  // Sends one GET. Redirects are followed (at most 10, http and https only), the
  // proxy comes from the environment, TLS is always verified. Transport failures
  // come back as the client's error; errors of the handler come back unchanged.
  [[nodiscard]] virtual Status Get(const std::string& url, const HttpHandler& handler) = 0;
};

// libcurl-backed client.
HttpClient& SystemHttpClient();

// Fetches a whole small document. Non-200 answers fail with "bad status: <status>".
// `totalTime` bounds the whole request (see HttpHandler::totalTime).
[[nodiscard]] Result<std::string> FetchDocument(HttpClient& http, const std::string& url,
                                                std::optional<std::chrono::milliseconds> totalTime = std::nullopt);

// "Not Found" for 404 and so on; empty for unknown codes.
std::string_view StatusReason(int code);

}  // namespace vexlo

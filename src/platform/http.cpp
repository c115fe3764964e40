#include "platform/http.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "platform/interrupt.hpp"
#include "platform/strings.hpp"

namespace vexlo {
namespace {

std::string envFirst(const char* a, const char* b) {
  for (const char* name : {a, b}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

struct Transfer {
  const HttpHandler* handler = nullptr;
  int statusCode = 0;
  std::string reason;
  std::optional<std::string> contentLength;
  bool responseSent = false;
  std::optional<Error> handlerError;
  CURL* curl = nullptr;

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
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (the first, or one after a redirect): start over.
    t->contentLength.reset();
    t->reason.clear();
    t->statusCode = 0;
    std::string status_line = TrimSpace(line);
    size_t sp1 = status_line.find(' ');
    if (sp1 != std::string::npos) {
      size_t sp2 = status_line.find(' ', sp1 + 1);
      std::string code = status_line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
      t->statusCode = std::atoi(code.c_str());
      if (sp2 != std::string::npos) t->reason = status_line.substr(sp2 + 1);
    }
    return size * nitems;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    if (EqualFoldAscii(line.substr(0, colon), "content-length")) t->contentLength = TrimSpace(line.substr(colon + 1));
  }
  return size * nitems;
}

size_t writeCallback(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * nmemb;
  if (!t->responseSent) {
    auto st = t->SendResponse();
    if (!st) {
      t->handlerError = st.error();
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
  return Interrupted() ? 1 : 0;  // non-zero aborts the transfer
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  Status Get(const std::string& url, const HttpHandler& handler) override {
    CURL* curl = curl_easy_init();
    if (!curl) return Fail("Get \"" + url + "\": cannot initialise the HTTP client");
    Transfer t;
    t.handler = &handler;
    t.curl = curl;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that receives nothing for 120 seconds is given up.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    if (handler.totalTime) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(handler.totalTime->count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // Certificates: libcurl does not read these variables on its own.
    const char* ca_file = std::getenv("SSL_CERT_FILE");
    const char* ca_dir = std::getenv("SSL_CERT_DIR");
    if (ca_file && *ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file);
    if (ca_dir && *ca_dir) curl_easy_setopt(curl, CURLOPT_CAPATH, ca_dir);

    // Proxies: upper or lower case names; loopback addresses never go through a proxy.
    std::string proxy;
    if (url.rfind("https://", 0) == 0)
      proxy = envFirst("HTTPS_PROXY", "https_proxy");
    else
      proxy = envFirst("HTTP_PROXY", "http_proxy");
    std::string no_proxy = envFirst("NO_PROXY", "no_proxy");
    if (no_proxy != "*") {
      if (!no_proxy.empty()) no_proxy += ",";
      no_proxy += "localhost,127.0.0.0/8,::1";
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());

    CURLcode rc = curl_easy_perform(curl);
    Status result = Ok();
    if (t.handlerError) {
      result = Fail(*t.handlerError);
    } else if (rc == CURLE_ABORTED_BY_CALLBACK && Interrupted()) {
      result = Fail(Interruption());
    } else if (rc != CURLE_OK) {
      std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      result = Fail("Get \"" + url + "\": " + reason);
    } else if (!t.responseSent) {
      auto st = t.SendResponse();
      if (!st) result = Fail(st.error());
    }
    curl_easy_cleanup(curl);
    return result;
  }
};

}  // namespace

HttpClient& SystemHttpClient() {
  static CurlHttpClient client;
  return client;
}

Result<std::string> FetchDocument(HttpClient& http, const std::string& url,
                                  std::optional<std::chrono::milliseconds> totalTime) {
  std::string body;
  HttpHandler h;
  h.totalTime = totalTime;
  h.onResponse = [](const HttpResponse& r) -> Status {
    if (r.statusCode != 200) return Fail("bad status: " + r.status);
    return Ok();
  };
  h.onBody = [&body](std::string_view chunk) -> Status {
    body.append(chunk);
    return Ok();
  };
  VX_TRY(http.Get(url, h));
  return body;
}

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

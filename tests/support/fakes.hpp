// Recording fakes of the effect seams, for unit tests of flows.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "platform/io.hpp"
#include "platform/process.hpp"
#include "platform/terminal.hpp"

namespace vexlo::testing {

// Collects output; answers ReadLine from queued lines, then "EOF".
class FakeTerminal final : public Terminal {
 public:
  std::string output;
  std::deque<std::string> input;  // each entry is returned as is (add "\n" yourself)
  int flushes = 0;
  bool terminal = true;                // what IsTerminal answers
  std::optional<Error> outputFailure;  // what OutputStatus reports (standard output gone)

  void Write(std::string_view text) override { output.append(text); }
  void Flush() override { ++flushes; }
  Status OutputStatus() const override {
    if (outputFailure) return Fail(*outputFailure);
    return Ok();
  }
  Result<std::string> ReadLine() override {
    if (input.empty()) return Fail("EOF");
    std::string line = input.front();
    input.pop_front();
    if (line.empty() || line.back() != '\n') return Fail("EOF");
    return line;
  }
  bool IsTerminal() const override { return terminal; }
};

// Records every run; answers from a handler (default: success with no output).
class FakeProcessRunner final : public ProcessRunner {
 public:
  std::vector<ProcessSpec> calls;
  std::function<ProcessResult(const ProcessSpec&)> handler;
  std::map<std::string, std::string> onPath = {{"docker", "/usr/bin/docker"}};

  ProcessResult Run(const ProcessSpec& child) override {
    calls.push_back(child);
    if (handler) return handler(child);
    return ProcessResult{};
  }
  std::optional<std::string> LookPath(const std::string& name) override {
    auto it = onPath.find(name);
    if (it == onPath.end()) return std::nullopt;
    return it->second;
  }
};

// Serves canned responses by URL.
class FakeHttpClient final : public HttpClient {
 public:
  struct Canned {
    int code = 200;
    std::string status = "200 OK";
    std::optional<std::string> contentLength;
    std::string body;
    std::optional<std::string> transportError;  // returned before any response
    size_t chunkSize = 0;                       // body delivered in pieces of this size; 0: in one piece
    std::optional<std::string> errorAfterBody;  // returned after the body, as a cut-off transfer
  };
  std::map<std::string, Canned> responses;
  std::vector<std::string> requested;
  std::vector<std::optional<std::chrono::milliseconds>> totalTimes;  // each request's bound

  Status Get(const std::string& url, const HttpHandler& handler) override {
    requested.push_back(url);
    totalTimes.push_back(handler.totalTime);
    auto it = responses.find(url);
    if (it == responses.end()) {
      Canned nf;
      nf.code = 404;
      nf.status = "404 Not Found";
      return Deliver(nf, handler);
    }
    return Deliver(it->second, handler);
  }

 private:
  static Status Deliver(const Canned& c, const HttpHandler& handler) {
    if (c.transportError) return Fail(*c.transportError);
    HttpResponse r{c.code, c.status, c.contentLength};
    if (handler.onResponse) {
      auto st = handler.onResponse(r);
      if (!st) return st;
    }
    if (handler.onBody && !c.body.empty()) {
      std::string_view rest = c.body;
      size_t piece = c.chunkSize ? c.chunkSize : rest.size();
      while (!rest.empty()) {
        auto st = handler.onBody(rest.substr(0, piece));
        if (!st) return st;
        rest.remove_prefix(std::min(piece, rest.size()));
      }
    }
    if (c.errorAfterBody) return Fail(*c.errorAfterBody);
    return Ok();
  }
};

struct FakeIo {
  FakeTerminal term;
  FakeProcessRunner proc;
  FakeHttpClient http;
  Io io() { return Io{term, proc, http}; }
};

}  // namespace vexlo::testing

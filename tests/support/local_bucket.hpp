// The end-to-end tests' loopback bucket (tests/e2e/bucket_server.py) for unit tests
// of the real HTTP client: files below a scratch folder, served on 127.0.0.1.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "support/scratch_dir.hpp"

namespace vexlo::testing {

class LocalBucket {
 public:
  LocalBucket() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string script = std::string(VEXLO_TEST_DATA_DIR) + "/e2e/bucket_server.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("python3", "python3", script.c_str(), root_.path().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string port;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port += c;
    ::close(out[0]);
    if (port.empty()) throw std::runtime_error("bucket server did not start");
    url_ = "http://127.0.0.1:" + port;
  }
  ~LocalBucket() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  LocalBucket(const LocalBucket&) = delete;
  LocalBucket& operator=(const LocalBucket&) = delete;

  // http://127.0.0.1:<port>
  const std::string& url() const { return url_; }

  void Put(const std::string& path, const std::string& content) { PutFile(root_ / path, content); }

  // What a path answers besides its file (see bucket_server.py).
  void Route(const std::string& path, const nlohmann::json& behaviour) {
    routes_[path] = behaviour;
    PutFile(root_ / "_routes.json", routes_.dump());
  }

 private:
  ScratchDir root_;
  pid_t pid_ = -1;
  std::string url_;
  nlohmann::json routes_ = nlohmann::json::object();
};

}  // namespace vexlo::testing

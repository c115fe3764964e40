// Pieces the install and update flows share.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::commands {

// Prints "<label> <error>" on a line and gives the error back for returning.
tl::unexpected<Error> FailWithLabel(const Io& io, std::string_view label, const Error& err);

// The temporary directory ("vx_tmp" + random digits, mode 0700) inside the install
// directory. It is removed with everything in it when this object goes away; a
// failed removal prints a warning and changes nothing else.
class TempDirectory {
 public:
  [[nodiscard]] static Result<TempDirectory> Create(const Io& io, const std::string& installDir);
  TempDirectory(TempDirectory&& other) noexcept;
  TempDirectory& operator=(TempDirectory&&) = delete;
  ~TempDirectory();
  const std::string& path() const { return path_; }

 private:
  TempDirectory(const Io& io, std::string path) : io_(&io), path_(std::move(path)) {}
  const Io* io_;
  std::string path_;
};

// Refuses text that would break a line of .env (line feeds and other control characters).
[[nodiscard]] Status CheckSingleLineValue(std::string_view what, std::string_view value);

}  // namespace vexlo::commands

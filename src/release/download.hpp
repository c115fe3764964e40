// Fetching a release package into the temporary directory: download with a progress
// line, SHA-256 check against the release index, extraction.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/records.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::release {

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Sits between the response body and the package file: counts and hashes every chunk
// of the body and shows how far the download has come.
class ProgressReader {
 public:
  // TotalSize is the expected size (the Content-Length).
  ProgressReader(Terminal& term, int64_t totalSize);

  // Takes the next chunk read from the body; at the end of the body it is called once
  // more with an empty chunk. Feeds the chunk to Hasher, adds it to TotalRead and
  // prints "\rDownloading: NN.NN%": every time on a terminal, otherwise (a log) only
  // when the whole percentage changes, so at most 101 times per download. Fails with
  // the terminal's OutputStatus when the line could not be written.
  [[nodiscard]] Status Read(std::string_view chunk);

  // SHA-256 of everything read so far, 64 lower-case hexadecimal digits.
  std::string HashString() const;

  int64_t TotalRead = 0;
  int64_t TotalSize = 0;
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> Hasher;

 private:
  Terminal* term_;
  std::optional<int> shownWhole_;  // the whole percentage last printed, off a terminal
};

// Downloads the package of `info` into tmpDir as vx-self-hosted_<pgk>.zip, verifies its
// digest against info.Hash and extracts it into tmpDir. Prints "Downloading release",
// the progress line, "Downloaded release to", "Extracting release to" and
// "Extracted release to". A failed transfer removes the partial package file.
[[nodiscard]] Status DownloadRelease(const Io& io, const VersionInfo& info, const std::string& tmpDir);

// Reads the release index and fetches its last (latest) release with DownloadRelease.
// Errors: "error downloading releases file: <why>", "no versions found", or
// DownloadRelease's error unchanged.
[[nodiscard]] Result<VersionInfo> DownloadLatestRelease(const Io& io, const std::string& tmpDir);

}  // namespace vexlo::release

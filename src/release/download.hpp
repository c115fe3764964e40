// Fetching a release package into the temporary directory: download with a progress
// line, SHA-256 check against the release index, extraction.
#pragma once

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/records.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::release {

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Shows how far the download of the response body has come.
class ProgressReader {
 public:
  // TotalSize is the expected size (the Content-Length).
  ProgressReader(Terminal& term, int64_t totalSize);

  // Takes the next chunk read from the body; at the end of the body it is called once
  // more with an empty chunk. Adds it to TotalRead and prints "\rDownloading: NN.NN%"
  // when that text differs from the one printed last; off a terminal (a log) only when
  // the whole percentage changes, so at most 101 times per download. Fails with the
  // terminal's OutputStatus when the line could not be written.
  [[nodiscard]] Status Read(std::string_view chunk);

  int64_t TotalRead = 0;
  int64_t TotalSize = 0;

 private:
  Terminal* term_;
  std::string shown_;              // the text printed last
  std::optional<int> shownWhole_;  // the whole percentage last printed, off a terminal
};

// Writes the package file and computes its SHA-256 on a worker thread: the body is
// gathered into batches of kBatchSize, each hashed and written in one piece while the
// next one fills. At most two batches exist at a time. The worker stops on its first
// failure or on an interrupt; Add and Finish report that failure, and the worker is
// joined before Finish or the destructor returns.
class PackageWriter {
 public:
  static constexpr size_t kBatchSize = 256 << 10;

  // Fd is the open package file, path its name for error texts; neither is owned.
  PackageWriter(int fd, std::string path);
  ~PackageWriter();
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Takes the next piece of the body. Errors: "write <path>: <why>", "sha256: digest
  // update failed", "interrupted".
  [[nodiscard]] Status Add(std::string_view data);

  // Writes what is left, waits for the worker and returns the first failure.
  [[nodiscard]] Status Finish();

  // SHA-256 of everything written, 64 lower-case hexadecimal digits; after Finish.
  std::string HashString() const;

 private:
  void work();
  [[nodiscard]] Status handOver();  // queues the batch being filled

  const int fd_;
  const std::string path_;
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> hasher_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> free_;    // empty batches
  std::vector<std::string> queued_;  // full batches, oldest first
  std::string filling_;
  std::optional<Error> error_;
  bool closing_ = false;  // no more batches come
  bool joined_ = false;
  std::thread worker_;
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

#include "release/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/secret.hpp"
#include "platform/strings.hpp"
#include "platform/unique_fd.hpp"
#include "release/bucket.hpp"
#include "release/release_index.hpp"
#include "release/zip_extract.hpp"

namespace vexlo::release {
namespace {

// The body is handed to the reader in pieces of at most this size, so the progress
// line moves at least this often.
constexpr size_t kMaxChunk = 32 * 1024;

Result<int64_t> parseContentLength(const std::optional<std::string>& header) {
  if (!header) return Fail("no Content-Length header");
  const std::string& text = *header;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec == std::errc::result_out_of_range) return Fail("Content-Length \"" + Excerpt(text) + "\" out of range");
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail("invalid Content-Length \"" + Excerpt(text) + "\"");
  }
  return value;
}

// The folder that holds the temporary folder, named in free-space failures.
std::string spaceDirOf(const std::string& tmpDir) {
  std::string clean = CleanPath(tmpDir);
  auto slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : clean.substr(0, slash);
}

// One package transfer into a file: owns the file, the progress reader and the
// reason a response was refused.
class PackageDownload {
 public:
  PackageDownload(const Io& io, std::string path) : io_(io), path_(std::move(path)) {}

  HttpHandler Handler() {
    return {.onResponse = [this](const HttpResponse& resp) { return onResponse(resp); },
            .onBody = [this](std::string_view body) { return onBody(body); },
            .totalTime = std::nullopt};
  }

  // The download's result from the transfer's: the package is complete and closed
  // (a descriptor kept for extraction, see TakePackage), or gone with the error that
  // ended it.
  Status Finish(const Status& transfer) {
    if (!transfer) {
      if (refused_) return Fail(*refused_);
      if (!file_) return FailWrap(transfer.error(), "error initiating download");
      return failed(transfer.error());
    }
    if (!file_) return Fail("error initiating download: no response");
    if (auto st = writer_->Finish(); !st) return failed(st.error());
    if (auto st = reader_->Read(std::string_view()); !st) return failed(st.error());
    if (reader_->TotalRead < reader_->TotalSize) return failed(Error{"unexpected EOF"});
    // Closing is where some file systems report a failed write; the duplicate stays open.
    kept_.reset(::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0));
    if (!kept_) return failed(OsError("dup", path_, errno));
    if (file_.close() != 0) return failed(OsError("close", path_, errno));
    return Ok();
  }

  // The finished package, open for reading and writing.
  UniqueFd TakePackage() { return std::move(kept_); }

  std::string Digest() const { return writer_->HashString(); }

  // The folder named in a free-space failure: the one that holds the temporary folder.
  std::string spaceDir() const { return spaceDirOf(path_.substr(0, path_.rfind('/'))); }

  // A failure after progress was shown ends the progress line first.
  void EndProgressLine() {
    if (reader_) io_.term.Write("\n");
  }

 private:
  Status onResponse(const HttpResponse& resp) {
    if (resp.statusCode != 200) return refuse(Error{"unexpected status code: " + std::to_string(resp.statusCode)});
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0) return refuse(Error{"temporary file already exists: " + path_});
    auto size = parseContentLength(resp.contentLength);
    if (!size) return refuse(Wrap(size.error(), "error getting content length"));
    if (auto room = CheckFreeSpace(spaceDir(), static_cast<uint64_t>(std::max<int64_t>(*size, 0))); !room)
      return refuse(room.error());
    reader_.emplace(io_.term, *size);
    // O_EXCL: never through a link or over a file that appeared meanwhile.
    file_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file_) return refuse(Wrap(OsError("open", path_, errno), "error creating temporary file"));
    writer_.emplace(file_.get(), path_);
    return Ok();
  }

  Status onBody(std::string_view body) {
    if (!file_) return Fail("response body before the response");
    while (!body.empty()) {
      std::string_view chunk = body.substr(0, kMaxChunk);
      body.remove_prefix(chunk.size());
      VX_TRY(reader_->Read(chunk));
      VX_TRY(writer_->Add(chunk));
    }
    return Ok();
  }

  Status refuse(Error err) {
    refused_ = err;
    return Fail(std::move(err));
  }

  Status failed(const Error& err) {
    EndProgressLine();
    writer_.reset();  // stops and joins the worker before the file goes
    file_.reset();
    ::unlink(path_.c_str());
    return FailWrap(err, "error downloading file");
  }

  const Io& io_;
  const std::string path_;
  UniqueFd file_;
  UniqueFd kept_;
  std::optional<ProgressReader> reader_;
  std::optional<PackageWriter> writer_;  // after file_: gone before the file closes
  std::optional<Error> refused_;         // a failure of ours while the response came in
};

}  // namespace

ProgressReader::ProgressReader(Terminal& term, int64_t totalSize) : TotalSize(totalSize), term_(&term) {}

Status ProgressReader::Read(std::string_view chunk) {
  TotalRead += static_cast<int64_t>(chunk.size());
  double percent = static_cast<double>(TotalRead) / static_cast<double>(TotalSize) * 100;
  if (!term_->IsTerminal()) {
    // A log gets a text only when the whole percentage moves on, counted in integers
    // so that rounding cannot repeat one (NaN and infinity have keys below 0).
    int whole;
    if (TotalSize > 0) {
      whole = TotalRead >= TotalSize ? 100 : static_cast<int>(std::max<int64_t>(0, TotalRead) * 100 / TotalSize);
    } else {
      whole = std::isnan(percent) ? -2 : -1;
    }
    if (shownWhole_ == whole) return Ok();
    shownWhole_ = whole;
  }
  char text[64];
  if (std::isnan(percent))
    std::snprintf(text, sizeof text, "\rDownloading: NaN%%");
  else if (std::isinf(percent))
    std::snprintf(text, sizeof text, "\rDownloading: %sInf%%", percent > 0 ? "+" : "-");
  else
    std::snprintf(text, sizeof text, "\rDownloading: %.2f%%", percent);
  if (shown_ != text) {
    shown_ = text;
    term_->Write(text);
  }
  // Output nobody can read any more ends the download like a failed write.
  return term_->OutputStatus();
}

PackageWriter::PackageWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)), hasher_(EVP_MD_CTX_new()) {
  if (hasher_ && EVP_DigestInit_ex(hasher_.get(), EVP_sha256(), nullptr) != 1) hasher_.reset();
  free_.emplace_back();
  filling_.reserve(kBatchSize);
  worker_ = StartWorkerThread([this] { work(); });
}

PackageWriter::~PackageWriter() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    if (!error_) error_ = Error{"download abandoned"};  // the worker drops what is queued
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Status PackageWriter::Add(std::string_view data) {
  while (!data.empty()) {
    size_t n = std::min(data.size(), kBatchSize - filling_.size());
    filling_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (filling_.size() == kBatchSize) VX_TRY(handOver());
  }
  return Ok();
}

Status PackageWriter::handOver() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !free_.empty() || error_; });
  if (error_) return Fail(*error_);
  queued_.push_back(std::move(filling_));
  filling_ = std::move(free_.back());
  free_.pop_back();
  filling_.clear();
  filling_.reserve(kBatchSize);
  changed_.notify_all();
  return Ok();
}

Status PackageWriter::Finish() {
  if (joined_) return error_ ? Status(Fail(*error_)) : Ok();
  Status st = filling_.empty() ? Ok() : handOver();
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  worker_.join();
  joined_ = true;
  if (!st) return st;
  if (error_) return Fail(*error_);
  return Ok();
}

void PackageWriter::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || closing_ || error_; });
    if (error_ || queued_.empty()) return;
    std::string batch = std::move(queued_.front());
    queued_.erase(queued_.begin());
    lock.unlock();
    Status st = Ok();
    if (Interrupted()) {
      st = Fail(Interruption());
    } else if (!hasher_ || EVP_DigestUpdate(hasher_.get(), batch.data(), batch.size()) != 1) {
      st = Fail("sha256: digest update failed");
    } else {
      st = WriteAll(fd_, batch, path_);
    }
    lock.lock();
    if (!st && !error_) error_ = st.error();
    free_.push_back(std::move(batch));
    changed_.notify_all();
  }
}

std::string PackageWriter::HashString() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> copy(EVP_MD_CTX_new());
  if (!hasher_ || !copy || EVP_MD_CTX_copy_ex(copy.get(), hasher_.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest, &len) != 1) {
    return std::string();
  }
  return HexEncode(std::span<const unsigned char>(digest, len));
}

Status DownloadRelease(const Io& io, const VersionInfo& info, const std::string& tmpDir) {
  if (auto kind = StatKind(tmpDir); kind && *kind == FileKind::Missing) {
    return Fail("temporary directory does not exist: " + tmpDir);
  }
  // The version names a file and a URL path: it must stay one path element, of text.
  if (info.PackageVersion.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
      ContainsControls(info.PackageVersion)) {
    return Fail("invalid package version \"" + EscapeControls(Excerpt(info.PackageVersion)) + "\"");
  }
  auto base = ReleaseBaseUrl();
  if (!base) return FailWrap(base.error(), "error initiating download");
  const std::string packageName = "vx-self-hosted_" + info.PackageVersion + ".zip";
  const std::string url = *base + "/SelfHosted/vx-self-hosted/" + packageName;
  const std::string packagePath = JoinPath(tmpDir, packageName);

  io.term.Write("Downloading release " + EscapeControls(info.PackageVersion) + "\n");

  UniqueFd package;
  {
    // Gone before extraction: its buffers and worker are not needed there.
    PackageDownload download(io, packagePath);
    VX_TRY(download.Finish(io.http.Get(url, download.Handler())));
    const std::string computed = download.Digest();
    if (!EqualFoldAscii(computed, info.Hash)) {
      download.EndProgressLine();
      return Fail("hash mismatch: " + computed + " != " + EscapeControls(Excerpt(info.Hash)));
    }
    package = download.TakePackage();
  }
  io.term.Write("\nDownloaded release to " + packagePath + "\n");

  if (auto st = MakeDirAll(tmpDir, 0755); !st)
    return FailWrap(st.error(), "error creating directory for unzipped content");
  VX_ASSIGN_OR_RETURN(auto unpacked, ExtractedSize(packagePath));
  if (auto room = CheckFreeSpace(spaceDirOf(tmpDir), unpacked); !room) return Fail(room.error());
  io.term.Write("Extracting release to " + tmpDir + "\n");
  {
    const SecretText password = ZipPassword();
    // The package is removed with the temporary folder: its stored bytes are given
    // back as they are read.
    VX_TRY(ExtractConsumingPackage(package.get(), packagePath, tmpDir, password.text()));
  }
  io.term.Write("Extracted release to " + tmpDir + "\n");
  return Ok();
}

Result<VersionInfo> DownloadLatestRelease(const Io& io, const std::string& tmpDir) {
  auto index = DownloadReleasesFile(io);
  if (!index) return FailWrap(index.error(), "error downloading releases file");
  if (index->Entries.empty()) return Fail("no versions found");
  VersionInfo latest = index->Entries.back();
  VX_TRY(DownloadRelease(io, latest, tmpDir));
  return latest;
}

}  // namespace vexlo::release

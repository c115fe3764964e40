#include "release/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/files.hpp"
#include "release/bucket.hpp"
#include "release/release_index.hpp"
#include "release/zip_extract.hpp"

namespace vexlo::release {
namespace {

// The body is handed to the reader in pieces of at most this size, so the progress
// line moves at least this often.
constexpr size_t kMaxChunk = 32 * 1024;

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Result<int64_t> parseContentLength(const std::optional<std::string>& header) {
  if (!header) return Fail("no Content-Length header");
  const std::string& text = *header;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec == std::errc::result_out_of_range) return Fail("Content-Length \"" + text + "\" out of range");
  if (ec != std::errc() || end != text.data() + text.size()) return Fail("invalid Content-Length \"" + text + "\"");
  return value;
}

}  // namespace

ProgressReader::ProgressReader(Terminal& term, int64_t totalSize)
    : TotalSize(totalSize), Hasher(EVP_MD_CTX_new()), term_(&term) {
  if (Hasher && EVP_DigestInit_ex(Hasher.get(), EVP_sha256(), nullptr) != 1) Hasher.reset();
}

Status ProgressReader::Read(std::string_view chunk) {
  if (!chunk.empty()) {
    if (!Hasher || EVP_DigestUpdate(Hasher.get(), chunk.data(), chunk.size()) != 1) {
      return Fail("sha256: digest update failed");
    }
  }
  TotalRead += static_cast<int64_t>(chunk.size());
  double percent = static_cast<double>(TotalRead) / static_cast<double>(TotalSize) * 100;
  char text[64];
  if (std::isnan(percent))
    std::snprintf(text, sizeof text, "\rDownloading: NaN%%");
  else if (std::isinf(percent))
    std::snprintf(text, sizeof text, "\rDownloading: %sInf%%", percent > 0 ? "+" : "-");
  else
    std::snprintf(text, sizeof text, "\rDownloading: %.2f%%", percent);
  term_->Write(text);
  return Ok();
}

std::string ProgressReader::HashString() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> copy(EVP_MD_CTX_new());
  if (!Hasher || !copy || EVP_MD_CTX_copy_ex(copy.get(), Hasher.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest, &len) != 1) {
    return std::string();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

Status DownloadRelease(const Io& io, const VersionInfo& info, const std::string& tmpDir) {
  if (auto kind = StatKind(tmpDir); kind && *kind == FileKind::Missing) {
    return Fail("temporary directory does not exist: " + tmpDir);
  }
  // The version names a file and a URL path: it must stay one path element.
  if (info.PackageVersion.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return Fail("invalid package version \"" + info.PackageVersion + "\"");
  }
  auto base = ReleaseBaseUrl();
  if (!base) return FailWrap(base.error(), "error initiating download");
  const std::string packageName = "vx-self-hosted_" + info.PackageVersion + ".zip";
  const std::string url = *base + "/SelfHosted/vx-self-hosted/" + packageName;
  const std::string packagePath = JoinPath(tmpDir, packageName);

  io.term.Write("Downloading release " + info.PackageVersion + "\n");

  std::optional<Error> refused;  // a failure of ours while the response came in
  std::optional<ProgressReader> reader;
  int fd = -1;
  auto closeFile = [&fd] {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  };

  HttpHandler handler;
  handler.onResponse = [&](const HttpResponse& resp) -> Status {
    auto refuse = [&refused](Error err) {
      refused = err;
      return Fail(std::move(err));
    };
    if (resp.statusCode != 200) return refuse(Error{"unexpected status code: " + std::to_string(resp.statusCode)});
    struct stat existing {};
    if (::lstat(packagePath.c_str(), &existing) == 0) {
      return refuse(Error{"temporary file already exists: " + packagePath});
    }
    auto size = parseContentLength(resp.contentLength);
    if (!size) return refuse(Wrap(size.error(), "error getting content length"));
    reader.emplace(io.term, *size);
    // O_EXCL: never through a link or over a file that appeared meanwhile.
    fd = ::open(packagePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return refuse(Wrap(OsError("open", packagePath, errno), "error creating temporary file"));
    return Ok();
  };
  handler.onBody = [&](std::string_view body) -> Status {
    if (fd < 0) return Fail("response body before the response");
    while (!body.empty()) {
      std::string_view chunk = body.substr(0, kMaxChunk);
      body.remove_prefix(chunk.size());
      VX_TRY(reader->Read(chunk));
      VX_TRY(WriteAll(fd, chunk, packagePath));
    }
    return Ok();
  };

  // A failure after progress was shown ends the progress line first.
  auto endProgressLine = [&]() {
    if (reader) io.term.Write("\n");
  };
  auto transferFailed = [&](const Error& err) -> Status {
    endProgressLine();
    closeFile();
    ::unlink(packagePath.c_str());
    return FailWrap(err, "error downloading file");
  };

  Status got = io.http.Get(url, handler);
  if (!got) {
    if (refused) return Fail(*refused);
    if (fd < 0) return FailWrap(got.error(), "error initiating download");
    return transferFailed(got.error());
  }
  if (fd < 0) return Fail("error initiating download: no response");
  if (auto st = reader->Read(std::string_view()); !st) return transferFailed(st.error());
  if (reader->TotalRead < reader->TotalSize) return transferFailed(Error{"unexpected EOF"});
  if (closeFile() != 0) return transferFailed(OsError("close", packagePath, errno));

  const std::string computed = reader->HashString();
  if (!equalFold(computed, info.Hash)) {
    endProgressLine();
    return Fail("hash mismatch: " + computed + " != " + info.Hash);
  }
  io.term.Write("\nDownloaded release to " + packagePath + "\n");

  if (auto st = MakeDirAll(tmpDir, 0755); !st)
    return FailWrap(st.error(), "error creating directory for unzipped content");
  io.term.Write("Extracting release to " + tmpDir + "\n");
  VX_TRY(ExtractArchive(packagePath, tmpDir, ZipPassword()));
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

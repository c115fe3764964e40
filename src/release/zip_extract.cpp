#include "release/zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/strings.hpp"
#include "platform/unique_fd.hpp"
#include "release/winzip_aes.hpp"

namespace vexlo::release {
namespace {

constexpr size_t kBufferSize = 128 * 1024;
constexpr zip_uint16_t kMethodStore = 0;
constexpr zip_uint16_t kMethodDeflate = 8;

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// libzip's text in this tool's style: "read error: input/output error", "CRC error".
std::string zipErrorText(zip_error_t* err) {
  std::string text = LowerFirst(zip_error_strerror(err));
  if (auto sep = text.find(": "); sep != std::string::npos)
    text = text.substr(0, sep + 2) + LowerFirst(text.substr(sep + 2));
  return text;
}

std::string archiveErrorText(zip_t* za) { return zipErrorText(zip_get_error(za)); }

// An entry name for an error message, with control characters escaped and a long
// name cut to a readable length.
std::string quoteName(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : Excerpt(name)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct EntryMode {
  mode_t perm = 0;
  bool directory = false;
};

// Permission bits and kind from the external attributes, read by the host system
// that made the entry.
EntryMode entryMode(zip_uint8_t opsys, zip_uint32_t attr, std::string_view name) {
  EntryMode m;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: {
      auto unixMode = static_cast<mode_t>(attr >> 16);
      m.perm = unixMode & 0777;
      m.directory = S_ISDIR(unixMode);
      break;
    }
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      if (attr & 0x10) {
        m.perm = 0777;
        m.directory = true;
      } else {
        m.perm = (attr & 0x01) ? 0444 : 0666;
      }
      break;
    default:
      break;
  }
  if (!name.empty() && name.back() == '/') m.directory = true;
  // No Unix mode recorded (another host system, or none at all): the usual defaults.
  const bool dosLike = opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT;
  if (m.perm == 0 && !dosLike) m.perm = m.directory ? 0755 : 0644;
  return m;
}

// The target's place below the destination, as a cleaned relative path ("" for the
// destination itself); nullopt when the name leaves it. A rooted name is taken as
// relative to the destination.
std::optional<std::string> containedPath(std::string_view name) {
  std::string rel = CleanPath(name);
  if (rel.front() == '/') rel.erase(0, 1);
  if (rel == ".") rel.clear();
  if (rel == ".." || rel.rfind("../", 0) == 0) return std::nullopt;
  return rel;
}

// The destination folder and the folder last written to, both held open so that
// every name is resolved below the destination without following a symbolic link.
struct TargetTree {
  std::string root;
  UniqueFd rootFd;
  std::string parentRel;  // relative path of parentFd
  UniqueFd parentFd;
  // Folders keep owner rwx while their contents are written; their recorded modes
  // are applied at the end.
  std::vector<std::pair<std::string, mode_t>> folderModes;
};

std::string targetPath(const TargetTree& t, std::string_view rel) { return JoinPath(t.root, rel); }

// Opens the relative folder below the destination, creating missing folders with
// `mode` (less the umask). Returns a descriptor owned by the tree.
Result<int> openFolder(TargetTree& t, const std::string& rel, mode_t mode) {
  if (rel.empty()) return t.rootFd.get();
  if (t.parentFd.get() >= 0 && t.parentRel == rel) return t.parentFd.get();
  t.parentFd.reset();
  t.parentRel.clear();
  UniqueFd cur;
  int curFd = t.rootFd.get();
  size_t pos = 0;
  while (pos < rel.size()) {
    size_t slash = std::min(rel.find('/', pos), rel.size());
    std::string comp = rel.substr(pos, slash - pos);
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(curFd, comp.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(curFd, comp.c_str(), mode) != 0 && errno != EEXIST) {
        return Fail(OsError("mkdir", targetPath(t, rel.substr(0, slash)), errno));
      }
      fd = ::openat(curFd, comp.c_str(), kFlags);
    }
    if (fd < 0) return Fail(OsError("mkdir", targetPath(t, rel.substr(0, slash)), errno));
    cur.reset(fd);
    curFd = fd;
    pos = slash + 1;
  }
  t.parentRel = rel;
  t.parentFd = std::move(cur);
  return t.parentFd.get();
}

std::pair<std::string, std::string> splitParent(const std::string& rel) {
  auto slash = rel.rfind('/');
  if (slash == std::string::npos) return {std::string(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

Status writeAll(int fd, const unsigned char* data, size_t size, const std::string& path) {
  return WriteAll(fd, std::string_view(reinterpret_cast<const char*>(data), size), path);
}

// Reads exactly out.size() bytes of the entry.
Status readFull(zip_file_t* f, std::span<unsigned char> out) {
  size_t got = 0;
  while (got < out.size()) {
    zip_int64_t n = zip_fread(f, out.data() + got, out.size() - got);
    if (n < 0) return Fail(zipErrorText(zip_file_get_error(f)));
    if (n == 0) return Fail("unexpected end of entry data");
    got += static_cast<size_t>(n);
  }
  return Ok();
}

struct Buffers {
  std::vector<unsigned char> in = std::vector<unsigned char>(kBufferSize);
  std::vector<unsigned char> out = std::vector<unsigned char>(kBufferSize);
};

// An entry opened for reading: either libzip decodes it, or it is a WinZip AES entry
// read raw whose salt and verifier have been taken in.
struct OpenEntry {
  ZipFile file;
  std::optional<AesEntryCipher> aes;
};

int aesKeyBits(zip_uint16_t method) {
  switch (method) {
    case ZIP_EM_AES_128:
      return 128;
    case ZIP_EM_AES_192:
      return 192;
    case ZIP_EM_AES_256:
      return 256;
    default:
      return 0;
  }
}

Result<OpenEntry> openEntry(zip_t* za, zip_uint64_t index, const zip_stat_t& st, const std::string& password) {
  if (st.comp_method != kMethodStore && st.comp_method != kMethodDeflate) {
    return Fail("unsupported compression method " + std::to_string(st.comp_method));
  }
  OpenEntry e;
  int keyBits = aesKeyBits(st.encryption_method);
  if (keyBits != 0) {
    // libzip hands out the stored bytes: salt, verifier, encrypted data, authentication
    // code. For a stored entry it also runs its CRC check over these raw bytes, which
    // would fail once a read hit the end (AE-2 stores CRC 0): copyAes reads exactly the
    // entry's length and never asks for more.
    e.file.reset(zip_fopen_index(za, index, ZIP_FL_ENCRYPTED));
    if (!e.file) return Fail(archiveErrorText(za));
    std::vector<unsigned char> header(AesSaltSize(keyBits) + kAesVerifierSize);
    if (st.comp_size < header.size() + kAesMacSize) return Fail("truncated encrypted entry");
    VX_TRY(readFull(e.file.get(), header));
    VX_ASSIGN_OR_RETURN(auto cipher, StartAesEntry(keyBits, password, header));
    e.aes = std::move(cipher);
  } else if (st.encryption_method != ZIP_EM_NONE) {
    // Asked for a method it does not know, libzip fails and leaks what it had set up.
    if (st.encryption_method != ZIP_EM_TRAD_PKWARE) {
      return Fail("unsupported encryption method " + std::to_string(st.encryption_method));
    }
    e.file.reset(zip_fopen_index_encrypted(za, index, 0, password.c_str()));
    if (!e.file) return Fail(archiveErrorText(za));
  } else {
    e.file.reset(zip_fopen_index(za, index, 0));
    if (!e.file) return Fail(archiveErrorText(za));
  }
  return e;
}

// An entry that decodes to more than its declared size is refused there: nothing
// beyond the declared size is written.
Error oversizeError(zip_uint64_t declared) {
  return Error{"entry larger than its declared size of " + std::to_string(declared) + " bytes"};
}

// Content decoded by libzip (unencrypted or traditional PKWARE; it checks the CRC).
Status copyPlain(zip_file_t* f, const zip_stat_t& st, int out, const std::string& path, Buffers& buf) {
  uint64_t left = st.size;
  for (;;) {
    // One byte more than may come, to see whether the entry goes on past its size.
    size_t want = left < buf.in.size() ? static_cast<size_t>(left) + 1 : buf.in.size();
    zip_int64_t n = zip_fread(f, buf.in.data(), want);
    if (n < 0) return Fail(zipErrorText(zip_file_get_error(f)));
    if (n == 0) return Ok();
    if (static_cast<uint64_t>(n) > left) return Fail(oversizeError(st.size));
    left -= static_cast<uint64_t>(n);
    VX_TRY(writeAll(out, buf.in.data(), static_cast<size_t>(n), path));
  }
}

struct InflateEnd {
  void operator()(z_stream* zs) const {
    inflateEnd(zs);
    delete zs;
  }
};

// A WinZip AES entry: decrypt, authenticate, inflate when the real method is Deflate.
// The authentication code is checked before a decoding failure is reported, so that a
// wrong password that got past the verifier reads as such.
Status copyAes(OpenEntry& e, const zip_stat_t& st, int out, const std::string& path, Buffers& buf) {
  const bool deflated = st.comp_method == kMethodDeflate;
  std::unique_ptr<z_stream, InflateEnd> zs;
  if (deflated) {
    auto* raw = new z_stream{};
    if (inflateInit2(raw, -MAX_WBITS) != Z_OK) {
      delete raw;
      return Fail("zlib initialisation failed");
    }
    zs.reset(raw);
  }
  uint64_t dataLeft = st.comp_size - AesSaltSize(aesKeyBits(st.encryption_method)) - kAesVerifierSize - kAesMacSize;
  // AE-1 entries carry the CRC of the content; AE-2 entries store 0 there.
  const bool checkCrc = st.crc != 0;
  uLong crc = crc32(0, nullptr, 0);
  uint64_t produced = 0;
  bool streamEnd = false;
  std::optional<Error> decodeError;

  auto emit = [&](const unsigned char* data, size_t size) -> Status {
    if (size > st.size - produced) return Fail(oversizeError(st.size));
    VX_TRY(writeAll(out, data, size, path));
    if (checkCrc) crc = crc32_z(crc, data, size);
    produced += size;
    return Ok();
  };

  while (dataLeft > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(dataLeft, buf.in.size()));
    zip_int64_t n = zip_fread(e.file.get(), buf.in.data(), want);
    if (n < 0) return Fail(zipErrorText(zip_file_get_error(e.file.get())));
    if (n == 0) return Fail("unexpected end of entry data");
    auto size = static_cast<size_t>(n);
    dataLeft -= size;
    VX_TRY(DecryptAesData(*e.aes, std::span(buf.in.data(), size)));
    if (decodeError) continue;
    if (!deflated) {
      VX_TRY(emit(buf.in.data(), size));
      continue;
    }
    if (streamEnd) continue;
    zs->next_in = buf.in.data();
    zs->avail_in = static_cast<uInt>(size);
    for (;;) {
      zs->next_out = buf.out.data();
      zs->avail_out = static_cast<uInt>(buf.out.size());
      int rc = inflate(zs.get(), Z_NO_FLUSH);
      size_t have = buf.out.size() - zs->avail_out;
      if (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) VX_TRY(emit(buf.out.data(), have));
      if (rc == Z_STREAM_END) {
        streamEnd = true;
        break;
      }
      if (rc == Z_BUF_ERROR) break;  // needs more input
      if (rc != Z_OK) {
        decodeError = Error{std::string("zlib: ") + (zs->msg ? zs->msg : "inflate failed")};
        break;
      }
      if (zs->avail_in == 0 && zs->avail_out != 0) break;
    }
  }

  unsigned char mac[kAesMacSize];
  VX_TRY(readFull(e.file.get(), mac));
  VX_TRY(FinishAesEntry(*e.aes, mac));
  if (decodeError) return Fail(*decodeError);
  if (deflated && !streamEnd) return Fail("zlib: unexpected end of compressed data");
  if (produced != st.size) return Fail("size mismatch");
  if (checkCrc && crc != st.crc) return Fail("CRC error");
  return Ok();
}

Status extractEntry(zip_t* za, zip_uint64_t index, TargetTree& tree, const std::string& password, Buffers& buf) {
  zip_stat_t st;
  zip_stat_init(&st);
  // The name as stored: no guessing at code pages.
  if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0)
    return FailWrap(Error{archiveErrorText(za)}, "error opening file inside zip");
  std::string_view name = st.name ? st.name : "";
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) {
    return FailWrap(Error{archiveErrorText(za)}, "error opening file inside zip");
  }
  const EntryMode mode = entryMode(opsys, attr, name);

  auto rel = containedPath(name);
  if (!rel) return Fail("illegal file path in zip: " + quoteName(name));
  const std::string path = targetPath(tree, *rel);
  auto [parentRel, leaf] = splitParent(*rel);

  auto parent = openFolder(tree, parentRel, 0777);
  if (!parent) return FailWrap(parent.error(), "error creating parent directory");

  if (mode.directory) {
    if (leaf.empty()) return Ok();  // the destination itself
    tree.folderModes.emplace_back(*rel, mode.perm);
    if (::mkdirat(*parent, leaf.c_str(), 0700) != 0) {
      int err = errno;
      struct stat existing {};
      bool isDir = err == EEXIST && ::fstatat(*parent, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(existing.st_mode);
      if (!isDir) return FailWrap(OsError("mkdir", path, err), "error creating directory from zip");
    }
    return Ok();
  }

  // A leaf that is a symbolic link is refused (O_NOFOLLOW); O_NONBLOCK keeps a FIFO
  // found there from blocking the open.
  int leafDir = leaf.empty() ? tree.rootFd.get() : *parent;
  const char* leafName = leaf.empty() ? "." : leaf.c_str();
  UniqueFd out(
      ::openat(leafDir, leafName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode.perm));
  if (out.get() < 0) return FailWrap(OsError("open", path, errno), "error creating file from zip");
  struct stat created {};
  if (::fstat(out.get(), &created) != 0 || !S_ISREG(created.st_mode)) {
    return FailWrap(Error{"open " + path + ": not a regular file"}, "error creating file from zip");
  }

  auto entry = openEntry(za, index, st, password);
  if (!entry) return FailWrap(entry.error(), "error opening file inside zip");

  Status copied =
      entry->aes ? copyAes(*entry, st, out.get(), path, buf) : copyPlain(entry->file.get(), st, out.get(), path, buf);
  int closed = out.close();
  int closeErr = errno;
  entry->file.reset();
  if (!copied) return FailWrap(copied.error(), "error copying file from zip");
  if (closed != 0) return FailWrap(OsError("close", path, closeErr), "error copying file from zip");
  return Ok();
}

using Archive = std::unique_ptr<zip_t, ZipDiscard>;

Result<Archive> openArchive(const std::string& archivePath) {
  UniqueFd archiveFd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archiveFd) return FailWrap(OsError("open", archivePath, errno), "error opening zip file");
  int zerr = 0;
  Archive za(zip_fdopen(archiveFd.get(), ZIP_RDONLY, &zerr));
  if (!za) {
    zip_error_t err;
    zip_error_init_with_code(&err, zerr);
    std::string text = zipErrorText(&err);
    zip_error_fini(&err);
    return FailWrap(Error{text}, "error opening zip file");
  }
  archiveFd.release();  // the archive owns the descriptor now
  return za;
}

// Applies the folders' recorded modes (less the umask), deepest first, so that a
// folder closed to its owner does not keep its subfolders from being reached.
Status applyFolderModes(TargetTree& tree) {
  auto depth = [](const std::string& rel) { return std::count(rel.begin(), rel.end(), '/'); };
  std::stable_sort(tree.folderModes.begin(), tree.folderModes.end(),
                   [&](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
  tree.parentFd.reset();
  tree.parentRel.clear();
  const mode_t mask = CurrentUmask();
  for (const auto& [rel, perm] : tree.folderModes) {
    const std::string path = targetPath(tree, rel);
    UniqueFd fd(::openat(tree.rootFd.get(), rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return FailWrap(OsError("open", path, errno), "error creating directory from zip");
    if (::fchmod(fd.get(), perm & ~mask) != 0)
      return FailWrap(OsError("chmod", path, errno), "error creating directory from zip");
  }
  return Ok();
}

}  // namespace

Status ExtractArchive(const std::string& archivePath, const std::string& destDir, const std::string& password) {
  VX_ASSIGN_OR_RETURN(auto za, openArchive(archivePath));

  TargetTree tree;
  tree.root = CleanPath(destDir);
  tree.rootFd.reset(::open(tree.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (tree.rootFd.get() < 0) return FailWrap(OsError("open", tree.root, errno), "error creating parent directory");

  Buffers buf;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (Interrupted()) return Fail(Interruption());
    VX_TRY(extractEntry(za.get(), static_cast<zip_uint64_t>(i), tree, password, buf));
  }
  return applyFolderModes(tree);
}

Result<uint64_t> ExtractedSize(const std::string& archivePath) {
  VX_ASSIGN_OR_RETURN(auto za, openArchive(archivePath));
  uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      total += st.size;
  }
  return total;
}

}  // namespace vexlo::release

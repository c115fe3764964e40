// Test helpers for release packages: shell commands, fixture bytes, archives crafted
// entry by entry, byte patches of stored archives, fault injection. Unit tests only.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace vexlo::release::testing {

using namespace vexlo::testing;

// Runs a shell command; throws (failing the test) unless it exits with 0.
inline std::string Sh(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed: " + command);
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
  return output;
}

// Writes a file with the given permission bits, creating its folders.
inline void PutFileWithMode(const std::string& path, const std::string& data, mode_t mode) {
  PutFile(path, data);
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

// Type and permission bits of a path, not following a final symbolic link.
inline mode_t TypeAndMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
  return st.st_mode;
}

// Incompressible bytes, the same for the same seed.
inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Compressible text of about `size` bytes.
inline std::string TextBytes(size_t size) {
  std::string out;
  for (int line = 0; out.size() < size; ++line) out += "line " + std::to_string(line) + " of the fixture text\n";
  out.resize(size);
  return out;
}

// Caps the size of files this process writes, so that a write fails as on a full disk
// (with "file too large"); SIGXFSZ is ignored meanwhile.
struct FileSizeLimit {
  rlimit old{};
  struct sigaction oldAction {};
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldAction);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &oldAction, nullptr);
  }
};

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the guard.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(std::string key, const std::optional<std::string>& value) : name(std::move(key)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    set(value);
  }
  ~EnvGuard() { set(old); }
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

// One entry of an archive written with libzip, names and attributes as given.
struct CraftedEntry {
  std::string name;
  std::string data;
  zip_uint32_t attr = 0100644u << 16;
  zip_uint8_t opsys = ZIP_OPSYS_UNIX;
  zip_int32_t method = ZIP_CM_STORE;
};

inline void CraftZip(const std::string& path, const std::vector<CraftedEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t idx = src ? zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW) : -1;
    if (idx < 0 || zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, e.opsys, e.attr) != 0 ||
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), e.method, 0) != 0) {
      std::string why = zip_strerror(za);
      zip_discard(za);
      throw std::runtime_error("cannot add " + e.name + ": " + why);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(za));
}

struct EntryInfo {
  std::string name;
  zip_uint16_t method = 0;      // compression
  zip_uint16_t encryption = 0;  // ZIP_EM_*
};

// What libzip reports about an archive's entries, in central-directory order.
inline std::vector<EntryInfo> ListEntries(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) throw std::runtime_error("zip_open failed: " + path);
  std::vector<EntryInfo> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    out.push_back({st.name, st.comp_method, st.encryption_method});
  }
  zip_discard(za);
  return out;
}

inline uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8);
}

inline void PutLe16(std::string& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<char>(v & 0xff);
  b.at(at + 1) = static_cast<char>(v >> 8);
}

inline void PutLe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Offset of the first entry's data in an archive whose first local header is at 0.
inline size_t FirstEntryDataOffset(const std::string& bytes) { return 30 + Le16(bytes, 26) + Le16(bytes, 28); }

// Offset of the central header of the first entry.
inline size_t FirstCentralHeader(const std::string& bytes) {
  size_t at = bytes.find(std::string("PK\x01\x02", 4));
  if (at == std::string::npos) throw std::runtime_error("no central directory");
  return at;
}

// Offset of the data of extra field `id` inside the extra block at [start, start+len).
inline std::optional<size_t> FindExtraField(const std::string& bytes, size_t start, size_t len, uint16_t id) {
  for (size_t p = start; p + 4 <= start + len; p += 4 + Le16(bytes, p + 2)) {
    if (Le16(bytes, p) == id) return p + 4;
  }
  return std::nullopt;
}

}  // namespace vexlo::release::testing

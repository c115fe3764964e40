#include "release/zip_extract.hpp"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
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
#include "release/zip_layout.hpp"

namespace vexlo::release {
namespace {

// Encrypted data is read, authenticated and decrypted in blocks of this size; decoded
// data is written in blocks of up to kOutSize.
constexpr size_t kBlockSize = 128 * 1024;
constexpr size_t kOutSize = 128 * 1024;
// An entry with at least this much encrypted data has its authentication code computed
// on a second thread while this one decrypts, decodes and writes.
constexpr uint64_t kParallelMacBytes = 2 * kBlockSize;
// Blocks read ahead of the authentication thread.
constexpr size_t kMacRing = 3;
// Read stored bytes of a package that is consumed are given back in steps of this
// size, at boundaries of kReleaseAlign, for entries with at least kReleaseMinBytes.
constexpr uint64_t kReleaseStep = 1 << 20;
constexpr uint64_t kReleaseAlign = 64 * 1024;
constexpr uint64_t kReleaseMinBytes = 4 * kReleaseStep;
// Key derivations done ahead of the entry being extracted.
constexpr size_t kKeyWindow = 16;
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

// Grown as entries need them (a package of small files never needs the full sizes);
// together at most about 1.5 MiB.
struct Buffers {
  std::vector<unsigned char> in;
  std::vector<unsigned char> plain;  // decrypted data, when the encrypted block must stay for the other thread
  std::vector<unsigned char> out;    // inflated data
  std::vector<std::vector<unsigned char>> ring;
  std::vector<std::vector<unsigned char>> outRing;  // decoded blocks being written by the worker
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

// A WinZip AES entry whose stored bytes are read straight from the archive file.
struct AesJob {
  int keyBits = 0;
  uint64_t dataOffset = 0;  // salt, verifier, encrypted data, authentication code
  uint64_t compSize = 0;
  // Stored bytes no other entry reaches, given back once read (empty: kept).
  uint64_t releaseFrom = 0;
  uint64_t releaseTo = 0;
};

// Derives the key material of the AES entries ahead of their extraction, on a worker
// thread and on the extracting thread whenever it would otherwise wait: the entries
// are claimed in order, at most kKeyWindow ahead of the one being extracted. Every
// copy of key material is wiped once used or abandoned.
class KeyPipeline {
 public:
  KeyPipeline(int fd, std::string_view password, const std::vector<AesJob>& jobs)
      : fd_(fd), password_(password), jobs_(jobs) {
    if (jobs_.size() > 1) worker_ = StartWorkerThread([this] { work(); });
  }

  ~KeyPipeline() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  KeyPipeline(const KeyPipeline&) = delete;
  KeyPipeline& operator=(const KeyPipeline&) = delete;

  // The key material and verifier of job j; jobs before j not yet taken are dropped.
  Status Take(size_t j, AesKeyMaterial& material, unsigned char (&verifier)[kAesVerifierSize]) {
    std::unique_lock lock(mu_);
    consumed_ = std::max(consumed_, j);
    for (;;) {
      Slot& s = ring_[j % kKeyWindow];
      if (s.ready && s.job == j) {
        Status st = s.error ? Status(Fail(*s.error)) : Ok();
        if (st) copyTo(s, material, verifier);
        clear(s);
        consumed_ = j + 1;
        changed_.notify_all();
        return st;
      }
      if (nextClaim_ <= j) {
        nextClaim_ = j + 1;
        lock.unlock();
        Slot own;
        derive(j, own);
        lock.lock();
        consumed_ = j + 1;
        changed_.notify_all();
        if (own.error) return Fail(*own.error);
        copyTo(own, material, verifier);
        return Ok();
      }
      if (claimable()) {  // j is under way on the worker: derive one further ahead meanwhile
        deriveNext(lock);
        continue;
      }
      changed_.wait(lock);
    }
  }

 private:
  struct Slot {
    size_t job = 0;
    bool ready = false;
    AesKeyMaterial material;
    unsigned char verifier[kAesVerifierSize] = {};
    std::optional<Error> error;
  };

  static void copyTo(const Slot& s, AesKeyMaterial& material, unsigned char (&verifier)[kAesVerifierSize]) {
    std::copy(std::begin(s.material.bytes), std::end(s.material.bytes), material.bytes);
    material.size = s.material.size;
    std::copy(std::begin(s.verifier), std::end(s.verifier), verifier);
  }

  static void clear(Slot& s) {
    s.material.Wipe();
    s.ready = false;
    s.error.reset();
  }

  void derive(size_t j, Slot& out) const {
    const AesJob& job = jobs_[j];
    const size_t saltLen = AesSaltSize(job.keyBits);
    unsigned char header[32 + kAesVerifierSize];
    if (!PreadFull(fd_, header, saltLen + kAesVerifierSize, job.dataOffset)) {
      out.error = errno ? Error{"read error: " + ErrnoText(errno)} : Error{"unexpected end of entry data"};
      return;
    }
    DeriveAesKeyMaterial(job.keyBits, password_, std::span<const unsigned char>(header, saltLen), out.material);
    std::copy(header + saltLen, header + saltLen + kAesVerifierSize, out.verifier);
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      nextClaim_ = std::max(nextClaim_, consumed_);
      while (!stop_ && !claimable()) {
        changed_.wait(lock);
        nextClaim_ = std::max(nextClaim_, consumed_);
      }
      if (stop_ || Interrupted()) return;
      deriveNext(lock);
    }
  }

  // Claims the next job and derives it with the lock released; keeps the result.
  void deriveNext(std::unique_lock<std::mutex>& lock) {
    const size_t k = nextClaim_++;
    lock.unlock();
    Slot own;
    derive(k, own);
    lock.lock();
    store(k, own);
  }

  bool claimable() const { return nextClaim_ < jobs_.size() && nextClaim_ < consumed_ + kKeyWindow; }

  // Keeps what was derived for job k until it is taken, unless it was given up meanwhile.
  void store(size_t k, const Slot& own) {
    if (k < consumed_) return;
    Slot& s = ring_[k % kKeyWindow];
    clear(s);
    s.job = k;
    s.ready = true;
    s.error = own.error;
    s.material.size = own.material.size;
    std::copy(std::begin(own.material.bytes), std::end(own.material.bytes), s.material.bytes);
    std::copy(std::begin(own.verifier), std::end(own.verifier), s.verifier);
    changed_.notify_all();
  }

  const int fd_;
  const std::string_view password_;
  const std::vector<AesJob>& jobs_;
  std::mutex mu_;
  std::condition_variable changed_;
  Slot ring_[kKeyWindow];
  size_t nextClaim_ = 0;  // the next job nobody derives yet
  size_t consumed_ = 0;   // jobs before this one are taken or given up
  bool stop_ = false;
  std::thread worker_;
};

// Where an AES entry's stored bytes come from: libzip's raw stream, or the archive
// file itself at a known offset.
// Bytes in [releaseFrom, releaseTo) are given back to the file system once read, by
// punching a hole in the file: best effort, a file system without holes keeps them.
struct RawReader {
  zip_file_t* file = nullptr;
  int fd = -1;
  uint64_t pos = 0;
  uint64_t releaseFrom = 0;
  uint64_t releaseTo = 0;

  Status Read(std::span<unsigned char> out) {
    if (file) return readFull(file, out);
    if (!PreadFull(fd, out.data(), out.size(), pos)) {
      return Fail(errno ? "read error: " + ErrnoText(errno) : std::string("unexpected end of entry data"));
    }
    pos += out.size();
    if (releaseFrom < releaseTo) releaseRead();
    return Ok();
  }

 private:
  void releaseRead() {
    const uint64_t upTo = std::min(pos - pos % kReleaseAlign, releaseTo);
    if (upTo < releaseFrom + kReleaseStep && upTo != releaseTo) return;
    if (upTo <= releaseFrom) return;
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(releaseFrom),
                    static_cast<off_t>(upTo - releaseFrom)) != 0) {
      releaseTo = 0;  // not supported here: keep the rest
      return;
    }
    releaseFrom = upTo;
  }
};

// An entry opened for reading: either libzip decodes it, or it is a WinZip AES entry
// read raw whose salt and verifier have been taken in.
struct OpenEntry {
  ZipFile file;
  std::optional<AesEntryCipher> aes;
  RawReader raw;
};

// What extraction needs of an entry, as libzip gives it: from the archive's own
// directory when every entry is read raw or is a folder, from libzip otherwise.
struct EntryInfo {
  uint64_t size = 0;
  uint64_t compSize = 0;
  size_t nameOffset = 0;  // in the names of EntryInfos
  uint32_t nameLength = 0;
  uint32_t crc = 0;
  uint32_t attr = 0;
  uint16_t compMethod = 0;
  uint16_t encryptionMethod = 0;
  uint8_t opsys = 0;
  bool known = false;  // false: libzip could not describe it (its reason is in failures)
};

struct EntryInfos {
  std::vector<EntryInfo> entries;
  std::string names;
  std::vector<std::pair<size_t, std::string>> failures;  // libzip's reason, per entry not known
};

struct ExtractContext {
  zip_t* za;  // null when every entry is read raw or is a folder
  const EntryInfos& infos;
  int rawFd;
  const std::string& password;
  const std::vector<std::optional<size_t>>& jobOf;  // per entry: its AES job, if read raw
  const std::vector<AesJob>& jobs;
  KeyPipeline& keys;
  Buffers& buf;
};

Result<OpenEntry> openEntry(ExtractContext& ctx, zip_uint64_t index, const zip_stat_t& st) {
  if (st.comp_method != kMethodStore && st.comp_method != kMethodDeflate) {
    return Fail("unsupported compression method " + std::to_string(st.comp_method));
  }
  OpenEntry e;
  int keyBits = aesKeyBits(st.encryption_method);
  if (keyBits != 0 && ctx.jobOf[index]) {
    // Read straight from the archive: salt and verifier were taken in by the key pipeline.
    const size_t j = *ctx.jobOf[index];
    AesKeyMaterial material;
    unsigned char verifier[kAesVerifierSize];
    VX_TRY(ctx.keys.Take(j, material, verifier));
    VX_ASSIGN_OR_RETURN(auto cipher, StartAesEntryWithKeys(keyBits, material, verifier));
    e.aes = std::move(cipher);
    e.raw.fd = ctx.rawFd;
    e.raw.pos = ctx.jobs[j].dataOffset + AesSaltSize(keyBits) + kAesVerifierSize;
    e.raw.releaseFrom = ctx.jobs[j].releaseFrom;
    e.raw.releaseTo = ctx.jobs[j].releaseTo;
  } else if (keyBits != 0) {
    // libzip hands out the stored bytes: salt, verifier, encrypted data, authentication
    // code. For a stored entry it also runs its CRC check over these raw bytes, which
    // would fail once a read hit the end (AE-2 stores CRC 0): copyAes reads exactly the
    // entry's length and never asks for more.
    e.file.reset(zip_fopen_index(ctx.za, index, ZIP_FL_ENCRYPTED));
    if (!e.file) return Fail(archiveErrorText(ctx.za));
    std::vector<unsigned char> header(AesSaltSize(keyBits) + kAesVerifierSize);
    if (st.comp_size < header.size() + kAesMacSize) return Fail("truncated encrypted entry");
    VX_TRY(readFull(e.file.get(), header));
    VX_ASSIGN_OR_RETURN(auto cipher, StartAesEntry(keyBits, ctx.password, header));
    e.aes = std::move(cipher);
    e.raw.file = e.file.get();
  } else if (st.encryption_method != ZIP_EM_NONE) {
    // Asked for a method it does not know, libzip fails and leaks what it had set up.
    if (st.encryption_method != ZIP_EM_TRAD_PKWARE) {
      return Fail("unsupported encryption method " + std::to_string(st.encryption_method));
    }
    e.file.reset(zip_fopen_index_encrypted(ctx.za, index, 0, ctx.password.c_str()));
    if (!e.file) return Fail(archiveErrorText(ctx.za));
  } else {
    e.file.reset(zip_fopen_index(ctx.za, index, 0));
    if (!e.file) return Fail(archiveErrorText(ctx.za));
  }
  return e;
}

// An entry that decodes to more than its declared size is refused there: nothing
// beyond the declared size is written.
Error oversizeError(zip_uint64_t declared) {
  return Error{"entry larger than its declared size of " + std::to_string(declared) + " bytes"};
}

// Content decoded by libzip (unencrypted or traditional PKWARE; it checks the CRC).
// Grows buffer to hold `want` bytes, but never beyond `cap`.
void reserveUpTo(std::vector<unsigned char>& buffer, uint64_t want, size_t cap) {
  const auto size = static_cast<size_t>(std::clamp<uint64_t>(want, 1, cap));
  if (buffer.size() < size) buffer.resize(size);
}

Status copyPlain(zip_file_t* f, const zip_stat_t& st, int out, const std::string& path, Buffers& buf) {
  reserveUpTo(buf.in, st.size + 1, kBlockSize);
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

// Raw Deflate decoding with ISA-L, streaming: input in any pieces, output in blocks.
class Inflater {
 public:
  Inflater() : state_(std::make_unique<inflate_state>()) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
  }

  bool Finished() const { return state_->block_state == ISAL_BLOCK_FINISH; }

  // Decodes all of `in`, handing every full output block (and, at the end of the
  // stream, the rest) to emit, whose failure is returned. A corrupt stream sets
  // `corrupt` to "inflate: <why>" and stops decoding.
  Status Feed(std::span<const unsigned char> in, std::vector<unsigned char>& out, size_t& outFill,
              const std::function<Status(const unsigned char*, size_t)>& emit, std::optional<Error>& corrupt) {
    state_->next_in = const_cast<unsigned char*>(in.data());
    state_->avail_in = static_cast<uint32_t>(in.size());
    for (;;) {
      state_->next_out = out.data() + outFill;
      state_->avail_out = static_cast<uint32_t>(out.size() - outFill);
      int rc = isal_inflate(state_.get());
      outFill = out.size() - state_->avail_out;
      if (rc < 0) {
        corrupt = Error{std::string("inflate: ") + errorText(rc)};
        return Ok();
      }
      if (outFill == out.size() || (Finished() && outFill > 0)) {
        VX_TRY(emit(out.data(), outFill));
        outFill = 0;
      }
      if (Finished()) return Ok();
      if (state_->avail_out != 0 && state_->avail_in == 0) return Ok();  // needs more input
    }
  }

 private:
  static const char* errorText(int rc) {
    switch (rc) {
      case ISAL_INVALID_BLOCK:
        return "invalid block";
      case ISAL_INVALID_SYMBOL:
        return "invalid symbol";
      case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
      default:
        return "corrupt data";
    }
  }

  std::unique_ptr<inflate_state> state_;
};

// Adds the encrypted blocks of one entry to its authentication code on a worker thread,
// in order, while the calling thread decrypts the same blocks; for a deflated entry it
// also writes the decoded blocks (and keeps their CRC), so that the calling thread only
// decrypts and inflates. Blocks are handed over by pointer: the caller keeps a block
// unchanged until WaitDone / WaitWritten has passed it.
class MacWorker {
 public:
  explicit MacWorker(AesEntryCipher& cipher) : cipher_(cipher), thread_(StartWorkerThread([this] { work(); })) {}

  // Where Write sends decoded blocks.
  void SetOutput(int fd, const std::string& path, bool crc) {
    std::lock_guard lock(mu_);
    out_ = fd;
    path_ = path;
    crcOn_ = crc;
  }

  ~MacWorker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  MacWorker(const MacWorker&) = delete;
  MacWorker& operator=(const MacWorker&) = delete;

  // Queues the next block; fails with the worker's error if it has stopped on one.
  Status Push(std::span<const unsigned char> block) { return queue(Job{block, false}); }

  // Queues a decoded block to be written.
  Status Write(std::span<const unsigned char> block) { return queue(Job{block, true}); }

  // Waits until the first `count` blocks pushed are in the code (or the worker failed).
  Status WaitDone(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return done_ >= count || error_; });
    if (error_) return Fail(*error_);
    return Ok();
  }

  // Waits until the first `count` blocks given to Write are written (or the worker failed).
  Status WaitWritten(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return written_ >= count || error_; });
    if (error_) return Fail(*error_);
    return Ok();
  }

  // Waits for everything queued.
  Status Finish() {
    VX_TRY(WaitDone(pushed_));
    return WaitWritten(writes_);
  }

  // The CRC-32 of what was written (after Finish).
  uLong Crc() const { return crc_; }

 private:
  struct Job {
    std::span<const unsigned char> block;
    bool write;
  };

  Status queue(Job job) {
    std::lock_guard lock(mu_);
    if (error_) return Fail(*error_);
    queue_.push_back(job);
    ++(job.write ? writes_ : pushed_);
    changed_.notify_all();
    return Ok();
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_ || error_) return;
      const Job job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      Status st = Ok();
      if (Interrupted()) {
        st = Fail(Interruption());
      } else if (!job.write) {
        st = AddAesMac(cipher_, job.block);
      } else {
        st = writeAll(out_, job.block.data(), job.block.size(), path_);
        if (st && crcOn_) crc_ = crc32_z(crc_, job.block.data(), job.block.size());
      }
      lock.lock();
      if (!st) error_ = st.error();
      ++(job.write ? written_ : done_);
      changed_.notify_all();
      if (error_) return;
    }
  }

  AesEntryCipher& cipher_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  size_t pushed_ = 0;
  size_t done_ = 0;
  size_t writes_ = 0;
  size_t written_ = 0;
  int out_ = -1;
  std::string path_;
  bool crcOn_ = false;
  uLong crc_ = crc32(0, nullptr, 0);
  std::optional<Error> error_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything it uses is set up
};

// A WinZip AES entry: decrypt, authenticate, inflate when the real method is Deflate.
// The authentication code is checked before a decoding failure is reported, so that a
// wrong password that got past the verifier reads as such. A large entry is
// authenticated on a second thread over the same encrypted blocks.
Status copyAes(OpenEntry& e, const zip_stat_t& st, int out, const std::string& path, Buffers& buf) {
  const bool deflated = st.comp_method == kMethodDeflate;
  std::optional<Inflater> inflater;
  if (deflated) {
    inflater.emplace();
    reserveUpTo(buf.out, st.size, kOutSize);
  }
  uint64_t dataLeft = st.comp_size - AesSaltSize(aesKeyBits(st.encryption_method)) - kAesVerifierSize - kAesMacSize;
  // AE-1 entries carry the CRC of the content; AE-2 entries store 0 there.
  const bool checkCrc = st.crc != 0;
  uLong crc = crc32(0, nullptr, 0);
  uint64_t produced = 0;
  size_t outFill = 0;
  std::optional<Error> decodeError;

  std::optional<MacWorker> mac;
  if (dataLeft >= kParallelMacBytes) {
    buf.ring.resize(kMacRing);
    for (auto& b : buf.ring) b.resize(kBlockSize);
    buf.plain.resize(kBlockSize);
    mac.emplace(*e.aes);
  }
  // A large deflated entry is written by the worker, from a ring of output blocks: the
  // inflating here is the larger share of the work.
  const bool writesOnWorker = mac && deflated;
  size_t outBlocks = 0;
  if (writesOnWorker) {
    mac->SetOutput(out, path, checkCrc);
    buf.outRing.resize(kMacRing);
    for (auto& b : buf.outRing) b.resize(buf.out.size());
  }

  const std::function<Status(const unsigned char*, size_t)> emit = [&](const unsigned char* data,
                                                                       size_t size) -> Status {
    if (size > st.size - produced) return Fail(oversizeError(st.size));
    produced += size;
    if (writesOnWorker) {
      // Hand this block over; inflate on into a ring block the worker is done with.
      // Block n goes into ring slot n % kMacRing, whose block n - kMacRing must be written.
      VX_TRY(mac->Write(std::span<const unsigned char>(data, size)));
      ++outBlocks;
      if (outBlocks > kMacRing) VX_TRY(mac->WaitWritten(outBlocks - kMacRing));
      std::swap(buf.out, buf.outRing[outBlocks % kMacRing]);
      return Ok();
    }
    VX_TRY(writeAll(out, data, size, path));
    if (checkCrc) crc = crc32_z(crc, data, size);
    return Ok();
  };
  for (size_t block = 0; dataLeft > 0; ++block) {
    if (Interrupted()) return Fail(Interruption());
    const size_t size = static_cast<size_t>(std::min<uint64_t>(dataLeft, kBlockSize));
    if (!mac) reserveUpTo(buf.in, size, kBlockSize);
    unsigned char* data = buf.in.data();
    unsigned char* plain = data;
    if (mac) {
      // The ring slot is free once the authentication thread is past its last block.
      if (block >= kMacRing) VX_TRY(mac->WaitDone(block - kMacRing + 1));
      data = buf.ring[block % kMacRing].data();
      plain = buf.plain.data();
    }
    VX_TRY(e.raw.Read(std::span(data, size)));
    dataLeft -= size;
    if (mac) {
      VX_TRY(mac->Push(std::span<const unsigned char>(data, size)));
      VX_TRY(DecryptAesDataTo(*e.aes, std::span<const unsigned char>(data, size), plain));
    } else {
      VX_TRY(DecryptAesData(*e.aes, std::span(data, size)));
    }
    if (decodeError) continue;
    if (!deflated) {
      VX_TRY(emit(plain, size));
      continue;
    }
    if (inflater->Finished()) continue;
    VX_TRY(inflater->Feed(std::span<const unsigned char>(plain, size), buf.out, outFill, emit, decodeError));
  }
  if (mac) VX_TRY(mac->Finish());
  if (writesOnWorker) crc = mac->Crc();

  unsigned char tag[kAesMacSize];
  VX_TRY(e.raw.Read(tag));
  VX_TRY(FinishAesEntry(*e.aes, tag));
  if (decodeError) return Fail(*decodeError);
  if (deflated && !inflater->Finished()) return Fail("inflate: unexpected end of compressed data");
  if (produced != st.size) return Fail("size mismatch");
  if (checkCrc && crc != st.crc) return Fail("CRC error");
  return Ok();
}

Status extractEntry(ExtractContext& ctx, zip_uint64_t index, TargetTree& tree) {
  const EntryInfo& info = ctx.infos.entries[index];
  if (!info.known) {
    auto failure = std::find_if(ctx.infos.failures.begin(), ctx.infos.failures.end(),
                                [&](const auto& f) { return f.first == index; });
    return FailWrap(Error{failure == ctx.infos.failures.end() ? std::string() : failure->second},
                    "error opening file inside zip");
  }
  const std::string_view name = std::string_view(ctx.infos.names).substr(info.nameOffset, info.nameLength);
  zip_stat_t st;
  zip_stat_init(&st);
  st.size = info.size;
  st.comp_size = info.compSize;
  st.crc = info.crc;
  st.comp_method = info.compMethod;
  st.encryption_method = info.encryptionMethod;
  const EntryMode mode = entryMode(info.opsys, info.attr, name);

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

  auto entry = openEntry(ctx, index, st);
  if (!entry) return FailWrap(entry.error(), "error opening file inside zip");

  Status copied = entry->aes ? copyAes(*entry, st, out.get(), path, ctx.buf)
                             : copyPlain(entry->file.get(), st, out.get(), path, ctx.buf);
  int closed = out.close();
  int closeErr = errno;
  entry->file.reset();
  if (!copied) return FailWrap(copied.error(), "error copying file from zip");
  if (closed != 0) return FailWrap(OsError("close", path, closeErr), "error copying file from zip");
  return Ok();
}

using Archive = std::unique_ptr<zip_t, ZipDiscard>;

// The archive on archiveFd through libzip, which takes the descriptor over on success.
Result<Archive> openLibzip(UniqueFd& archiveFd) {
  int zerr = 0;
  Archive za(zip_fdopen(archiveFd.get(), ZIP_RDONLY, &zerr));
  if (!za) {
    zip_error_t err;
    zip_error_init_with_code(&err, zerr);
    std::string text = zipErrorText(&err);
    zip_error_fini(&err);
    return FailWrap(Error{text}, "error opening zip file");
  }
  archiveFd.release();
  return za;
}

// What an extraction works from: the entries, the WinZip AES entries read raw, and
// libzip only while some entry needs it.
struct ExtractPlan {
  UniqueFd rawFd;  // for the raw reads (pread leaves libzip's position alone)
  Archive za;
  EntryInfos infos;
  std::vector<std::optional<size_t>> jobOf;  // per entry: its AES job, if read raw
  std::vector<AesJob> jobs;
};

std::string_view nameOf(const EntryInfos& infos, const EntryInfo& info) {
  return std::string_view(infos.names).substr(info.nameOffset, info.nameLength);
}

// The entries as the archive's directory gives them, taken as libzip would give them;
// nullopt when an entry other than a folder is not WinZip AES (libzip reads those).
std::optional<EntryInfos> infosFromDirectory(ArchiveDirectory& dir) {
  EntryInfos infos;
  infos.entries.resize(dir.entries.size());
  infos.names = std::move(dir.names);
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    const CentralEntry& c = dir.entries[i];
    EntryInfo& info = infos.entries[i];
    info.size = c.size;
    info.compSize = dir.layouts[i].compSize;
    info.nameOffset = c.nameOffset;
    info.nameLength = c.nameLength;
    info.crc = c.crc;
    info.attr = c.externalAttributes;
    info.opsys = static_cast<uint8_t>(c.versionMadeBy >> 8);
    info.known = true;
    if (c.aesStrength != 0) {
      info.compMethod = c.aesMethod;
      info.encryptionMethod = c.aesStrength == 1   ? ZIP_EM_AES_128
                              : c.aesStrength == 2 ? ZIP_EM_AES_192
                                                   : ZIP_EM_AES_256;
    } else if (!entryMode(info.opsys, info.attr, nameOf(infos, info)).directory) {
      return std::nullopt;
    }
  }
  return infos;
}

EntryInfos infosFromLibzip(zip_t* za) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  EntryInfos infos;
  infos.entries.resize(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
  for (size_t i = 0; i < infos.entries.size(); ++i) {
    EntryInfo& info = infos.entries[i];
    zip_stat_t st;
    zip_stat_init(&st);
    // The name as stored: no guessing at code pages.
    if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) != 0 ||
        zip_file_get_external_attributes(za, i, 0, &info.opsys, &info.attr) != 0) {
      infos.failures.emplace_back(i, archiveErrorText(za));
      continue;
    }
    const std::string_view name = st.name ? st.name : "";
    info.nameOffset = infos.names.size();
    info.nameLength = static_cast<uint32_t>(name.size());
    infos.names.append(name);
    info.size = st.size;
    info.compSize = st.comp_size;
    info.crc = st.crc;
    info.compMethod = st.comp_method;
    info.encryptionMethod = st.encryption_method;
    info.known = true;
  }
  return infos;
}

// WinZip AES entries whose stored bytes the archive's directory locates are read
// straight from the file; anything that does not add up goes through libzip.
void planJobs(ExtractPlan& plan, const std::vector<EntryLayout>& layouts, bool release) {
  const size_t entries = plan.infos.entries.size();
  plan.jobOf.assign(entries, std::nullopt);
  plan.jobs.clear();
  struct stat archiveStat {};
  if (layouts.size() != entries || ::fstat(plan.rawFd.get(), &archiveStat) != 0) return;
  for (size_t i = 0; i < entries; ++i) {
    const EntryInfo& info = plan.infos.entries[i];
    const int keyBits = aesKeyBits(info.encryptionMethod);
    if (!info.known || keyBits == 0 || info.compSize != layouts[i].compSize ||
        info.compSize < AesSaltSize(keyBits) + kAesVerifierSize + kAesMacSize) {
      continue;
    }
    auto offset = EntryDataOffset(plan.rawFd.get(), static_cast<uint64_t>(archiveStat.st_size), layouts[i],
                                  nameOf(plan.infos, info));
    if (!offset) continue;
    AesJob job{keyBits, *offset, info.compSize};
    if (release && info.compSize >= kReleaseMinBytes) {
      // The encrypted data between the verifier and the authentication code.
      const auto [from, to] = PrivateSpan(layouts, i, *offset + AesSaltSize(keyBits) + kAesVerifierSize,
                                          *offset + info.compSize - kAesMacSize, kReleaseAlign);
      if (from < to) {
        job.releaseFrom = from;
        job.releaseTo = to;
      }
    }
    plan.jobOf[i] = plan.jobs.size();
    plan.jobs.push_back(job);
  }
}

// Whether some entry is neither read raw nor a folder.
bool needsLibzip(const ExtractPlan& plan) {
  for (size_t i = 0; i < plan.infos.entries.size(); ++i) {
    const EntryInfo& info = plan.infos.entries[i];
    if (!info.known || (!plan.jobOf[i] && !entryMode(info.opsys, info.attr, nameOf(plan.infos, info)).directory))
      return true;
  }
  return false;
}

// A package of WinZip AES entries (and folders) is read from its own directory alone;
// libzip keeps a directory of its own, about 400 bytes an entry, and is opened only for
// archives with anything else. With `release`, large AES entries are read so that
// their stored bytes can be given back.
Result<ExtractPlan> planExtraction(UniqueFd archiveFd, const std::string& archivePath, bool release) {
  ExtractPlan plan;
  plan.rawFd.reset(::fcntl(archiveFd.get(), F_DUPFD_CLOEXEC, 0));
  if (!plan.rawFd) return FailWrap(OsError("open", archivePath, errno), "error opening zip file");
  auto dir = ReadArchiveDirectory(plan.rawFd.get());
  if (dir) {
    if (auto infos = infosFromDirectory(*dir)) {
      plan.infos = std::move(*infos);
      planJobs(plan, dir->layouts, release);
      if (!needsLibzip(plan)) return plan;
    }
  }
  VX_ASSIGN_OR_RETURN(plan.za, openLibzip(archiveFd));
  plan.infos = infosFromLibzip(plan.za.get());
  planJobs(plan, dir ? dir->layouts : std::vector<EntryLayout>{}, release);
  if (!needsLibzip(plan)) plan.za.reset();
  return plan;
}

Result<UniqueFd> openPath(const std::string& archivePath) {
  UniqueFd archiveFd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archiveFd) return FailWrap(OsError("open", archivePath, errno), "error opening zip file");
  return archiveFd;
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

Status extractPlanned(ExtractPlan& plan, const std::string& destDir, const std::string& password) {
  TargetTree tree;
  tree.root = CleanPath(destDir);
  tree.rootFd.reset(::open(tree.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (tree.rootFd.get() < 0) return FailWrap(OsError("open", tree.root, errno), "error creating parent directory");

  Buffers buf;
  KeyPipeline keys(plan.rawFd.get(), password, plan.jobs);
  ExtractContext ctx{plan.za.get(), plan.infos, plan.rawFd.get(), password, plan.jobOf, plan.jobs, keys, buf};
  for (size_t i = 0; i < plan.infos.entries.size(); ++i) {
    if (Interrupted()) return Fail(Interruption());
    VX_TRY(extractEntry(ctx, static_cast<zip_uint64_t>(i), tree));
  }
  return applyFolderModes(tree);
}

}  // namespace

Status ExtractArchive(const std::string& archivePath, const std::string& destDir, const std::string& password) {
  VX_ASSIGN_OR_RETURN(auto archiveFd, openPath(archivePath));
  VX_ASSIGN_OR_RETURN(auto plan, planExtraction(std::move(archiveFd), archivePath, false));
  return extractPlanned(plan, destDir, password);
}

Status ExtractConsumingPackage(int packageFd, const std::string& packagePath, const std::string& destDir,
                               const std::string& password) {
  UniqueFd fd(::fcntl(packageFd, F_DUPFD_CLOEXEC, 0));
  if (!fd) return FailWrap(OsError("open", packagePath, errno), "error opening zip file");
  VX_ASSIGN_OR_RETURN(auto plan, planExtraction(std::move(fd), packagePath, true));
  return extractPlanned(plan, destDir, password);
}

Result<uint64_t> ExtractedSize(const std::string& archivePath) {
  VX_ASSIGN_OR_RETURN(auto archiveFd, openPath(archivePath));
  // As the extraction will see the entries: from the directory where it reads them so.
  std::optional<EntryInfos> infos;
  if (auto dir = ReadArchiveDirectory(archiveFd.get())) infos = infosFromDirectory(*dir);
  Archive za;
  if (!infos) {
    VX_ASSIGN_OR_RETURN(za, openLibzip(archiveFd));
    infos = infosFromLibzip(za.get());
  }
  uint64_t total = 0;
  for (const auto& info : infos->entries) total += info.size;
  return total;
}

}  // namespace vexlo::release

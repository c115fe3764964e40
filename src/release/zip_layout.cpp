#include "release/zip_layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace vexlo::release {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;
// The most a local header's name and extra field, and a ZIP64 data descriptor, can take.
constexpr uint64_t kMaxLocalFields = 2 * 0xffff;
constexpr uint64_t kMaxDescriptor = 24;
// A directory larger than this is left to libzip (a release package's is well under 1 MiB).
constexpr uint64_t kMaxDirectory = 64ull << 20;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

struct Directory {
  uint64_t entries = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The end-of-central-directory record nearest the end of the file, and its ZIP64
// form when the record says the values did not fit; nullopt for anything libzip
// would read otherwise or refuse.
std::optional<Directory> readEnd(int fd, uint64_t fileSize) {
  if (fileSize < kEndSize) return std::nullopt;
  const uint64_t tail = std::min<uint64_t>(fileSize, kEndSize + kMaxComment);
  std::vector<unsigned char> buf(tail);
  if (!PreadFull(fd, buf.data(), buf.size(), fileSize - tail)) return std::nullopt;
  // libzip weighs every record it finds there against the others: only a single one is
  // read here.
  std::optional<size_t> found;
  for (size_t at = 0; at + kEndSize <= buf.size(); ++at) {
    if (le32(buf.data() + at) != kEndSignature) continue;
    if (found) return std::nullopt;
    found = at;
  }
  if (!found) return std::nullopt;
  const size_t at = *found;
  const unsigned char* p = buf.data() + at;
  if (at + kEndSize + le16(p + 20) != buf.size()) return std::nullopt;  // its comment must end the file
  const uint64_t endAt = fileSize - tail + at;
  // One disk only.
  if (le16(p + 4) != 0 || le16(p + 6) != 0 || le16(p + 8) != le16(p + 10)) return std::nullopt;
  Directory d{le16(p + 10), le32(p + 16), le32(p + 12)};
  const bool wide = d.entries == 0xffff || d.offset == 0xffffffff || d.size == 0xffffffff;
  unsigned char loc[kEnd64LocatorSize];
  const bool located = endAt >= kEnd64LocatorSize && PreadFull(fd, loc, sizeof loc, endAt - kEnd64LocatorSize) &&
                       le32(loc) == kEnd64LocatorSignature;
  // libzip reads a ZIP64 record wherever one is located, and then only that record.
  if (wide != located) return std::nullopt;
  if (!wide) {  // the directory ends before this record
    if (d.offset > endAt || d.size > endAt - d.offset) return std::nullopt;
    return d;
  }
  unsigned char end64[kEnd64Size];
  const uint64_t locatorAt = endAt - kEnd64LocatorSize;
  const uint64_t end64At = le64(loc + 8);
  if (le32(loc + 4) != 0 || end64At > locatorAt || locatorAt - end64At < kEnd64Size ||
      !PreadFull(fd, end64, sizeof end64, end64At) || le32(end64) != kEnd64Signature) {
    return std::nullopt;
  }
  if (le32(end64 + 16) != 0 || le32(end64 + 20) != 0 || le64(end64 + 24) != le64(end64 + 32)) return std::nullopt;
  Directory d64{le64(end64 + 32), le64(end64 + 48), le64(end64 + 40)};
  if (d64.offset > end64At || d64.size > end64At - d64.offset) return std::nullopt;
  return d64;
}

}  // namespace

bool PreadFull(int fd, unsigned char* out, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = 0;
      return false;
    }
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

std::optional<ArchiveDirectory> ReadArchiveDirectory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  auto dir = readEnd(fd, fileSize);
  if (!dir || dir->size > kMaxDirectory || dir->offset > fileSize || dir->size > fileSize - dir->offset ||
      dir->entries > dir->size / kCentralSize) {
    return std::nullopt;
  }
  std::vector<unsigned char> cd(static_cast<size_t>(dir->size));
  if (!PreadFull(fd, cd.data(), cd.size(), dir->offset)) return std::nullopt;

  ArchiveDirectory out;
  out.layouts.reserve(static_cast<size_t>(dir->entries));
  out.entries.reserve(static_cast<size_t>(dir->entries));
  size_t at = 0;
  for (uint64_t i = 0; i < dir->entries; ++i) {
    if (cd.size() - at < kCentralSize) return std::nullopt;
    const unsigned char* p = cd.data() + at;
    if (le32(p) != kCentralSignature) return std::nullopt;
    const size_t nameLen = le16(p + 28), extraLen = le16(p + 30), commentLen = le16(p + 32);
    if (cd.size() - at - kCentralSize < nameLen + extraLen + commentLen) return std::nullopt;
    if (le16(p + 34) != 0) return std::nullopt;  // on another disk
    // Marked UTF-8, the name and comment must be (libzip refuses them otherwise): only
    // plain ASCII is taken here.
    auto ascii = [](const unsigned char* from, size_t n) {
      return std::all_of(from, from + n, [](unsigned char ch) { return ch < 0x80; });
    };
    if ((le16(p + 8) & 0x0800) != 0 &&
        (!ascii(p + kCentralSize, nameLen) || !ascii(p + kCentralSize + nameLen + extraLen, commentLen))) {
      return std::nullopt;
    }
    EntryLayout e{le32(p + 42), le32(p + 20)};
    CentralEntry c;
    c.versionMadeBy = le16(p + 4);
    c.method = le16(p + 10);
    c.crc = le32(p + 16);
    c.size = le32(p + 24);
    c.externalAttributes = le32(p + 38);
    const bool sizeWide = c.size == 0xffffffff;
    const bool compWide = e.compSize == 0xffffffff;
    const bool offsetWide = e.headerOffset == 0xffffffff;
    bool wideFound = false, aesFound = false;
    const unsigned char* x = p + kCentralSize + nameLen;
    const unsigned char* xEnd = x + extraLen;
    while (xEnd - x >= 4) {
      const uint16_t id = le16(x), len = le16(x + 2);
      if (xEnd - x - 4 < len) return std::nullopt;
      const unsigned char* v = x + 4;
      if (id == 0x0001 && !wideFound && (sizeWide || compWide || offsetWide)) {
        // ZIP64: the wide values, in this order, only those that did not fit, and
        // nothing else.
        if (len != 8 * (sizeWide + compWide + offsetWide)) return std::nullopt;
        auto next = [&](uint64_t& field) {
          field = le64(v);
          v += 8;
        };
        if (sizeWide) next(c.size);
        if (compWide) next(e.compSize);
        if (offsetWide) next(e.headerOffset);
        wideFound = true;
      } else if (id == 0x7075) {
        return std::nullopt;  // a Unicode path: libzip may take the name from it
      } else if (id == 0x9901 && c.method == 99 && !aesFound) {
        // Vendor version 1 or 2, vendor "AE", strength, real method.
        const uint16_t version = len == 7 ? le16(v) : 0;
        if ((version != 1 && version != 2) || v[2] != 'A' || v[3] != 'E' || v[4] < 1 || v[4] > 3) {
          return std::nullopt;
        }
        c.aesStrength = v[4];
        c.aesMethod = le16(v + 5);
        aesFound = true;
      }
      x += 4 + len;
    }
    if (x != xEnd) return std::nullopt;  // bytes left over
    if ((sizeWide || compWide || offsetWide) && !wideFound) return std::nullopt;
    if (c.method == 99 && !aesFound) return std::nullopt;
    if (e.headerOffset > fileSize) return std::nullopt;
    const char* name = reinterpret_cast<const char*>(p + kCentralSize);
    c.nameOffset = out.names.size();
    c.nameLength = static_cast<uint32_t>(std::find(name, name + nameLen, '\0') - name);
    out.names.append(name, c.nameLength);
    out.layouts.push_back(e);
    out.entries.push_back(c);
    at += kCentralSize + nameLen + extraLen + commentLen;
  }
  if (at != cd.size()) return std::nullopt;
  return out;
}

std::pair<uint64_t, uint64_t> PrivateSpan(const std::vector<EntryLayout>& all, size_t self, uint64_t from, uint64_t to,
                                          uint64_t align) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  auto add = [](uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; };
  if (align == 0 || from > kMax - align) return {0, 0};
  uint64_t lo = from + (align - from % align) % align;
  uint64_t hi = to - to % align;
  // Each entry that overlaps shrinks the span (which leaves the ones before clear).
  for (size_t i = 0; i < all.size() && lo < hi; ++i) {
    if (i == self) continue;
    const EntryLayout& e = all[i];
    const uint64_t reach = add(add(e.headerOffset, kLocalSize + kMaxLocalFields + kMaxDescriptor), e.compSize);
    if (e.headerOffset >= hi || reach <= lo) continue;
    if (e.headerOffset >= lo) {
      hi = e.headerOffset - e.headerOffset % align;
    } else if (reach > kMax - align) {
      return {0, 0};
    } else {
      lo = reach + (align - reach % align) % align;
    }
  }
  return lo < hi ? std::pair{lo, hi} : std::pair<uint64_t, uint64_t>{0, 0};
}

std::optional<uint64_t> EntryDataOffset(int fd, uint64_t fileSize, const EntryLayout& entry, std::string_view name) {
  unsigned char h[kLocalSize];
  if (!PreadFull(fd, h, sizeof h, entry.headerOffset) || le32(h) != kLocalSignature) return std::nullopt;
  const size_t nameLen = le16(h + 26), extraLen = le16(h + 28);
  if (nameLen != name.size()) return std::nullopt;
  std::string stored(nameLen, '\0');
  if (!PreadFull(fd, reinterpret_cast<unsigned char*>(stored.data()), nameLen, entry.headerOffset + kLocalSize) ||
      stored != name) {
    return std::nullopt;
  }
  const uint64_t data = entry.headerOffset + kLocalSize + nameLen + extraLen;
  if (data > fileSize || entry.compSize > fileSize - data) return std::nullopt;
  return data;
}

}  // namespace vexlo::release

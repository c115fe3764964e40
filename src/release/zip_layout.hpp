// Where the entries of a ZIP archive keep their stored bytes, read from the archive's
// own directory, so that encrypted entries can be read raw in large blocks with
// pread (from any thread) instead of through libzip's stream layers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo::release {

struct EntryLayout {
  uint64_t headerOffset = 0;  // the entry's local header
  uint64_t compSize = 0;      // stored bytes, as the central directory records them
};

// The rest of what the central directory says of an entry.
struct CentralEntry {
  uint64_t size = 0;      // once extracted
  size_t nameOffset = 0;  // in ArchiveDirectory::names: the name as stored, up to a NUL
  uint32_t nameLength = 0;
  uint32_t crc = 0;
  uint32_t externalAttributes = 0;
  uint16_t versionMadeBy = 0;  // the host system in the high byte
  uint16_t method = 0;
  // From a WinZip AES extra field, for method 99: key strength 1-3 and the real method.
  uint8_t aesStrength = 0;
  uint16_t aesMethod = 0;
};

struct ArchiveDirectory {
  std::vector<EntryLayout> layouts;
  std::vector<CentralEntry> entries;  // the same entries, in the same order
  std::string names;
};

// The entries of the archive open on fd, in central directory order (the order of
// libzip's indexes). nullopt when the directory cannot be read, looks inconsistent, or
// holds anything this reading does not follow the way libzip does (several disks, a
// Unicode path field, a malformed extra field or AES field, bytes left over): callers
// then read the archive through libzip, which judges it.
std::optional<ArchiveDirectory> ReadArchiveDirectory(int fd);

// Offset of the entry's stored bytes: after its local header, whose name must be
// `name` and which must leave room for compSize bytes before the end of the file
// (of fileSize bytes). nullopt when the local header does not match.
std::optional<uint64_t> EntryDataOffset(int fd, uint64_t fileSize, const EntryLayout& entry, std::string_view name);

// The part of [from, to), aligned inward to `align`, that no entry of `all` other than
// entry `self` can reach: the span shrinks past every other entry's local header, name,
// extra field, stored bytes and data descriptor that may fall inside it (first >= second
// when nothing is left). The lengths of names and extra fields are not in the layout, so
// the widest the format allows is assumed.
std::pair<uint64_t, uint64_t> PrivateSpan(const std::vector<EntryLayout>& all, size_t self, uint64_t from, uint64_t to,
                                          uint64_t align);

// Reads exactly out.size() bytes at offset; false on a short read or an error (errno set).
bool PreadFull(int fd, unsigned char* out, size_t size, uint64_t offset);

}  // namespace vexlo::release

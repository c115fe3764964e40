// Where the entries of a ZIP archive keep their stored bytes, read from the archive's
// own directory, so that encrypted entries can be read raw in large blocks with
// pread (from any thread) instead of through libzip's stream layers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vexlo::release {

struct EntryLayout {
  uint64_t headerOffset = 0;  // the entry's local header
  uint64_t compSize = 0;      // stored bytes, as the central directory records them
};

// The entries of the archive open on fd, in central directory order (the order of
// libzip's indexes). Empty when the directory cannot be read or looks inconsistent:
// callers then read entries through libzip.
std::vector<EntryLayout> ReadEntryLayouts(int fd);

// Offset of the entry's stored bytes: after its local header, whose name must be
// `name` and which must leave room for compSize bytes before the end of the file
// (of fileSize bytes). nullopt when the local header does not match.
std::optional<uint64_t> EntryDataOffset(int fd, uint64_t fileSize, const EntryLayout& entry, std::string_view name);

// Reads exactly out.size() bytes at offset; false on a short read or an error (errno set).
bool PreadFull(int fd, unsigned char* out, size_t size, uint64_t offset);

}  // namespace vexlo::release

// Unpacking a release package: every entry of a ZIP archive below one folder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.hpp"

namespace vexlo::release {

// Extracts every entry of the archive at archivePath below destDir, in the order of
// the central directory. Stored and Deflate entries, ZIP64; encrypted entries open
// with `password` (WinZip AES at the key strength the entry states, or traditional
// PKWARE), unencrypted ones without it. Entries keep the permission bits their host
// system recorded (less the umask); symbolic-link entries become regular files that
// hold the link text. Nothing is created outside destDir and no symbolic link found
// below it is followed; an entry whose cleaned name leaves destDir is refused. An
// entry that decodes to more than the size its header declares fails once it gets
// there ("entry larger than its declared size of N bytes"); nothing beyond that size
// is written.
//
// Errors: "error opening zip file: <why>", "error creating parent directory: <why>",
// "error creating directory from zip: <why>", "error creating file from zip: <why>",
// "error opening file inside zip: <why>", "error copying file from zip: <why>", and
// `illegal file path in zip: "<name>"` (a long name cut to a readable length).
// Entries written before a failure stay.
[[nodiscard]] Status ExtractArchive(const std::string& archivePath, const std::string& destDir,
                                    const std::string& password);

// As ExtractArchive, from a downloaded package open for reading and writing on
// packageFd (packagePath names it in errors), which is used up on the way: the stored
// bytes of large encrypted entries are given back to the file system once read (holes
// are punched in the file), so that they are neither held in memory nor written out
// while the extracted copy is. The package is of no use afterwards.
[[nodiscard]] Status ExtractConsumingPackage(int packageFd, const std::string& packagePath, const std::string& destDir,
                                             const std::string& password);

// The sum of the entries' uncompressed sizes, as the archive declares them.
[[nodiscard]] Result<uint64_t> ExtractedSize(const std::string& archivePath);

}  // namespace vexlo::release

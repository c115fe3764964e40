// Benchmark driver: downloads, verifies and extracts one release package with
// DownloadRelease, the way install does.
//
//   download_bench <package-version> <sha256> <temporary-folder>
//
// The bucket comes from VX_RELEASE_BASE_URL (http:// to a loopback host is allowed),
// the package password from VX_ZIP_PASSWORD. Progress goes to standard output.
#include <cstdio>

#include "platform/io.hpp"
#include "release/download.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <package-version> <sha256> <temporary-folder>\n", argv[0]);
    return 2;
  }
  vexlo::Io io = vexlo::SystemIo();
  vexlo::VersionInfo info;
  info.PackageVersion = argv[1];
  info.Hash = argv[2];
  auto st = vexlo::release::DownloadRelease(io, info, argv[3]);
  io.term.Flush();
  if (!st) {
    std::fprintf(stderr, "download_bench: %s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}

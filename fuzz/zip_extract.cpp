// The archive extractor over any bytes taken as a release package. Besides memory
// errors (the sanitizers), it checks that nothing is created outside the destination
// and that no file grows past the size its entry declares. Seeds: archives of the
// release fixture made by zip and 7z (run.sh).
#include "release/zip_extract.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "check.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace {

// The password the seed archives are made with (run.sh).
constexpr const char* kPassword = "fuzz-Package-Password";

std::string g_base;  // holds only the archive and the destination between runs

// The largest declared size of the entries that land on each path.
std::map<std::string, zip_uint64_t> declaredSizes(const std::string& archive) {
  std::map<std::string, zip_uint64_t> sizes;
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!za) return sizes;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) == 0 && st.name) {
      std::string rel = vexlo::CleanPath(st.name);
      while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
      sizes[rel] = std::max(sizes[rel], st.size);
    }
  }
  zip_discard(za);
  return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/vexlo-fuzz-zip-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  g_base = tmpl;
  // Entries that inflate a lot fail as on a small disk instead of filling one.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{16 << 20, 16 << 20};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_base, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = g_base + "/package.zip";
  const std::string dest = g_base + "/out";
  if (!vexlo::WriteFile(archive, std::string_view(reinterpret_cast<const char*>(data), size), 0600)) return 0;
  fs::create_directory(dest);

  auto st = vexlo::release::ExtractArchive(archive, dest, kPassword);
  if (!st) FUZZ_CHECK(st.error().message.size() < kMaxErrorLength);

  // Nothing beside the archive and the destination.
  for (const auto& e : fs::directory_iterator(g_base)) {
    const std::string name = e.path().filename().string();
    FUZZ_CHECK(name == "package.zip" || name == "out");
  }
  // No file larger than its entry declares.
  const auto declared = declaredSizes(archive);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    const std::string rel = fs::relative(it->path(), dest).string();
    auto found = declared.find(rel);
    FUZZ_CHECK(found != declared.end());
    FUZZ_CHECK(it->file_size(ignored) <= found->second);
  }
  // Folders an entry made unreadable must not keep the next run from starting clean.
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(dest, ec);
  return 0;
}

// Secrets must not outlive their use in memory the tool gives back: this program
// replaces the global operator new and delete so that, while a watch is on, every
// block handed back is copied before it is freed; the tests then look for the secrets
// in those copies. (A program of its own, so no other test runs with the replacement.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "release/download.hpp"
#include "support/fakes.hpp"
#include "support/test_packages.hpp"
#include "workspace/environment_file.hpp"

namespace {

// One copy of a freed block, allocated with malloc. size is the block's usable size, which can be
// larger than the size that was requested.
struct Copy {
  char* data;
  size_t size;
};

std::atomic<bool> g_watching{false};
// This flag stops record from recording again on the same thread while a copy is still being made.
thread_local bool t_recording = false;
// Kept with malloc, outside the replaced operators.
Copy* g_copies = nullptr;
size_t g_count = 0;
size_t g_capacity = 0;

void record(void* block) {
  // Null pointers, frees made while no watch is on and nested calls are all ignored.
  if (block == nullptr || !g_watching.load() || t_recording) return;
  t_recording = true;
  const size_t size = ::malloc_usable_size(block);
  char* data = static_cast<char*>(std::malloc(size));
  if (data != nullptr) {
    std::memcpy(data, block, size);
    if (g_count == g_capacity) {
      // The copy list starts at 1024 entries and doubles each time it fills: 1024, 2048, 4096 and
      // so on.
      g_capacity = g_capacity ? 2 * g_capacity : 1024;
      g_copies = static_cast<Copy*>(std::realloc(g_copies, g_capacity * sizeof(Copy)));
    }
    g_copies[g_count++] = {data, size};
  }
  t_recording = false;
}

// The copies are freed but the array is kept. Its capacity is reused by the next watch.
void forgetCopies() {
  for (size_t i = 0; i < g_count; ++i) std::free(g_copies[i].data);
  g_count = 0;
}

}  // namespace

void* operator new(size_t size) {
  // A request for zero bytes becomes a request for one, so a successful call never returns null. A
  // failed malloc throws, as the standard form requires.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
// The no-throw forms too (std::stable_sort takes its buffer through them): every block
// the replaced delete frees must come from malloc.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
// The no-throw forms return null on failure instead of throwing.
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept {
  // The copy is taken before free, so it shows the bytes exactly as the code left them when it
  // gave the block back.
  record(p);
  std::free(p);
}
// Every other delete form forwards here, so each freed block passes through record exactly once.
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace vexlo {
namespace {

using release::testing::EnvGuard;
using release::testing::Sh;
using vexlo::testing::FakeIo;
using vexlo::testing::GetFile;
using vexlo::testing::PutFile;
using vexlo::testing::ScratchDir;

// Copies of the blocks freed while `body` runs.
class FreedMemory {
 public:
  // Only blocks freed while body runs are copied. Anything freed after the constructor returns is
  // not seen.
  explicit FreedMemory(const std::function<void()>& body) {
    forgetCopies();
    g_watching = true;
    body();
    g_watching = false;
  }
  ~FreedMemory() { forgetCopies(); }

  size_t Blocks() const { return g_count; }

  // How many freed blocks hold `secret`.
  size_t Holding(const std::string& secret) const {
    size_t n = 0;
    for (size_t i = 0; i < g_count; ++i) {
      // The search covers the whole copied block, including bytes past the object's own length.
      if (::memmem(g_copies[i].data, g_copies[i].size, secret.data(), secret.size()) != nullptr) ++n;
    }
    return n;
  }
};

// This test checks that the watch itself works. The marker is long enough to live on the heap
// rather than inside the string object.
TEST(FreedSecretsTest, TheWatchSeesAFreedString) {
  const std::string marker = "a marker long enough for the heap, 7f3a";
  FreedMemory freed([&] {
    auto* copy = new std::string(marker);
    EXPECT_EQ(copy->size(), marker.size());
    delete copy;
  });
  EXPECT_GT(freed.Blocks(), 0u);
  // Exactly one block holds the marker: the string's character buffer. The string object is freed
  // too, but it holds only pointers and sizes.
  EXPECT_EQ(freed.Holding(marker), 1u);
}

TEST(FreedSecretsTest, GeneratedSecretsAreWipedBeforeTheirMemoryIsFreed) {
  ScratchDir scratch;
  const std::string tmp = scratch / "tmp";
  const std::string install = scratch / "install";
  std::filesystem::copy(testing::FixturePath("release"), tmp, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(install + "/config/keycloak");
  // Every option is turned on, so each key listed below is written to .env.
  const ComposeConfig all{.Ssl = true, .LetsEncrypt = true, .Minio = true, .Postgres = true, .Metrics = true};

  Status st = Ok();
  FreedMemory freed([&] { st = workspace::CreateEnvironment(install, tmp, "vx.example.org", "ops@example.org", all); });
  ASSERT_TRUE(st) << st.error().message;

  const std::string env = GetFile(install + "/.env");
  std::vector<std::string> secrets;
  for (const char* key :
       {"KEYCLOAK_PASSWORD", "ADMIN_CLI_CLIENT_SECRET", "DASHBOARD_CLIENT_SECRET", "DASHBOARD_SESSION_SECRET",
        "RABBITMQ_ERLANG_COOKIE", "POSTGRES_PASSWORD", "RABBITMQ_PASSWORD", "MINIO_SECRET_KEY", "GRAFANA_PASSWORD"}) {
    // Starting the pattern with a newline means the key must begin a line, so a longer key that
    // merely ends the same way does not match.
    const std::string prefix = std::string("\n") + key + "=";
    auto at = env.find(prefix);
    ASSERT_NE(at, std::string::npos) << key;
    at += prefix.size();
    // The value runs up to the next newline. If there is none, it runs to the end of the file.
    secrets.push_back(env.substr(at, env.find('\n', at) - at));
    // An empty value would match every block, so each value must be at least 16 characters for a
    // count of zero to mean anything.
    ASSERT_GE(secrets.back().size(), 16u) << key;
  }
  EXPECT_GT(freed.Blocks(), 0u);
  for (const auto& secret : secrets) EXPECT_EQ(freed.Holding(secret), 0u) << secret;
}

TEST(FreedSecretsTest, ThePackagePasswordIsWipedBeforeItsMemoryIsFreed) {
  const std::string password = "package-Password-30-characters";
  ScratchDir scratch;
  PutFile(scratch / "src/compose/base_compose.yaml", "services: {}\n");
  Sh("cd '" + scratch / "src" + "' && 7z a -tzip -mem=AES256 -p'" + password + "' ../pkg.zip . >/dev/null");
  const std::string package = GetFile(scratch / "pkg.zip");
  // sha256sum prints the digest as its first 64 hex characters. The download checks the package
  // against this digest.
  const std::string digest = Sh("sha256sum '" + scratch / "pkg.zip" + "'").substr(0, 64);
  EnvGuard base{"VX_RELEASE_BASE_URL", std::string("https://bucket.test")};
  EnvGuard zipPassword{"VX_ZIP_PASSWORD", password};
  FakeIo fake;
  vexlo::testing::FakeHttpClient::Canned served;
  served.body = package;
  served.contentLength = std::to_string(package.size());
  // The fake answers only this URL, which is built from VX_RELEASE_BASE_URL and the release
  // version. Any other URL gets a 404.
  fake.http.responses["https://bucket.test/SelfHosted/vx-self-hosted/vx-self-hosted_1.0.0.zip"] = served;
  const VersionInfo info{"1.0.0", "1.0.0", "1.0.0", "1.0.0", "", digest};
  const std::string tmp = scratch / "vx_tmp1";
  std::filesystem::create_directories(tmp);

  Status st = Ok();
  FreedMemory freed([&] { st = release::DownloadRelease(fake.io(), info, tmp); });
  ASSERT_TRUE(st) << st.error().message;

  // The extracted file matches the source, which shows the package was opened with the password
  // from VX_ZIP_PASSWORD.
  EXPECT_EQ(GetFile(tmp + "/compose/base_compose.yaml"), "services: {}\n");
  EXPECT_GT(freed.Blocks(), 0u);
  EXPECT_EQ(freed.Holding(password), 0u);
}

}  // namespace
}  // namespace vexlo

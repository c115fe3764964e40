/*
 * Runs DownloadRelease and DownloadLatestRelease end to end against a fake HTTP client and fake
 * terminal, and runs the ProgressReader and PackageWriter they use on their own. The DownloadTest
 * fixture sets the release base URL and zip password through environment variables, creates a
 * scratch temporary folder and serves a real AES zip built once with 7z. Success cases vary the
 * piece size and the hash's letter case. Failure cases each set up one fault and check the exact
 * message and what is left at the package path. Further tests use a file size limit and SIGINT on
 * the writer's worker, and check progress output off a terminal.
 */
#include "release/download.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/interrupt.hpp"
#include "platform/strings.hpp"
#include "platform/unique_fd.hpp"
#include "support/fakes.hpp"
#include "support/test_packages.hpp"

namespace vexlo::release {
namespace {

using namespace vexlo::release::testing;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using vexlo::testing::FakeHttpClient;
using vexlo::testing::FakeIo;

constexpr const char* kBase = "https://bucket.test";
// The package address is the base, then
// /SelfHosted/vx-self-hosted/vx-self-hosted_<PackageVersion>.zip. The fake answers only at keys it
// was given, so this string must match the address the code builds from kBase exactly.
constexpr const char* kPackageUrl = "https://bucket.test/SelfHosted/vx-self-hosted/vx-self-hosted_1.2.3.zip";
constexpr const char* kIndexUrl = "https://bucket.test/SelfHosted/vx-self-hosted/RELEASES";
// This is passed both to 7z and to VX_ZIP_PASSWORD, so extraction succeeds only if DownloadRelease
// reads the same value. The success test also checks that it never reaches the terminal output.
constexpr const char* kPassword = "Zq8#test-package-password;x%s";

// Quotes a value for the Sh command lines; it holds only for values without a single quote.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// Counts the occurrences of part in text. The search resumes one past each hit, so overlapping
// hits count: count("aaa", "aa") is 2.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A small real package (WinZip AES, as released) served by the fake bucket.
class DownloadTest : public ::testing::Test {
 public:
  // Sets the base URL read by the code under test, so every address it builds starts with kBase.
  EnvGuard baseUrl{"VX_RELEASE_BASE_URL", std::string(kBase)};
  EnvGuard zipPassword{"VX_ZIP_PASSWORD", std::string(kPassword)};
  ScratchDir scratch;
  // SetUp creates this folder. packagePath is where DownloadRelease is expected to save the zip,
  // named after the package version.
  std::string tmpDir = scratch.path() + "/vx_tmp123";
  std::string packagePath = tmpDir + "/vx-self-hosted_1.2.3.zip";
  std::string package = Package().bytes;
  // The hash is the package's real digest, so verification passes unless a case changes it.
  // DownloadLatestTest compares its result with this whole record, so the last entry of
  // kTwoReleases carries these same values.
  VersionInfo info = {"1.2.3", "1.0.0", "2.0.0", "1.1.0", "notes", Package().sha256};
  FakeIo fake;

  struct Built {
    std::string bytes;
    std::string sha256;
  };
  // Built once with the real tool; the digest comes from sha256sum.
  static const Built& Package() {
    // A function-local static is initialised once per process, so the 7z and sha256sum commands
    // run once and every test shares the same bytes and digest.
    static const Built built = [] {
      ScratchDir dir;
      const std::string src = dir.path() + "/src";
      // The success test regenerates these contents with the same calls to compare the extracted
      // files, so TextBytes and RandomBytes must give the same bytes for the same arguments.
      PutFile(src + "/compose/base_compose.yaml", TextBytes(4000));
      PutFile(src + "/images/vx-self-hosted_2.0.0.tar", RandomBytes(100000, 11));
      // -mem=AES256 encrypts the entries with kPassword. Archiving "." from inside src stores the
      // paths relative to src, which is why they appear directly under tmpDir after extraction.
      Sh("cd " + quote(src) + " && 7z a -tzip -mem=AES256 -p" + quote(kPassword) + " ../pkg.zip . >/dev/null");
      // sha256sum prints the hex digest first, so the first 64 characters are the digest in lower
      // case.
      return Built{GetFile(dir.path() + "/pkg.zip"), Sh("sha256sum " + quote(dir.path() + "/pkg.zip")).substr(0, 64)};
    }();
    return built;
  }

  void SetUp() override {
    // DownloadRelease rejects a missing temporary folder, so it must exist before each test.
    std::filesystem::create_directories(tmpDir);
    // A default Canned has an empty body, so Serve fills in the package and its length whenever
    // the code is 200.
    Serve(FakeHttpClient::Canned{});
  }

  // Serves the package at its address, with `c` giving status and headers.
  void Serve(FakeHttpClient::Canned c) {
    // The length is filled only when the case gave none, the code is 200 and the body is still
    // empty. This check must run before the next line fills the body. noContentLength writes its
    // response directly to avoid this default.
    if (!c.contentLength && c.code == 200 && c.body.empty()) c.contentLength = std::to_string(package.size());
    if (c.body.empty() && c.code == 200) c.body = package;
    // Replaces any earlier response at the package address, so a case's Serve overrides the one
    // from SetUp.
    fake.http.responses[kPackageUrl] = c;
  }
};

struct SuccessCase {
  const char* name;
  bool upperCaseHash;
  size_t chunkSize;  // 0: the whole body in one piece
};

class DownloadSuccessTest : public DownloadTest, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(DownloadSuccessTest, DownloadsVerifiesAndExtracts) {
  const auto& c = GetParam();
  // An upper-case digest must still match, so the comparison ignores letter case.
  if (c.upperCaseHash) std::transform(info.Hash.begin(), info.Hash.end(), info.Hash.begin(), ::toupper);
  FakeHttpClient::Canned canned;
  canned.chunkSize = c.chunkSize;
  Serve(canned);

  auto st = DownloadRelease(fake.io(), info, tmpDir);

  ASSERT_TRUE(st) << st.error().message;
  EXPECT_THAT(fake.http.requested, ElementsAre(kPackageUrl));
  const std::string& out = fake.term.output;
  // Everything before the first carriage return is the heading line.
  EXPECT_EQ(out.substr(0, out.find('\r')), "Downloading release 1.2.3\n");
  // One progress text per piece of at most 32 KiB (each moves it on by more than 0.01%);
  // the end of the body repeats the last text, which is not printed again.
  size_t piece = c.chunkSize ? c.chunkSize : 32 * 1024;
  // Rounds up: with pieces of 1000 bytes, a body of 100500 bytes gives (100500 + 999) / 1000 = 101
  // texts.
  EXPECT_EQ(count(out, "\rDownloading: "), (package.size() + piece - 1) / piece);
  char first[64];
  // The text after the first piece, with two decimals. For example, 1000 of 100000 bytes gives
  // "\rDownloading: 1.00%\r".
  std::snprintf(first, sizeof first, "\rDownloading: %.2f%%\r", 100.0 * static_cast<double>(piece) / package.size());
  EXPECT_THAT(out, HasSubstr(first));
  EXPECT_THAT(out, EndsWith("\rDownloading: 100.00%\nDownloaded release to " + packagePath +
                            "\nExtracting release to " + tmpDir + "\nExtracted release to " + tmpDir + "\n"));
  EXPECT_THAT(out, Not(HasSubstr(kPassword)));
  // EXPECT_TRUE on == reports only the outcome, without printing more than 100000 binary bytes on
  // failure.
  EXPECT_TRUE(GetFile(packagePath) == package);
  EXPECT_EQ(GetFile(tmpDir + "/compose/base_compose.yaml"), TextBytes(4000));
  EXPECT_TRUE(GetFile(tmpDir + "/images/vx-self-hosted_2.0.0.tar") == RandomBytes(100000, 11));
}

// The last argument names each instance after param.name, so the names must be unique and valid
// gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Download, DownloadSuccessTest,
                         ::testing::Values(SuccessCase{"lowerCaseHashSmallChunks", false, 1000},
                                           SuccessCase{"upperCaseHash", true, 16 * 1024},
                                           SuccessCase{"oneLargeChunk", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Absent: nothing at packagePath. Present: the full package is kept, because a hash check fails
// only after the download. Untouched: a file found at packagePath beforehand stays as it was.
enum class PackageFile { Absent, Present, Untouched };

struct FailureCase {
  const char* name;
  // Runs on the fixture after SetUp and before DownloadRelease.
  std::function<void(DownloadTest&)> prepare;
  std::string error;  // TMP, PKG and HASH stand for the temporary folder, package path and digest
  PackageFile file;
};

class DownloadFailureTest : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, FailsWithItsMessage) {
  const auto& c = GetParam();
  c.prepare(*this);

  auto st = DownloadRelease(fake.io(), info, tmpDir);

  ASSERT_FALSE(st);
  std::string want = c.error;
  for (auto [key, value] : {std::pair{std::string("TMP"), tmpDir}, std::pair{std::string("PKG"), packagePath},
                            std::pair{std::string("HASH"), Package().sha256}}) {
    // The search restarts at the front after each replacement, so a value must not contain its own
    // key.
    for (size_t at; (at = want.find(key)) != std::string::npos;) want.replace(at, key.size(), value);
  }
  EXPECT_EQ(st.error().message, want);
  switch (c.file) {
    case PackageFile::Absent:
      EXPECT_FALSE(Exists(packagePath));
      break;
    case PackageFile::Present:
      EXPECT_TRUE(GetFile(packagePath) == package);
      break;
    case PackageFile::Untouched:
      EXPECT_EQ(GetFile(packagePath), "from an earlier attempt");
      break;
  }
  // Every failure case expects extraction never to start.
  EXPECT_FALSE(Exists(tmpDir + "/compose")) << "nothing is extracted after a failure";
}

// Used both by a failure case and by DownloadLatestTest for a package that cannot be fetched.
FakeHttpClient::Canned status404() {
  FakeHttpClient::Canned c;
  c.code = 404;
  c.status = "404 Not Found";
  c.body = "no such key";
  return c;
}

// The version and folder are checked before any request, so those cases leave no file. Long texts
// are cut to 200 characters plus "... (N bytes)". For longPackageVersion, "1/" plus 2^20 twos is
// 1048578 bytes, and the quote keeps "1/" and 198 twos.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"missingTemporaryDirectory",
                    [](DownloadTest& t) {
                      std::filesystem::remove_all(t.tmpDir);
                      // With no response served, the missing folder must be reported before any
                      // download is tried.
                      t.fake.http.responses.clear();
                    },
                    "temporary directory does not exist: TMP", PackageFile::Absent},
        FailureCase{"packageVersionWithSlash", [](DownloadTest& t) { t.info.PackageVersion = "1.2.3/../../x"; },
                    "invalid package version \"1.2.3/../../x\"", PackageFile::Absent},
        FailureCase{"packageVersionWithControls", [](DownloadTest& t) { t.info.PackageVersion = "1.2.3\x1b[2J"; },
                    "invalid package version \"1.2.3\\x1b[2J\"", PackageFile::Absent},
        FailureCase{"hashWithControls", [](DownloadTest& t) { t.info.Hash = "\x1b]0;x\x07"; },
                    "hash mismatch: HASH != \\x1b]0;x\\x07", PackageFile::Present},
        FailureCase{"requestFails",
                    [](DownloadTest& t) {
                      FakeHttpClient::Canned c;
                      // A transport error makes the request itself fail, and the message is
                      // wrapped with "error initiating download".
                      c.transportError = "Get \"x\": connection refused";
                      t.Serve(c);
                    },
                    "error initiating download: Get \"x\": connection refused", PackageFile::Absent},
        FailureCase{"status404", [](DownloadTest& t) { t.Serve(status404()); }, "unexpected status code: 404",
                    PackageFile::Absent},
        FailureCase{"packageFileExists", [](DownloadTest& t) { PutFile(t.packagePath, "from an earlier attempt"); },
                    "temporary file already exists: PKG", PackageFile::Untouched},
        FailureCase{"noContentLength",
                    [](DownloadTest& t) {
                      FakeHttpClient::Canned c;
                      // The response is written straight into the map because Serve would
                      // otherwise supply a Content-Length.
                      c.contentLength = std::nullopt;
                      c.body = t.package;
                      t.fake.http.responses[kPackageUrl] = c;
                    },
                    "error getting content length: no Content-Length header", PackageFile::Absent},
        FailureCase{"contentLengthNotANumber",
                    [](DownloadTest& t) {
                      FakeHttpClient::Canned c;
                      // A value that is not all digits is rejected and quoted as given.
                      c.contentLength = "12ab";
                      t.Serve(c);
                    },
                    "error getting content length: invalid Content-Length \"12ab\"", PackageFile::Absent},
        FailureCase{"temporaryDirectoryIsAFile",
                    [](DownloadTest& t) {
                      std::filesystem::remove_all(t.tmpDir);
                      // The folder-exists check passes for a file, so the failure only comes when
                      // the package file is opened beneath it.
                      PutFile(t.tmpDir, "a file");
                    },
                    "error creating temporary file: open PKG: not a directory", PackageFile::Absent},
        FailureCase{"transferCutOff",
                    [](DownloadTest& t) {
                      FakeHttpClient::Canned c;
                      // Half the body arrives in 4096-byte pieces, then the transport error. The
                      // partial file must be removed.
                      c.body = t.package.substr(0, t.package.size() / 2);
                      c.contentLength = std::to_string(t.package.size());
                      c.chunkSize = 4096;
                      c.errorAfterBody = "Get \"x\": transfer closed with 1234 bytes remaining to read";
                      t.Serve(c);
                    },
                    "error downloading file: Get \"x\": transfer closed with 1234 bytes remaining to read",
                    PackageFile::Absent},
        FailureCase{"bodyShorterThanContentLength",
                    [](DownloadTest& t) {
                      FakeHttpClient::Canned c;
                      // One byte more is announced than is sent, so the body ends early and is
                      // reported as "unexpected EOF".
                      c.contentLength = std::to_string(t.package.size() + 1);
                      t.Serve(c);
                    },
                    "error downloading file: unexpected EOF", PackageFile::Absent},
        FailureCase{"hashMismatch", [](DownloadTest& t) { t.info.Hash = std::string(64, '0'); },
                    "hash mismatch: HASH != " + std::string(64, '0'), PackageFile::Present},
        // Texts from the index or the response are quoted only up to a readable length.
        FailureCase{
            "longPackageVersion", [](DownloadTest& t) { t.info.PackageVersion = "1/" + std::string(1 << 20, '2'); },
            "invalid package version \"1/" + std::string(198, '2') + "... (1048578 bytes)\"", PackageFile::Absent},
        FailureCase{"longContentLength",
                    [](DownloadTest& t) {
                      FakeHttpClient::Canned c;
                      // 100000 nines cannot fit in a 64-bit length, so the header is reported as
                      // out of range and quoted up to 200 characters.
                      c.contentLength = std::string(100000, '9');
                      t.Serve(c);
                    },
                    "error getting content length: Content-Length \"" + std::string(200, '9') +
                        "... (100000 bytes)\" out of range",
                    PackageFile::Absent},
        FailureCase{"longHash", [](DownloadTest& t) { t.info.Hash = std::string(1 << 20, 'f'); },
                    "hash mismatch: HASH != " + std::string(200, 'f') + "... (1048576 bytes)", PackageFile::Present}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, WriteFailureRemovesThePartialFile) {
  Status st = Ok();
  {
    // Writes past 50000 bytes fail with "file too large" while the limit is in force. The package
    // is larger because its 100000 random bytes do not compress. The scope ends before the checks.
    FileSizeLimit limit(50000);
    st = DownloadRelease(fake.io(), info, tmpDir);
  }

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "error downloading file: write " + packagePath + ": file too large");
  EXPECT_FALSE(Exists(packagePath));
}

TEST_F(DownloadTest, ProgressReaderCountsAndPrintsEachNewText) {
  FakeIo io;
  // The reader is told to expect 80000 bytes.
  ProgressReader reader(io.term, 80000);

  // Pieces of 3, 5, 0 and 1 bytes bring the count to 3, 8, 8 and 9. The empty piece adds nothing,
  // and its text is unchanged, so nothing is printed.
  for (const char* chunk : {"abc", "defgh", "", "i"}) ASSERT_TRUE(reader.Read(chunk));
  // 9 + 79991 = 80000, exactly the announced size.
  ASSERT_TRUE(reader.Read(std::string(79991, 'x')));
  ASSERT_TRUE(reader.Read(""));

  EXPECT_EQ(reader.TotalRead, 80000);
  EXPECT_EQ(reader.TotalSize, 80000);
  // 3 and 8 bytes of 80000 both read 0.00%; 9 bytes read 0.01%; the end repeats 100.00%.
  EXPECT_EQ(io.term.output, "\rDownloading: 0.00%\rDownloading: 0.01%\rDownloading: 100.00%");

  // A body announced as empty: 0 of 0 and more than 0 of 0.
  FakeIo empty;
  // With a size of 0, the fraction is 0/0 and then 1/0, which the reader prints as NaN and +Inf.
  ProgressReader none(empty.term, 0);
  ASSERT_TRUE(none.Read(""));
  ASSERT_TRUE(none.Read("x"));
  EXPECT_EQ(empty.term.output, "\rDownloading: NaN%\rDownloading: +Inf%");
}

// The writer hashes and writes on its worker thread: the file and the digest are those
// of the whole body in order, whatever the pieces, across many batches.
TEST_F(DownloadTest, PackageWriterWritesAndHashesTheBodyInOrder) {
  // Three full batches plus 12345 bytes, so Finish must also flush a partial batch.
  const std::string body = RandomBytes(3 * PackageWriter::kBatchSize + 12345, 5);
  const std::string path = scratch.path() + "/written";
  PutFile(path, "");
  // The three rounds use pieces smaller than, equal to and much larger than 32 KiB; the last round
  // adds the whole body at once.
  for (size_t piece : {size_t{1000}, size_t{32 * 1024}, body.size()}) {
    SCOPED_TRACE(piece);
    // O_TRUNC empties the file for each round, so the comparison sees only this round's output.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(fd);
    PackageWriter writer(fd.get(), path);
    for (size_t at = 0; at < body.size(); at += piece)
      ASSERT_TRUE(writer.Add(std::string_view(body).substr(at, piece)));
    // The file and digest are compared only after Finish has returned.
    ASSERT_TRUE(writer.Finish());
    EXPECT_TRUE(GetFile(path) == body);
    EXPECT_EQ(writer.HashString(), Sh("sha256sum " + quote(path)).substr(0, 64));
  }
}

// A write that fails on the worker ends the writing: a later Add or Finish returns
// the failure, and nothing after it is written.
TEST_F(DownloadTest, PackageWriterReportsTheWorkersWriteFailure) {
  const std::string path = scratch.path() + "/limited";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  Status st = Ok();
  {
    // The limit lets the first batch and 100 more bytes through, so the second batch's write fails
    // partway.
    FileSizeLimit limit(PackageWriter::kBatchSize + 100);
    PackageWriter writer(fd.get(), path);
    const std::string piece(32 * 1024, 'p');
    // The loop stops at the first failed Add, because st is then false.
    for (int i = 0; i < 200 && st; ++i) st = writer.Add(piece);  // 6.25 MiB, if nothing stopped it
    Status finished = writer.Finish();
    // Whichever call reports the failure, the result is kept. If an Add already failed, Finish
    // must fail too.
    if (st)
      st = finished;
    else
      EXPECT_FALSE(finished);
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "write " + path + ": file too large");
  // The file holds exactly the limit: the bytes before the failing write and nothing written after
  // it.
  EXPECT_EQ(std::filesystem::file_size(path), PackageWriter::kBatchSize + 100);
}

// SIGINT during a download: the writer's worker sees the interrupt and stops; the
// writer reports "interrupted".
TEST_F(DownloadTest, PackageWriterStopsOnAnInterrupt) {
  const std::string path = scratch.path() + "/interrupted";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  Status st = Ok();
  {
    // Inside this scope, the raised SIGINT is recorded as an interrupt instead of ending the
    // process.
    InterruptScope scope;
    PackageWriter writer(fd.get(), path);
    // One full batch is handed to the worker before the signal.
    ASSERT_TRUE(writer.Add(std::string(PackageWriter::kBatchSize, 'a')));
    ::raise(SIGINT);
    const std::string piece(32 * 1024, 'b');
    // Up to 1000 more pieces give the worker time to notice the interrupt. An Add that reports it
    // ends the loop.
    for (int i = 0; i < 1000 && st; ++i) st = writer.Add(piece);
    Status finished = writer.Finish();
    if (st) st = finished;
  }
  { InterruptScope next; }  // a new outermost scope clears the flag for the tests that follow
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsInterruption(st.error()));
  // Once the worker stops, the file holds at most the first batch and one batch in progress.
  EXPECT_LE(std::filesystem::file_size(path), 2 * PackageWriter::kBatchSize);
}

// Off a terminal (a log, a pipe) the text comes only when the whole percentage moves
// on: at most 101 texts, in the same format, the last one 100.00%.
TEST_F(DownloadTest, ProgressOffATerminalOnlyOnWholePercentages) {
  struct Case {
    int64_t size;
    size_t piece;
    size_t texts;
  } cases[] = {{1 << 20, 1000, 101}, {1 << 20, 300000, 4}, {100, 1, 100}, {7, 3, 3}};
  for (const auto& c : cases) {
    FakeIo io;
    io.term.terminal = false;
    ProgressReader reader(io.term, c.size);
    const std::string piece(c.piece, 'x');
    // The last piece is cut to what is left of the size.
    for (int64_t left = c.size; left > 0; left -= static_cast<int64_t>(c.piece))
      ASSERT_TRUE(reader.Read(std::string_view(piece).substr(0, std::min(c.piece, static_cast<size_t>(left)))));
    ASSERT_TRUE(reader.Read(""));
    std::vector<std::string> texts = Split(io.term.output, '\r');
    // The output starts with a carriage return, so the first split part is empty.
    texts.erase(texts.begin());  // before the first carriage return: nothing
    EXPECT_EQ(texts.size(), c.texts) << c.size << "/" << c.piece;
    EXPECT_EQ(texts.back(), "Downloading: 100.00%");
    int last = -1;
    for (const auto& t : texts) {
      ASSERT_THAT(t, ::testing::MatchesRegex("Downloading: [0-9]+\\.[0-9][0-9]%"));
      // "Downloading: " is 13 characters, so stoi reads the whole-number part of the percentage.
      int whole = std::stoi(t.substr(13));
      // Whole percentages must rise strictly, so no value is printed twice.
      EXPECT_GT(whole, last) << t;
      last = whole;
    }
  }
  // Beyond the announced size, or of an announced empty body: no more texts either.
  FakeIo io;
  io.term.terminal = false;
  ProgressReader reader(io.term, 4);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(reader.Read("xx"));
  // Size 4 with pieces of 2: the texts are 50% and 100%. The eight later reads go past the size
  // and print nothing.
  EXPECT_EQ(io.term.output, "\rDownloading: 50.00%\rDownloading: 100.00%");
  FakeIo empty;
  empty.term.terminal = false;
  ProgressReader none(empty.term, 0);
  for (const char* chunk : {"", "", "x", "y", ""}) ASSERT_TRUE(none.Read(chunk));
  // The first empty read prints NaN and the first byte prints +Inf. Later reads, empty or not, add
  // nothing.
  EXPECT_EQ(empty.term.output, "\rDownloading: NaN%\rDownloading: +Inf%");
}

struct LatestCase {
  const char* name;
  FakeHttpClient::Canned index;
  // When false, the package address answers 404, so only the index succeeds.
  bool packageServed;
  std::string error;  // empty: success
};

class DownloadLatestTest : public DownloadTest, public ::testing::WithParamInterface<LatestCase> {};

TEST_P(DownloadLatestTest, TakesTheLastEntryOfTheIndex) {
  const auto& c = GetParam();
  FakeHttpClient::Canned index = c.index;
  // The digest is only known at run time: fill it into the index.
  if (auto at = index.body.find("HASH"); at != std::string::npos) index.body.replace(at, 4, info.Hash);
  fake.http.responses[kIndexUrl] = index;
  // Overrides the package response that SetUp served.
  if (!c.packageServed) Serve(status404());

  auto got = DownloadLatestRelease(fake.io(), tmpDir);

  if (c.error.empty()) {
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, info);
    // The index is fetched first, then the package of its last entry.
    EXPECT_THAT(fake.http.requested, ElementsAre(kIndexUrl, kPackageUrl));
    EXPECT_TRUE(Exists(tmpDir + "/compose/base_compose.yaml"));
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
}

FakeHttpClient::Canned index(int code, std::string status, std::string body) {
  FakeHttpClient::Canned c;
  c.code = code;
  c.status = std::move(status);
  c.body = std::move(body);
  return c;
}

// 9.9.9 ranks higher but is not last, so it is never chosen, and its hash "x" is never checked.
const std::string kTwoReleases =
    R"({"entries":[{"pgk":"9.9.9","hash":"x"},)"
    R"({"pgk":"1.2.3","client":"1.0.0","backend":"2.0.0","config":"1.1.0","changelog":"notes","hash":"HASH"}]})";

// A failure to fetch the index is wrapped with "error downloading releases file", while a package
// failure passes through with the same message DownloadRelease gives.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadLatestTest,
    ::testing::Values(LatestCase{"lastEntryEvenIfNotHighest", index(200, "200 OK", kTwoReleases), true, ""},
                      LatestCase{"noEntries", index(200, "200 OK", R"({"entries":[]})"), true, "no versions found"},
                      LatestCase{"indexUnavailable", index(500, "500 Internal Server Error", ""), true,
                                 "error downloading releases file: bad status: 500 Internal Server Error"},
                      LatestCase{"packageErrorUnchanged", index(200, "200 OK", kTwoReleases), false,
                                 "unexpected status code: 404"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexlo::release

/*
 * Unit tests for the text helpers, grouped by function family, each comparing results with literal
 * strings. Cases probe the edges: empty input, non-ASCII bytes left alone by ASCII-only helpers,
 * left-to-right replacement and its allocation size, and UTF-8 boundaries in Excerpt. Others cover
 * terminal escape sequences and stray or truncated UTF-8.
 */
#include "platform/strings.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/error.hpp"

namespace vexlo {
namespace {

TEST(StringsTest, TrimAndWords) {
  EXPECT_EQ(TrimSpace(" \t\v\f\r\n a b \n"), "a b");
  // C2 A0 is U+00A0, which TrimSpace does not treat as space.
  EXPECT_EQ(TrimSpace("\xc2\xa0x"), "\xc2\xa0x");  // ASCII only
  EXPECT_EQ(TrimTrailingSpace("  a \n\t"), "  a");
  // Only white space ends a word, so the comma stays.
  EXPECT_EQ(FirstWord("  v2.24.6, build x"), "v2.24.6,");
  EXPECT_EQ(FirstWord(" \n"), "");
}

TEST(StringsTest, ReplaceAllIsLeftToRightAndDoesNotRescan) {
  // The hit at 0 consumes bytes 0 and 1, leaving one a: ba.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  // The replacement holds x=1 again but is not searched, so each hit is replaced once.
  EXPECT_EQ(ReplaceAll("x=1 x=1", "x=1", "x=x=1"), "x=x=1 x=x=1");
  EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
  // One allocation of the final size, however much longer the replacement is.
  const std::string grown = ReplaceAll("k= k= k=", "k=", "k=" + std::string(1000, 's'));
  // Three hits of 1002 bytes each plus the two spaces: 3008.
  EXPECT_EQ(grown.size(), 3u * 1002 + 2);
  // Holds only if the reserve was exact and nothing grew the string.
  EXPECT_EQ(grown.capacity(), grown.size());
}

TEST(StringsTest, FoldHexSplitJoin) {
  EXPECT_TRUE(EqualFoldAscii("Content-LENGTH", "content-length"));
  EXPECT_FALSE(EqualFoldAscii("\xc3\x89", "\xc3\xa9"));  // no Unicode folding
  EXPECT_FALSE(EqualFoldAscii("ab", "abc"));
  const unsigned char bytes[] = {0x00, 0x9f, 0xff};
  EXPECT_EQ(HexEncode(bytes), "009fff");
  // Two adjacent separators give an empty piece between them.
  EXPECT_EQ(Split("a::b", ':'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ':'), (std::vector<std::string>{""}));
  EXPECT_EQ(JoinText({"a", "b", "c"}, ", "), "a, b, c");
}

TEST(StringsTest, LowerFirstLowersOnlyAWordThatContinuesInLowerCase) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"No such file or directory", "no such file or directory"},
      {"CRC error", "CRC error"},
      {"RPC struct is bad", "RPC struct is bad"},
      {"CPU time limit exceeded", "CPU time limit exceeded"},
      {"A", "A"},
      {"already lower", "already lower"},
      {"", ""},
  };
  // CRC and RPC keep their capitals since their second letter is upper case; A is too short.
  for (const auto& c : cases) EXPECT_EQ(LowerFirst(c.in), c.want) << c.in;
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

TEST(StringsTest, ExcerptCutsLongTextsOnACharacterBoundary) {
  EXPECT_EQ(Excerpt("1.2.3"), "1.2.3");
  EXPECT_EQ(Excerpt(std::string(kExcerptLength, 'x')), std::string(kExcerptLength, 'x'));
  // 20 << 20 is 20971520, the count the suffix must show.
  const std::string digits(20 << 20, '7');
  const std::string cut = Excerpt(digits);
  EXPECT_EQ(cut, std::string(kExcerptLength, '7') + "... (20971520 bytes)");
  // "\xc3\xa9" must not be split: the cut moves back to before it.
  EXPECT_EQ(Excerpt("abc\xc3\xa9"
                    "def",
                    4),
            "abc... (8 bytes)");
  // At limit 5 the byte at index 5 is d, not a continuation, so é is kept whole; 8 is the whole
  // input's size.
  EXPECT_EQ(Excerpt("abc\xc3\xa9"
                    "def",
                    5),
            "abc\xc3\xa9... (8 bytes)");
}

TEST(StringsTest, BoolWords) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBoolWord(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBoolWord(f), false) << f;
  // Matching is exact, so a leading space or mixed case fails.
  for (const char* other : {"yes", "on", " true", "tRUE", ""}) EXPECT_EQ(ParseBoolWord(other), std::nullopt) << other;
  EXPECT_EQ(BoolWords().size(), 12u);
}

// What reaches the terminal from elsewhere: only line feed and tab act; every other
// control, 7-bit or 8-bit, and every byte that is not UTF-8 is shown as text.
TEST(StringsTest, EscapeControls) {
  // std::string members let the NUL case keep its five bytes.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"- one\n\t- two", "- one\n\t- two"},
      {"\x1b[2J\x1b]0;pwned\x07", "\\x1b[2J\\x1b]0;pwned\\x07"},
      {"a\r\nb", "a\\x0d\nb"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "31m",
       "csi\\u009b31m"},                      // U+009B, the 8-bit CSI
      {"lone \x9b byte", "lone \\x9b byte"},  // not UTF-8
      {"cut \xe2\x82", "cut \\xe2\\x82"},     // sequence cut short
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80 \xc2\xa0", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80 \xc2\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.out;
}

TEST(StringsTest, UnicodeSpace) {
  // From the front, U+00A0 and a space go; from the back, U+3000, a tab and U+2003.
  EXPECT_EQ(TrimUnicodeSpace("\xc2\xa0 x.org\xe2\x80\x83\t\xe3\x80\x80"), "x.org");
  EXPECT_EQ(TrimUnicodeSpace("\xef\xbb\xbfx\xe2\x80\x8b"), "x");  // BOM and zero width space
  EXPECT_EQ(TrimUnicodeSpace("x\xc3\xa0"), "x\xc3\xa0");          // U+00E0 ends in 0xA0 but is a letter
  EXPECT_EQ(TrimUnicodeSpace("\xa0x\xa0"), "\xa0x\xa0");          // stray bytes are not white space
  // U+2028 between spaces: all three go, leaving nothing.
  EXPECT_EQ(TrimUnicodeSpace(" \xe2\x80\xa8 "), "");
  EXPECT_TRUE(
      ContainsUnicodeSpace("a\xc2\xa0"
                           "b"));
  EXPECT_TRUE(ContainsUnicodeSpace("a b"));
  EXPECT_FALSE(
      ContainsUnicodeSpace("a\xc3\xa0"
                           "b"));
  EXPECT_TRUE(ContainsControls("a\x1b"));
  EXPECT_TRUE(ContainsControls("a\xc2\x85"));
  // Tab counts here even though EscapeControls leaves it.
  EXPECT_TRUE(ContainsControls("tab\t"));
  EXPECT_FALSE(ContainsControls("caf\xc3\xa9"));
}

TEST(StringsTest, EditDistance) {
  // Swapping r and a costs two substitutions; a transposition is not a single step.
  EXPECT_EQ(EditDistance("strat", "start"), 2u);
  EXPECT_EQ(EditDistance("instal_dir", "install_dir"), 1u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
}

}  // namespace
}  // namespace vexlo

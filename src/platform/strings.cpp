/*
 * Byte-oriented text helpers, plus several that understand UTF-8. A private decoder reads one
 * well-formed sequence at a time and signals malformed input with length 0. The UTF-8-aware
 * functions walk text through it, escaping or skipping one bad byte and decoding again from the
 * next. Two private classifiers sort decoded code points into white space and controls. The other
 * helpers test only ASCII values and pass other bytes through.
 */
#include "platform/strings.hpp"

#include <algorithm>
#include <utility>

namespace vexlo {
namespace {

// The code point at text[at] and its length in bytes; length 0 for a byte that does
// not start a well-formed UTF-8 sequence (overlong forms and surrogates included).
std::pair<char32_t, size_t> decodeUtf8(std::string_view text, size_t at) {
  // Unsigned, so the masks below work where char is signed.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t cp;
  char32_t minimum;
  // Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9; the overlong C0 AF gives 0x2F,
  // below minimum, and fails.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    // Continuation bytes and 0xF8 to 0xFF start no sequence.
    return {0, 0};
  }
  // Checked before any continuation byte is read, so a sequence cut short fails instead of reading
  // past the end.
  if (at + length > text.size()) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0x200B:
    case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The length of the white space code point that ends text, or 0.
size_t trailingSpaceLength(std::string_view text) {
  // Tries the last 1 to 4 bytes, and the first start whose sequence ends exactly at the end
  // decides. For x C3 A0, A0 alone fails, then C3 A0 decodes to U+00E0, a letter, so the result is
  // 0.
  for (size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    auto [cp, got] = decodeUtf8(text, text.size() - length);
    if (got == length) return isUnicodeSpace(cp) ? length : 0;
  }
  return 0;
}

}  // namespace

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string TrimSpace(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsAsciiSpace(text[b])) ++b;
  while (e > b && IsAsciiSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string TrimTrailingSpace(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && IsAsciiSpace(text[e - 1])) --e;
  return std::string(text.substr(0, e));
}

std::string FirstWord(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && IsAsciiSpace(text[b])) ++b;
  size_t e = b;
  while (e < text.size() && !IsAsciiSpace(text[e])) ++e;
  return std::string(text.substr(b, e - b));
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only A to Z fold; bytes from 0x80 up compare as they are.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return std::string(text);
  size_t hits = 0;
  // Counts with the same stepping as the loop below, so the reserve is the exact final size and
  // appending never reallocates. For aaa and aa there is one hit, giving 3 - 2 + 1 = 2 bytes.
  for (size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, at + search.size())) ++hits;
  std::string out;
  out.reserve(text.size() - hits * search.size() + hits * replacement.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(search, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out.append(replacement);
    pos = hit + search.size();
  }
  out.append(text, pos);
  return out;
}

std::string HexEncode(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    // An npos length takes the rest, so a trailing separator gives a final empty piece.
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::string JoinText(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

const std::vector<std::string>& BoolWords() {
  // True words come first and false second; ParseBoolWord relies on this order and on the two
  // halves being equal.
  static const std::vector<std::string> words = {"1", "t", "T", "TRUE",  "true",  "True",
                                                 "0", "f", "F", "FALSE", "false", "False"};
  return words;
}

std::optional<bool> ParseBoolWord(std::string_view text) {
  const auto& words = BoolWords();
  for (size_t i = 0; i < words.size(); ++i) {
    if (text == words[i]) return i < words.size() / 2;
  }
  return std::nullopt;
}

std::string LowerFirst(std::string text) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  // A lower-case second letter is required so acronyms like CRC stay; texts under two bytes are
  // kept.
  if (text.size() >= 2 && upper(text[0]) && lower(text[1])) text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

size_t EditDistance(std::string_view a, std::string_view b) {
  // Keeps only two rows: prev is row i - 1 and, after each swap, the row just finished. With a
  // empty, prev[b.size()] is b.size().
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [cp, length] = decodeUtf8(text, i);
    // Malformed bytes, and ASCII controls other than line feed and tab, are escaped one byte at a
    // time, and decoding restarts at the next byte.
    if (length == 0 || (cp < 0x80 && isControl(cp) && cp != '\n' && cp != '\t')) {
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
      ++i;
      continue;
    }
    if (isControl(cp) && cp >= 0x80) {
      out += "\\u00";
      out += kHex[(cp >> 4) & 0x0F];
      out += kHex[cp & 0x0F];
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string TrimUnicodeSpace(std::string_view text) {
  for (;;) {
    // The guard is needed because decodeUtf8 reads text[at] unchecked. A malformed lead stops the
    // trim, so a stray A0 byte stays.
    auto [cp, length] = text.empty() ? std::pair<char32_t, size_t>{0, 0} : decodeUtf8(text, 0);
    if (length == 0 || !isUnicodeSpace(cp)) break;
    text.remove_prefix(length);
  }
  while (size_t length = trailingSpaceLength(text)) text.remove_suffix(length);
  return std::string(text);
}

bool ContainsUnicodeSpace(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto [cp, length] = decodeUtf8(text, i);
    if (length != 0 && isUnicodeSpace(cp)) return true;
    // A malformed byte is stepped over alone so the scan resyncs on the next byte.
    i += length == 0 ? 1 : length;
  }
  return false;
}

bool ContainsControls(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto [cp, length] = decodeUtf8(text, i);
    // Unlike EscapeControls, tab and line feed count here.
    if (length != 0 && isControl(cp)) return true;
    i += length == 0 ? 1 : length;
  }
  return false;
}

std::string Excerpt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[cut] is the first byte left out, in range since size exceeds limit; backing off over
  // continuation bytes cuts before their sequence.
  size_t cut = limit;
  // Back to the start of a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace vexlo

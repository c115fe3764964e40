#include "platform/strings.hpp"

namespace vexlo {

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
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return std::string(text);
  size_t hits = 0;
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
  if (text.size() >= 2 && upper(text[0]) && lower(text[1])) text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string Excerpt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  // Back to the start of a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace vexlo

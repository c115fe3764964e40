// Text helpers shared by every subsystem. ASCII only unless a function says otherwise.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

// ASCII white space: space, \t, \n, \v, \f, \r.
bool IsAsciiSpace(char c);

// Removes ASCII white space from both ends.
std::string TrimSpace(std::string_view text);

// Removes ASCII white space from the end.
std::string TrimTrailingSpace(std::string_view text);

// First word of `text`, words being separated by runs of ASCII white space; empty
// when there is none.
std::string FirstWord(std::string_view text);

// Equal when ASCII letters are compared without regard to case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Every occurrence of `search`, left to right and not overlapping, replaced; the
// inserted text is not searched again. An empty `search` changes nothing. The result
// is built in one allocation of its final size, so no partial copy of a secret in
// `replacement` is left behind in freed memory.
std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement);

// Lower-case hexadecimal digits, two per byte.
std::string HexEncode(std::span<const unsigned char> bytes);

// The pieces between separators; "" gives one empty piece.
std::vector<std::string> Split(std::string_view text, char separator);

// Joins with `separator` between the pieces.
std::string JoinText(const std::vector<std::string>& pieces, std::string_view separator);

// "true" or "false".
const char* BoolText(bool value);

// The accepted boolean words: 1 t T TRUE true True and 0 f F FALSE false False.
const std::vector<std::string>& BoolWords();

// The value of one of BoolWords(); nullopt for any other text.
std::optional<bool> ParseBoolWord(std::string_view text);

// The text with its first letter in lower case when the letter after it is lower case
// too (system and library error texts start in upper case): "No such file" becomes
// "no such file", "CRC error" stays.
std::string LowerFirst(std::string text);

// Levenshtein distance in bytes.
size_t EditDistance(std::string_view a, std::string_view b);

// The text with every control character but line feed and tab shown escaped, so text
// from elsewhere cannot move the cursor, clear the screen or retitle the terminal:
// C0 controls and DEL as \xNN, C1 controls (U+0080 to U+009F) as \uNNNN, bytes that
// are not UTF-8 as \xNN. Everything else, other UTF-8 included, is kept.
std::string EscapeControls(std::string_view text);

// Unicode white space (UTF-8): ASCII white space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, and the invisible U+200B and U+FEFF
// that paste the same way.
std::string TrimUnicodeSpace(std::string_view text);  // removed from both ends
bool ContainsUnicodeSpace(std::string_view text);

// Whether the text holds a C0 control character, DEL or a C1 control (U+0080 to U+009F).
bool ContainsControls(std::string_view text);

// How much of an outside text (a name, a version, a JSON string) an error message quotes.
inline constexpr size_t kExcerptLength = 200;

// The text as it is when it has at most `limit` bytes; else its first bytes (cut
// before a UTF-8 sequence, never inside one) followed by "... (N bytes)".
std::string Excerpt(std::string_view text, size_t limit = kExcerptLength);

}  // namespace vexlo

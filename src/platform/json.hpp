// JSON reading and writing helpers over nlohmann::json.
//
// Reading rules shared by every record: keys a record does not define are ignored; a
// key is matched exactly first, otherwise without regard to ASCII letter case; a
// missing or null value leaves its field as it was; a value of the wrong JSON type
// rejects the document.
//
// Writing: compact JSON with <, > and & inside strings written as \u003c, \u003e and
// \u0026.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace vexlo {

// Parses JSON text. Library exceptions stay inside: a malformed text gives
// "invalid JSON: parse error at line 1, column 3: ..." (a quote of the text in it cut
// to a readable length).
[[nodiscard]] Result<nlohmann::json> ParseJsonText(std::string_view text);

// The value under `key` in a JSON object: the exact key if present, else the first
// key equal to it without regard to ASCII letter case; nullptr when absent (or when
// `object` is not an object).
const nlohmann::json* FindJsonKey(const nlohmann::json& object, std::string_view key);

// Reads a string field: absent or null leaves `out` unchanged; any type other than
// string fails with "invalid JSON: \"<key>\" must be a string".
[[nodiscard]] Status ReadJsonString(const nlohmann::json& object, std::string_view key, std::string& out);

// Reads a boolean field by the same rules ("... must be true or false").
[[nodiscard]] Status ReadJsonBool(const nlohmann::json& object, std::string_view key, bool& out);

// A JSON string literal (with quotes) in the compact form described above. Bytes
// that are not valid UTF-8 become U+FFFD.
std::string JsonStringLiteral(std::string_view text);

// A whole document, compact, for a program to read: control characters written as
// \u00XX, bytes that are not valid UTF-8 as U+FFFD.
std::string JsonDocumentText(const nlohmann::ordered_json& document);

}  // namespace vexlo

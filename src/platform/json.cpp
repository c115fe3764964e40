/*
 * Wraps nlohmann::json so that parse failures come back as errors with tidied messages. Fields are
 * looked up by exact key first and then by ASCII case-insensitive key, and typed readers leave the
 * output untouched when a value is absent or null. Writers produce compact text and turn invalid
 * UTF-8 into U+FFFD rather than throwing.
 */
#include "platform/json.hpp"

#include <exception>
#include <nlohmann/json.hpp>

#include "platform/strings.hpp"

namespace vexlo {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the tag
// means nothing to an administrator. A message quotes what it read last ("last read:
// '<token>'"), which can be a whole long string: the quote is cut to a readable length.
std::string parseErrorText(std::string text) {
  // Drops everything through the first "] ", e.g. "[json.exception.parse_error.101] parse
  // error..." becomes "parse error...".
  if (!text.empty() && text.front() == '[') {
    if (auto close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
  }
  constexpr std::string_view kLastRead = "last read: '";
  if (auto at = text.find(kLastRead); at != std::string::npos) {
    const size_t start = at + kLastRead.size();
    // A trailing quote is left outside the cut, so only the quoted token is shortened and the
    // closing quote survives.
    const size_t end = text.size() > start && text.back() == '\'' ? text.size() - 1 : text.size();
    text = text.substr(0, start) + Excerpt(std::string_view(text).substr(start, end - start)) + text.substr(end);
  }
  // The whole message is then capped at four excerpt lengths.
  return Excerpt(text, 4 * kExcerptLength);
}

Error typeError(std::string_view key, std::string_view want) {
  return Error{"invalid JSON: \"" + std::string(key) + "\" must be " + std::string(want)};
}

}  // namespace

Result<nlohmann::json> ParseJsonText(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Fail("invalid JSON: " + parseErrorText(e.what()));
  }
}

const nlohmann::json* FindJsonKey(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  // The exact key wins. Only on a miss does the linear scan run, and it returns the first
  // case-insensitive match in the object's iteration order.
  if (auto it = object.find(std::string(key)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

Status ReadJsonString(const nlohmann::json& object, std::string_view key, std::string& out) {
  const nlohmann::json* v = FindJsonKey(object, key);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_string()) return Fail(typeError(key, "a string"));
  out = v->get_ref<const std::string&>();
  return Ok();
}

Status ReadJsonBool(const nlohmann::json& object, std::string_view key, bool& out) {
  const nlohmann::json* v = FindJsonKey(object, key);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_boolean()) return Fail(typeError(key, "true or false"));
  out = v->get<bool>();
  return Ok();
}

std::string JsonDocumentText(const nlohmann::ordered_json& document) {
  // An indent of -1 gives compact output, and replace turns invalid UTF-8 into U+FFFD instead of
  // throwing.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string JsonStringLiteral(std::string_view text) {
  std::string dumped = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  for (char c : dumped) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vexlo

/*
 * Parses version text into a numeric core, pre-release identifiers and build metadata, and orders
 * two parsed versions by precedence. ParseVersion strips one leading v, splits off the build at
 * the first '+', then splits off the pre-release at the first '-' of what remains. It requires one
 * to three all-digit core segments and validates the identifiers, and only then converts the
 * numbers with an overflow check. CompareVersions looks at major, minor and patch, then the
 * pre-release identifiers; build and original text never take part.
 */
#include "model/version.hpp"

#include <cctype>

#include "platform/strings.hpp"

namespace vexlo {
namespace {

// An empty segment is refused here, which rejects "1..2" and "1.2.".
bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Only ASCII letters, digits and '-' are allowed, so "1.2.3-a_b" fails.
bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Any empty identifier fails, which covers "1.2.3-", "1.2.3-a..b", "1.2.3+" and "1.2.3-rc.1+".
Result<std::vector<std::string>> splitIdentifiers(std::string_view s) {
  std::vector<std::string> ids;
  size_t i = 0;
  for (;;) {
    size_t j = s.find('.', i);
    std::string_view id = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (id.empty()) return Fail("Invalid Semantic Version");
    for (char c : id)
      if (!isIdentifierChar(c)) return Fail("Invalid Semantic Version");
    ids.emplace_back(id);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return ids;
}

// Expects digits only, which ParseVersion has already checked. The test value > (INT64_MAX - d) /
// 10 is true exactly when value * 10 + d would pass INT64_MAX. For "9223372036854775807", the last
// step has value 922337203685477580 and d 7, which equals the bound, so the number is accepted.
Result<int64_t> parseSegment(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    int d = c - '0';
    if (value > (INT64_MAX - d) / 10) {
      return Fail("Error parsing version segment: number out of range: \"" + Excerpt(digits) + "\"");
    }
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

Result<Version> ParseVersion(std::string_view text) {
  Version v;
  // original keeps the text as given, including any leading v.
  v.original = std::string(text);
  std::string_view s = text;
  // Only a single lowercase v is stripped, so "vv1" and "V1.2.3" fail the digit check.
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);

  std::string_view core = s;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // The '+' is found first so that a dash inside build metadata stays in the build: "1.2.3+a-b"
  // has build "a-b".
  if (size_t plus = s.find('+'); plus != std::string_view::npos) {
    build = s.substr(plus + 1);
    has_build = true;
    core = s.substr(0, plus);
  }
  // The first dash of the core starts the pre-release, so "1.0.1-x-y-z.-" has identifiers "x-y-z"
  // and "-". "-1.2.3" leaves an empty core and fails.
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    has_pre = true;
    core = core.substr(0, dash);
  }

  std::vector<std::string_view> nums;
  size_t i = 0;
  for (;;) {
    size_t j = core.find('.', i);
    nums.push_back(core.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // Missing minor and patch segments stay 0, so "1" equals "1.0.0".
  if (nums.size() > 3) return Fail("Invalid Semantic Version");
  for (auto n : nums)
    if (!isDigits(n)) return Fail("Invalid Semantic Version");

  if (has_pre) {
    VX_ASSIGN_OR_RETURN(auto ids, splitIdentifiers(pre));
    v.preRelease = std::move(ids);
  }
  if (has_build) {
    // Build identifiers are only validated; the build is kept as one string.
    VX_TRY(splitIdentifiers(build));
    v.build = std::string(build);
  }

  // The numbers are converted only after every syntax check, so a malformed text reports "Invalid
  // Semantic Version" even when it also holds a huge number.
  int64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (size_t k = 0; k < nums.size(); ++k) {
    VX_ASSIGN_OR_RETURN(auto value, parseSegment(nums[k]));
    *fields[k] = value;
  }
  return v;
}

// Leading zeros are stripped, keeping at least one digit. A longer digit string is then larger,
// and strings of equal length compare byte-wise, which matches numeric order: "10" beats "9", and
// "007" equals "7".
int CompareNumeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareVersions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without a pre-release ranks above one that has one: "1.2.3-rc.1" < "1.2.3".
  if (a.preRelease.empty() || b.preRelease.empty()) {
    if (a.preRelease.empty() && b.preRelease.empty()) return 0;
    return a.preRelease.empty() ? 1 : -1;
  }
  size_t n = std::min(a.preRelease.size(), b.preRelease.size());
  for (size_t k = 0; k < n; ++k) {
    const auto& x = a.preRelease[k];
    const auto& y = b.preRelease[k];
    bool xn = isDigits(x), yn = isDigits(y);
    // Numeric identifiers rank below alphanumeric ones ("alpha.1" < "alpha.beta"). Alphanumeric
    // identifiers compare byte-wise, so "B" < "a".
    int c;
    if (xn && yn)
      c = CompareNumeric(x, y);
    else if (xn)
      c = -1;
    else if (yn)
      c = 1;
    else
      c = x < y ? -1 : (x > y ? 1 : 0);
    if (c != 0) return c;
  }
  // When all shared identifiers are equal, the longer list ranks higher: "alpha" < "alpha.1".
  if (a.preRelease.size() == b.preRelease.size()) return 0;
  return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

}  // namespace vexlo

// Version texts: up to three per input, one per line. Precedence is a total order
// (reflexive, antisymmetric, transitive) over whatever parses, HasNewerVersion agrees
// with it, and an error quotes the input only briefly.
#include "model/version.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "release/release_index.hpp"

namespace {

// Folds any comparison result to -1, 0 or 1, so two results are compared by direction only: 7
// becomes 1 and -3 becomes -1.
int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> texts;
  // Takes at most three lines: "a\nb\nc\nd" yields "a", "b", "c" and drops "d"; input with no
  // newline yields one text, and empty input yields one empty text.
  while (texts.size() < 3) {
    size_t end = text.find('\n');
    texts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }

  std::vector<vexlo::Version> versions;
  // Stays index-aligned with versions, so HasNewerVersion gets exactly the text that produced
  // versions[i].
  std::vector<std::string> parsedTexts;
  for (const auto& t : texts) {
    auto v = vexlo::ParseVersion(t);
    if (!v) {
      FUZZ_CHECK(v.error().message.size() < kMaxErrorLength);
      continue;
    }
    versions.push_back(*v);
    parsedTexts.push_back(t);
  }

  for (size_t i = 0; i < versions.size(); ++i) {
    FUZZ_CHECK(vexlo::CompareVersions(versions[i], versions[i]) == 0);
    for (size_t j = 0; j < versions.size(); ++j) {
      const int ij = sign(vexlo::CompareVersions(versions[i], versions[j]));
      FUZZ_CHECK(ij == -sign(vexlo::CompareVersions(versions[j], versions[i])));
      auto newer = vexlo::release::HasNewerVersion(parsedTexts[i], parsedTexts[j]);
      // HasNewerVersion(i, j) must succeed on texts that parsed, and be true exactly when version
      // i sorts strictly below version j.
      FUZZ_CHECK(newer.has_value() && *newer == (ij < 0));
      for (size_t k = 0; k < versions.size(); ++k) {
        const int jk = sign(vexlo::CompareVersions(versions[j], versions[k]));
        const int ik = sign(vexlo::CompareVersions(versions[i], versions[k]));
        // Transitivity: i ≤ j and j ≤ k must give i ≤ k, and the next check does the same for
        // equality.
        if (ij <= 0 && jk <= 0) FUZZ_CHECK(ik <= 0);
        if (ij == 0 && jk == 0) FUZZ_CHECK(ik == 0);
      }
    }
  }
  return 0;
}

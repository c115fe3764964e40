// The .env reader behind the client update directory: what it returns is the value
// of the first VX_UPDATES_DATA_PATH line, one line long, as written in the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "release/client_updates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vexlo::release::UpdatesPathFromEnv(text);
  if (!value) return 0;
  FUZZ_CHECK(!value->empty());
  FUZZ_CHECK(value->find('\n') == std::string::npos);
  const std::string line = "VX_UPDATES_DATA_PATH=" + *value;
  FUZZ_CHECK(text.substr(0, line.size()) == line || text.find("\n" + line) != std::string_view::npos);
  return 0;
}

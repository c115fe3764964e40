// The deployment record reader (config.json). A record read writes back to text
// that reads as the same record, byte for byte once written.
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "workspace/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = vexlo::workspace::DecodeConfig(text);
  if (!config) {
    FUZZ_CHECK(config.error().message.size() < kMaxErrorLength);
    return 0;
  }
  const std::string written = vexlo::workspace::EncodeConfig(*config);
  auto again = vexlo::workspace::DecodeConfig(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->composeConfig == config->composeConfig);
  FUZZ_CHECK(again->versionInfo == config->versionInfo);
  FUZZ_CHECK(vexlo::workspace::EncodeConfig(*again) == written);
  return 0;
}

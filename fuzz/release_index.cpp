// The release index readers (stack and tool). Every record read writes back to JSON
// that reads as the same record, and an error quotes the input only briefly.
#include "release/release_index.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "check.hpp"
#include "model/records_json.hpp"
#include "platform/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto index = vexlo::release::parseJSONToVersionInfoArray(text);
  if (!index) {
    FUZZ_CHECK(index.error().message.size() < kMaxErrorLength);
  } else {
    for (const auto& entry : index->Entries) {
      const std::string written = vexlo::VersionInfoToJson(entry);
      auto doc = vexlo::ParseJsonText(written);
      FUZZ_CHECK(doc.has_value());
      auto again = vexlo::VersionInfoFromJson(*doc);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(*again == entry);
    }
  }

  auto tools = vexlo::release::parseJSONToCliVersionInfoArray(text);
  if (!tools) FUZZ_CHECK(tools.error().message.size() < kMaxErrorLength);
  return 0;
}

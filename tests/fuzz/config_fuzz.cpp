// The JSON decoders of the configuration file and the operator-classes file.
#include "config.h"
#include "fuzz_check.h"
#include "oper_config.h"

using namespace solvane;

namespace {

// What SaveConfig writes reads back as the same record.
void checkRoundTrip(const Config& config) {
  ConfigResult again = ParseConfig(ConfigText(config));
  FUZZ_CHECK(again.config && again.error.empty());
  FUZZ_CHECK(*again.config == config);
}

void checkConfig(std::string_view text) {
  ConfigResult result = ParseConfig(text);
  FUZZ_CHECK((result.config == nullptr) != result.error.empty());
  FUZZ_CHECK(!result.readFailed);
  if (!result.config) return;
  Config config = *result.config;
  checkRoundTrip(config);
  if (config.Validate()) return;
  // A valid record stays valid, and unchanged, when checked again.
  Config checked = config;
  FUZZ_CHECK(!checked.Validate());
  FUZZ_CHECK(checked == config);
  ApplyStartupLimits(config);
  checkRoundTrip(config);
}

void checkOperConfig(std::string_view text) {
  OperConfig config;
  if (!DecodeOperConfig(text, config).empty()) return;
  for (const auto& oper : config.Opers) {
    for (const auto& permission : GetOperPermissions(config, oper.Name))
      FUZZ_CHECK(HasPermission(config, oper.Name, permission));
  }
  for (const auto& c : config.Classes) GetRankName(config, c.Rank);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  checkConfig(text);
  checkOperConfig(text);
  return 0;
}

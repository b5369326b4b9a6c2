// The vendor-control file as the engine loads it: any bytes as ControlsVendor.xml give either the
// file's values or the defaults, never a crash; the file is only read.
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/fuzz/fuzz_support.h"
#include "tools/flashtool/flashtool_engine.h"
#include "tools/flashtool/vendor_controls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CFlashtool* const engine = [] {
    const std::string root = tsfuzz::Environment();
    const std::string path = root + "/ControlsVendor.xml";
    return new CFlashtool(std::u16string(path.begin(), path.end()));
  }();
  const std::string path = tsfuzz::Environment() + "/ControlsVendor.xml";
  TS_FUZZ_CHECK(tsfuzz::WriteFile(path, std::span<const uint8_t>(data, size)));
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  const Zanto::OEMInfo loaded = engine->LoadDefaultVendorControlSet();
  Zanto::OEMInfo defaults;
  SetDefaultOEMInfo(defaults);
  // Only the converted values may differ from the defaults: ids and names never come from the file.
  TS_FUZZ_CHECK(loaded.VendorId == defaults.VendorId && loaded.DeviceId == defaults.DeviceId);
  TS_FUZZ_CHECK(std::memcmp(loaded.DescriptorDpt, defaults.DescriptorDpt, 240) == 0);
  std::ifstream in(path, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TS_FUZZ_CHECK(after.size() == size && std::memcmp(after.data(), data, size) == 0);
  return 0;
}

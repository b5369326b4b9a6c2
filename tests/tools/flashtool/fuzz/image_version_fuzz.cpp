// The image file as the engine reads it: any bytes as SignedFirmwareImage.bin give the version
// word at offset 398 split into its three numbers (the fourth 0), or -8 for a file too short.
#include <sys/stat.h>

#include <string>

#include "tests/support/fuzz/fuzz_support.h"
#include "tools/flashtool/flashtool_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CFlashtool* const engine = [] {
    const std::string root = tsfuzz::Environment();
    ::mkdir("SignedFirmwareImage", 0755);
    const std::string path = root + "/ControlsVendor.xml";
    auto* made = new CFlashtool(std::u16string(path.begin(), path.end()));
    made->Init(nullptr);
    return made;
  }();
  TS_FUZZ_CHECK(tsfuzz::WriteFile("SignedFirmwareImage/SignedFirmwareImage.bin",
                                  std::span<const uint8_t>(data, size)));
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  const int result = engine->inGetFWFileInfo();
  Zanto::FWRevisionInfo file{};
  engine->get_m_FWFileInfo(file);
  if (size >= 400) {
    const unsigned word = data[398] | (data[399] << 8);
    TS_FUZZ_CHECK(result == 0);
    TS_FUZZ_CHECK(file.major == static_cast<int>(word >> 12));
    TS_FUZZ_CHECK(file.minor == static_cast<int>((word >> 5) & 0x7F));
    TS_FUZZ_CHECK(file.build == static_cast<int>(word & 0x1F));
  } else {
    TS_FUZZ_CHECK(result == -8);
  }
  TS_FUZZ_CHECK(file.revision == 0);
  return 0;
}

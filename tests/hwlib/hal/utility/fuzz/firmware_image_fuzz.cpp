// The signed firmware image file: the library's version word at offset 398 and the whole-file load
// of the update, over any file contents; the status record's version words as the update logs
// them; and the simulated camera's check of an image it receives.
//
// Input: 68 bytes of DFU status record, then the image file.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "camsim/dfu_image.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "tests/support/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DFU* const dfu = [] {
    tsfuzz::Environment();
    ::mkdir("SignedFirmwareImage", 0755);
    return DFU::GetInstance();
  }();
  tsfuzz::FuzzInput input(data, size);
  DFU_UPLOAD_STATUS status{};
  const auto record = input.Bytes(sizeof(status));
  std::memcpy(&status, record.data(), record.size());
  const auto image = input.Rest();
  TS_FUZZ_CHECK(tsfuzz::WriteFile("SignedFirmwareImage/SignedFirmwareImage.bin", image));

  int major = -1, minor = -1, patch = -1;
  const bool hasVersion = image.size() >= kImageVersionOffset + 2;
  TS_FUZZ_CHECK((dfu->GetAttachedFirmwareVersionNumber(major, minor, patch) ==
                 Zanto::zantoSuccess) == hasVersion);
  if (hasVersion) {
    const unsigned word = image[kImageVersionOffset] | (image[kImageVersionOffset + 1] << 8);
    TS_FUZZ_CHECK(major == static_cast<int>(word >> 12));
    TS_FUZZ_CHECK(minor == static_cast<int>((word >> 5) & 0x7F));
    TS_FUZZ_CHECK(patch == static_cast<int>(word & 0x1F));
  }

  // An image is loaded whole when it holds its version word (the fuzzer's inputs stay far below
  // the upper bound), and not at all otherwise.
  FirmwareImage loaded;
  TS_FUZZ_CHECK(DFU_LoadFile(loaded) == hasVersion);
  if (hasVersion) {
    TS_FUZZ_CHECK(loaded.size == static_cast<int32_t>(image.size()));
    TS_FUZZ_CHECK(std::memcmp(loaded.data, image.data(), image.size()) == 0);
  }
  std::free(loaded.data);

  dfu->PrintDFUStatus(status);

  // What the simulated camera accepts: a valid image gives its version word back, and a version
  // word makes a valid image.
  if (const auto version = camsim::dfu_image::Verify(image)) {
    TS_FUZZ_CHECK(*version == static_cast<uint16_t>(image[kImageVersionOffset] |
                                                    (image[kImageVersionOffset + 1] << 8)));
  }
  const uint16_t word = static_cast<uint16_t>(status.FW_lastVersion);
  const auto made = camsim::dfu_image::Make(word, image.size() % 8192);
  TS_FUZZ_CHECK(camsim::dfu_image::Verify(made) == word);
  return 0;
}

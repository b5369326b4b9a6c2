// GetAttachedFirmwareVersionNumber: the version word at byte 398 of the firmware image beside the
// program (".\SignedFirmwareImage\SignedFirmwareImage.bin", from the current directory).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hwlib/legacy/api/zanto_dll.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;

struct ImageCase {
  const char* name;
  int bytes;      // file length; -1: no file
  uint16_t word;  // at offset 398
  TZANTO_STATUS status;
  int major, minor, build;
};

class FirmwareImageVersion : public testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir = std::filesystem::temp_directory_path() / ("fwimage-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "SignedFirmwareImage");
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    // Leave the folder before removing it, so the process isn't left in a deleted directory.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir, previous;
};

TEST_P(FirmwareImageVersion, ReadsTheWordAtOffset398) {
  const ImageCase& c = GetParam();
  if (c.bytes >= 0) {
    std::vector<uint8_t> image(c.bytes, 0xEE);
    // The word fills bytes 398 and 399, so 400 bytes is the shortest file that holds it. It is
    // stored low byte first: 0x2E45 puts 0x45 at 398 and 0x2E at 399.
    if (c.bytes >= 400) {
      image[398] = static_cast<uint8_t>(c.word & 0xFF);
      image[399] = static_cast<uint8_t>(c.word >> 8);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // library reads it.
    std::ofstream(dir / "SignedFirmwareImage" / "SignedFirmwareImage.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
  }
  CZANTO_DLL dll;
  // Starting at -1 shows that a failed call leaves the outputs untouched.
  int major = -1, minor = -1, build = -1;
  EXPECT_EQ(dll.GetAttachedFirmwareVersionNumber(major, minor, build), c.status);
  EXPECT_EQ(major, c.major);
  EXPECT_EQ(minor, c.minor);
  EXPECT_EQ(build, c.build);
}

// The word splits into 4, 7 and 5 bits from the top: 0x2E45 is 0010 1110010 00101, giving 2, 114
// and 5.
const ImageCase kImages[] = {
    {"word 2E45", 4096, 0x2E45, zantoSuccess, 2, 114, 5},
    {"all bits", 400, 0xFFFF, zantoSuccess, 15, 127, 31},
    {"zero", 400, 0x0000, zantoSuccess, 0, 0, 0},
    {"file too short", 399, 0, zantoFailure, -1, -1, -1},
    {"no file", -1, 0, zantoFailure, -1, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(Images, FirmwareImageVersion, testing::ValuesIn(kImages),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace

// The signed-image tool writes files the simulated camera accepts, with the version word the
// library reads at offset 398.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camsim/dfu_image.h"
#include "platform/win32/paths.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs the built tool as a process of its own and gives its exit status: 0 for success, 2 for bad
// arguments, 1 when the file cannot be written.
int RunTool(const std::vector<std::string>& args) {
  return tstest::ChildProcess::Exec(MAKE_SIGNED_IMAGE_PATH, args).Wait();
}

TEST(MakeSignedImage, WritesAnImageTheCameraAccepts) {
  const std::string path = platform::SystemRoot() + "/image.bin";
  ASSERT_EQ(RunTool({path, "3.7.1", "1000"}), 0);
  const std::vector<uint8_t> image = ReadFile(path);
  ASSERT_EQ(image.size(), 1000u);
  // The word is stored low byte first. 3.7.1 packs as 3 * 4096 + 7 * 32 + 1 = 12513, which is
  // 0x30E1.
  EXPECT_EQ(image[398] | (image[399] << 8), 0x30E1);
  const auto version = camsim::dfu_image::Verify(image);
  // Stops the test when the image is refused, since the optional would be empty and must not be
  // read below.
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, camsim::dfu_image::VersionWord(3, 7, 1));
}

TEST(MakeSignedImage, RefusesBadArguments) {
  const std::string path = platform::SystemRoot() + "/bad.bin";
  // The major number has the top four bits of the word, so 15 is its largest value.
  EXPECT_EQ(RunTool({path, "16.0.0"}), 2);
  EXPECT_EQ(RunTool({path, "1.2"}), 2);
  // An image of 100 bytes could not even hold the version word at offset 398.
  EXPECT_EQ(RunTool({path, "1.2.3", "100"}), 2);
  EXPECT_EQ(RunTool({}), 2);
  EXPECT_EQ(RunTool({path, "1.2.3", "1000", "extra"}), 2);
  EXPECT_EQ(RunTool({"--help"}), 0);
  EXPECT_EQ(RunTool({platform::SystemRoot() + "/no/such/dir/x.bin", "1.2.3"}), 1);
}

TEST(MakeSignedImage, ChangedImageFailsTheCheck) {
  std::vector<uint8_t> image =
      camsim::dfu_image::Make(camsim::dfu_image::VersionWord(2, 40, 0), 500);
  EXPECT_TRUE(camsim::dfu_image::Verify(image));
  // One flipped bit is enough to make the check fail, which shows that it covers the contents and
  // not just the size.
  image[200] ^= 1;
  EXPECT_FALSE(camsim::dfu_image::Verify(image));
  EXPECT_FALSE(camsim::dfu_image::Verify(std::vector<uint8_t>(image.begin(), image.begin() + 100)));
}

}  // namespace

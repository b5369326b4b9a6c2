// contact_sheet as the main job runs it: the pictures of a run, each shrunk into a cell of the
// sheet with its label under it; a picture it cannot read fails the sheet, which is not written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/png/png_reader.h"
#include "tools/png/png_writer.h"

namespace {

namespace fs = std::filesystem;

class ContactSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of each case's own: the cases run side by side in processes of their own.
    dir_ = fs::path(::testing::TempDir()) /
           (std::string("contact-sheet-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  tstest::CommandResult Run(const std::string& args) const {
    return tstest::RunCommand(std::string(CONTACT_SHEET) + " " + args);
  }
  const uint8_t* Pixel(const zanto_probe::RgbPicture& p, int x, int y) const {
    return p.pixels.data() + (static_cast<size_t>(y) * p.width + x) * 3;
  }
  fs::path dir_;
};

TEST_F(ContactSheet, ShrinksEachPictureIntoItsCellAndLabelsIt) {
  // A red 1280 x 960 picture (shrunk by 4) and a grey 160 x 120 one (kept at its size).
  std::vector<uint8_t> red(1280 * 960 * 3, 0);
  for (size_t i = 0; i < red.size(); i += 3) red[i] = 200;
  ASSERT_TRUE(zanto_probe::WritePng(Path("red.png"), 1280, 960, 3, red));
  ASSERT_TRUE(
      zanto_probe::WritePng(Path("grey.png"), 160, 120, 1, std::vector<uint8_t>(160 * 120, 100)));
  const tstest::CommandResult r =
      Run(Path("sheet.png") + " " + Path("red.png") + " " + Path("grey.png"));
  ASSERT_EQ(r.code, 0) << r.output;

  zanto_probe::RgbPicture sheet;
  std::string error;
  ASSERT_TRUE(zanto_probe::ReadPngRgb(Path("sheet.png"), sheet, error)) << error;
  // Two cells of 320 x 240 with 8-pixel gaps, a 13-pixel label line under each.
  EXPECT_EQ(sheet.width, 8 + 2 * (320 + 8));
  EXPECT_EQ(sheet.height, 8 + 240 + 13 + 8);
  const uint8_t* redCentre = Pixel(sheet, 8 + 160, 8 + 120);
  EXPECT_EQ(redCentre[0], 200);
  EXPECT_EQ(redCentre[1], 0);
  const uint8_t* greyCentre = Pixel(sheet, 8 + 328 + 160, 8 + 120);
  EXPECT_EQ(greyCentre[0], 100);
  // The grey picture is not enlarged: outside its 160 x 120 the cell is the sheet's paper.
  const uint8_t* besideGrey = Pixel(sheet, 8 + 328 + 20, 8 + 120);
  EXPECT_NE(besideGrey[0], 100);
  // Each label line has ink.
  for (int cell = 0; cell < 2; ++cell) {
    int ink = 0;
    for (int y = 8 + 240; y < 8 + 240 + 13; ++y) {
      for (int x = 8 + cell * 328; x < 8 + cell * 328 + 320; ++x)
        ink += Pixel(sheet, x, y)[0] > 200;
    }
    EXPECT_GT(ink, 20) << "cell " << cell;
  }
}

TEST_F(ContactSheet, RefusesWhatItCannotRead) {
  std::ofstream(Path("not.png")) << "not a picture";
  ASSERT_TRUE(zanto_probe::WritePng(Path("ok.png"), 4, 4, 1, std::vector<uint8_t>(16, 7)));
  for (const std::string& args : {Path("sheet.png") + " " + Path("ok.png") + " " + Path("not.png"),
                                  Path("sheet.png") + " " + Path("missing.png")}) {
    const tstest::CommandResult r = Run(args);
    EXPECT_EQ(r.code, 1) << args;
    EXPECT_NE(r.output.find("contact_sheet: "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(Path("sheet.png"))) << args;
  }
  EXPECT_EQ(Run(Path("sheet.png")).code, 2);
  EXPECT_EQ(Run("--help").code, 0);
}

}  // namespace

// contact_sheet: the pictures a run wrote, on one sheet, each labelled with its name.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/contact_sheet/sheet.h"
#include "tools/png/png_reader.h"
#include "tools/png/png_writer.h"

namespace {

constexpr const char* kUsage =
    "usage: contact_sheet <sheet.png> <picture.png>...\n"
    "Writes the pictures, shrunk to fit cells of 320 x 240, four to a row, each labelled with\n"
    "its path as given, into <sheet.png>. Fails, writing nothing, when a picture cannot be read.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The sheet's path and at least one picture are required, so argc is 3 or more from here on.
  // Status 2 marks wrong arguments, 1 a picture or sheet that failed.
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<contact_sheet::Labelled> pictures;
  for (int i = 2; i < argc; ++i) {
    contact_sheet::Labelled entry;
    entry.label = argv[i];
    std::string error;
    // Pictures are all read before the sheet is written, so a failure here leaves a sheet from an
    // earlier run as it was.
    if (!zanto_probe::ReadPngRgb(argv[i], entry.picture, error)) {
      std::fprintf(stderr, "contact_sheet: %s: %s\n", argv[i], error.c_str());
      return 1;
    }
    pictures.push_back(std::move(entry));
  }
  const zanto_probe::RgbPicture sheet = contact_sheet::ComposeSheet(pictures);
  // The 3 must match ComposeSheet's pixel layout: three bytes a pixel, rows without padding.
  if (!zanto_probe::WritePng(argv[1], sheet.width, sheet.height, 3, sheet.pixels)) {
    std::fprintf(stderr, "contact_sheet: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

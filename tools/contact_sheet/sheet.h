// One picture of many: each picture shrunk into a cell of a grid, its label written under it.
#pragma once

#include <string>
#include <vector>

#include "tools/png/png_reader.h"

namespace contact_sheet {

struct Labelled {
  std::string label;
  zanto_probe::RgbPicture picture;
};

inline constexpr int kCellWidth = 320;
inline constexpr int kCellHeight = 240;
inline constexpr int kColumns = 4;

// Cells of kCellWidth x kCellHeight (each picture scaled to fit, its aspect kept, never enlarged),
// kColumns to a row, a label line under each; a label too long for its cell ends in "..".
zanto_probe::RgbPicture ComposeSheet(const std::vector<Labelled>& pictures);

}  // namespace contact_sheet

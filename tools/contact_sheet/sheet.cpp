/*
 * Lays pictures out on a dark grid and writes a centred label under each. ComposeSheet sizes the
 * sheet from the number of pictures, fills it with the paper shade, then hands DrawShrunk and
 * DrawLabel the top left corner of their part of a cell. Both write through Put straight into the
 * sheet's pixel buffer, so the buffer has to have its full size before either runs.
 */
#include "tools/contact_sheet/sheet.h"

#include <algorithm>
#include <cstdint>

#include "tools/contact_sheet/label_font.h"

namespace contact_sheet {
namespace {

constexpr int kGap = 8;
// Seven glyph rows with three blank rows above and three below; DrawLabel's offset of 3 relies on
// this.
constexpr int kLabelHeight = kGlyphHeight + 6;
constexpr int kAdvance = kGlyphWidth + 1;
constexpr uint8_t kPaper = 40;
constexpr uint8_t kInk = 235;

// Checks no bounds: callers must keep x and y inside the sheet. The index is widened before the
// multiplication so that a large sheet does not overflow int.
void Put(zanto_probe::RgbPicture& sheet, int x, int y, const uint8_t* rgb) {
  uint8_t* p = sheet.pixels.data() + (static_cast<size_t>(y) * sheet.width + x) * 3;
  p[0] = rgb[0];
  p[1] = rgb[1];
  p[2] = rgb[2];
}

// Box filter: each cell pixel is the mean of the source pixels it covers.
void DrawShrunk(zanto_probe::RgbPicture& sheet, int left, int top,
                const zanto_probe::RgbPicture& p) {
  // A picture without pixels would divide by zero below; its cell stays blank but still gets its
  // label.
  if (p.width <= 0 || p.height <= 0) return;
  // The tighter side decides: 1920 x 1080 gives min(1, 1/6, 2/9) = 1/6, so 320 x 180, placed 30
  // rows down in the cell.
  const double scale = std::min({1.0, static_cast<double>(kCellWidth) / p.width,
                                 static_cast<double>(kCellHeight) / p.height});
  const int w = std::max(1, static_cast<int>(p.width * scale));
  const int h = std::max(1, static_cast<int>(p.height * scale));
  left += (kCellWidth - w) / 2;
  top += (kCellHeight - h) / 2;
  for (int y = 0; y < h; ++y) {
    // y1 is where the next cell row starts, so the source rows are shared out without gaps or
    // overlap.
    const int y0 = y * p.height / h;
    const int y1 = std::max(y0 + 1, (y + 1) * p.height / h);
    for (int x = 0; x < w; ++x) {
      const int x0 = x * p.width / w;
      const int x1 = std::max(x0 + 1, (x + 1) * p.width / w);
      unsigned sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t* row = p.pixels.data() + (static_cast<size_t>(sy) * p.width + x0) * 3;
        for (int sx = x0; sx < x1; ++sx, row += 3) {
          sum[0] += row[0];
          sum[1] += row[1];
          sum[2] += row[2];
        }
      }
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      const uint8_t rgb[3] = {static_cast<uint8_t>(sum[0] / n), static_cast<uint8_t>(sum[1] / n),
                              static_cast<uint8_t>(sum[2] / n)};
      Put(sheet, left + x, top + y, rgb);
    }
  }
}

void DrawLabel(zanto_probe::RgbPicture& sheet, int left, int top, std::string text) {
  const size_t fits = kCellWidth / kAdvance;
  // 320 / 6 lets 53 characters fit; a longer label keeps its first 51 and gains the two dots.
  if (text.size() > fits) text = text.substr(0, fits - 2) + "..";
  const int start = left + (kCellWidth - static_cast<int>(text.size()) * kAdvance) / 2;
  const uint8_t ink[3] = {kInk, kInk, kInk};
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph& g = GlyphFor(text[i]);
    for (int r = 0; r < kGlyphHeight; ++r) {
      for (int c = 0; c < kGlyphWidth; ++c) {
        if (g[static_cast<size_t>(r)] & (0x10 >> c))
          Put(sheet, start + static_cast<int>(i) * kAdvance + c, top + 3 + r, ink);
      }
    }
  }
}

}  // namespace

zanto_probe::RgbPicture ComposeSheet(const std::vector<Labelled>& pictures) {
  const int count = static_cast<int>(pictures.size());
  const int columns = std::max(1, std::min(kColumns, count));
  // Rounds up: 5 pictures give (5 + 3) / 4 = 2 rows. An empty list still gives one blank cell.
  const int rows = std::max(1, (count + kColumns - 1) / kColumns);
  zanto_probe::RgbPicture sheet;
  sheet.width = kGap + columns * (kCellWidth + kGap);
  sheet.height = kGap + rows * (kCellHeight + kLabelHeight + kGap);
  sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, kPaper);
  for (int i = 0; i < count; ++i) {
    const int left = kGap + (i % kColumns) * (kCellWidth + kGap);
    const int top = kGap + (i / kColumns) * (kCellHeight + kLabelHeight + kGap);
    DrawShrunk(sheet, left, top, pictures[static_cast<size_t>(i)].picture);
    DrawLabel(sheet, left, top + kCellHeight, pictures[static_cast<size_t>(i)].label);
  }
  return sheet;
}

}  // namespace contact_sheet

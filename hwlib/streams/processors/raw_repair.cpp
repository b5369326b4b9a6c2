/*
 * Replaces the first two pixels of a surface with averages of their neighbours, one function per
 * layout. The values read lie outside the overwritten bytes, which needs a second row and a few
 * pixels of width; callers test for that first.
 */
#include "hwlib/streams/processors/raw_repair.h"

namespace zanto_processors {

void RepairDepthInfrared24(unsigned char* s, int width) {
  const size_t row = static_cast<size_t>(width) * 3;
  auto code = [&](size_t r, size_t c) { return int{ReadCode(s + r * row + c * 3)}; };
  auto ir = [&](size_t r, size_t c) { return int{s[r * row + c * 3 + 2]}; };
  // The sum is formed in int, so four 16-bit codes cannot overflow: 1000, 1004, 1008 and 1012 give
  // 1006.
  const int16_t d = static_cast<int16_t>((code(1, 2) + code(1, 1) + code(0, 2) + code(1, 0)) / 4);
  const unsigned char i =
      static_cast<unsigned char>((ir(1, 1) + ir(1, 2) + ir(1, 0) + ir(0, 2)) / 4);
  WriteCode(s, d);
  WriteCode(s + 3, d);
  s[2] = i;
  s[5] = i;
}

void RepairDepth16(unsigned char* s, int width) {
  const size_t w = static_cast<size_t>(width);
  auto d = [&](size_t i) { return int{ReadCode(s + 2 * i)}; };
  const int16_t v = static_cast<int16_t>((d(w + 1) + d(w + 2) + d(2) + d(w)) / 4);
  WriteCode(s, v);
  WriteCode(s + 2, v);
}

void RepairYuy2(unsigned char* s, int width) {
  const unsigned char* r = s + size_t{2} * static_cast<size_t>(width);
  // Bytes 4, 5 and 7 are the next pair's first luma and its two chroma values.
  const int s4 = s[4], s5 = s[5], s7 = s[7];
  const int r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
  s[0] = static_cast<unsigned char>((r0 + s4) / 2);
  s[2] = static_cast<unsigned char>((s4 + r2) / 2);
  s[1] = static_cast<unsigned char>((s5 + r1) / 2);
  s[3] = static_cast<unsigned char>((s7 + r3) / 2);
}

}  // namespace zanto_processors

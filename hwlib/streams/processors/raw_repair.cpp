#include "hwlib/streams/processors/raw_repair.h"

namespace zanto_processors {

void RepairDepthInfrared24(unsigned char* s, int width) {
  const size_t row = static_cast<size_t>(width) * 3;
  auto code = [&](size_t r, size_t c) { return int{ReadCode(s + r * row + c * 3)}; };
  auto ir = [&](size_t r, size_t c) { return int{s[r * row + c * 3 + 2]}; };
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

}  // namespace zanto_processors

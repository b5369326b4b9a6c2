/*
 * Tests the four low bits in turn and joins the matching names, so mask 5 gives "Color,IR".
 */
#include "service/libnox/stream_type.h"

namespace nox {

std::string StreamTypeToString(int32_t mask) {
  static constexpr const char* kNames[] = {"Color", "Depth", "IR", "Left"};
  std::string text;
  for (int bit = 0; bit < 4; ++bit) {
    if ((mask & (1 << bit)) == 0) continue;
    if (!text.empty()) text += ',';
    text += kNames[bit];
  }
  return text;
}

}  // namespace nox

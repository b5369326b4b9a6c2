// What the tests of the copy, fill, conversion and shift kernels share: placing a region of rows
// in a guarded buffer (ending at the guard page, or at a chosen misalignment with bytes to spare
// on both sides), and the machine's reach of each level.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"

namespace image_kernels_test {

// Whether the machine runs the kernels of `level` (level 3 also needs MOVBE).
inline bool Runs(int level) {
  if (level > vexa::provider::testing::NativeLevel()) return false;
  if (level != vexa::provider::vexaLevelMovbe) return true;
  const bool ok = vexa::provider::testing::ForceLevel(level);
  vexa::provider::vexa_own_cpuIndex.store(0);
  return ok;
}

constexpr int kAtGuard = -1;

// The first row of `rows` rows of `rowBytes` bytes, `step` bytes apart (negative: each row below
// the previous one). kAtGuard puts the region's highest byte right before the guard page, so any
// access past it faults; a misalignment 0..15 puts the first row that far past a 16-byte boundary,
// with at least 16 untouched bytes after the region.
inline uint8_t* Place(primstest::GuardedBuffer& buf, int64_t rowBytes, int64_t rows, int64_t step,
                      int misalign) {
  const int64_t across = (rows - 1) * std::llabs(step);
  const int64_t span = across + rowBytes;
  const int64_t firstFromLowest = step < 0 ? across : 0;
  int64_t lowest = static_cast<int64_t>(buf.size()) - span;
  if (misalign != kAtGuard) {
    lowest -= 16;
    while (((reinterpret_cast<uintptr_t>(buf.data()) + lowest + firstFromLowest) & 15) !=
           static_cast<uintptr_t>(misalign))
      --lowest;
  }
  if (lowest < 0) throw std::runtime_error("region larger than the buffer");
  return buf.data() + lowest + firstFromLowest;
}

}  // namespace image_kernels_test

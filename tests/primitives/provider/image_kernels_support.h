// What the image kernel tests share: planes laid out in guarded buffers (rows ending at or near the
// rear guard page, gapped or packed, either step sign, the first row at a chosen misalignment),
// the members of a family with their levels, and one case run against a reference on a snapshot
// of the destination buffer, so every byte outside the rows is checked as well.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "primitives/provider/testing.h"
#include "tests/primitives/prims_support.h"

namespace ik_test {

using primstest::GuardedBuffer;

inline bool Runs(int level) { return level <= vexa::provider::testing::NativeLevel(); }

template <typename Fn>
struct Member {
  const char* name;
  int level;
  Fn fn;
};

struct Plane {
  uint8_t* row0;
  int32_t step;
};

// Where a plane of `rows` rows of `rowBytes` bytes sits in its buffer.
struct Shape {
  size_t gap = 0;         // bytes between rows
  bool negative = false;  // row 0 at the highest address
  int mis = 0;            // row 0's address mod 16
  bool atGuard = false;   // the highest row ends at the guard page (mis as it falls)
};

inline size_t Span(size_t rowBytes, int rows, const Shape& s) {
  return static_cast<size_t>(rows - 1) * (rowBytes + s.gap) + rowBytes;
}

inline std::unique_ptr<GuardedBuffer> BufferFor(size_t rowBytes, int rows, const Shape& s) {
  return std::make_unique<GuardedBuffer>(Span(rowBytes, rows, s) + 16);
}

// The highest byte lies within 15 bytes of the guard page (on it with atGuard).
inline Plane Place(GuardedBuffer& b, size_t rowBytes, int rows, const Shape& s) {
  const size_t stride = rowBytes + s.gap, span = Span(rowBytes, rows, s);
  uint8_t* row0 = nullptr;
  for (size_t pad = 0; pad < 16; ++pad) {
    uint8_t* lowest = b.end() - pad - span;
    row0 = s.negative ? lowest + static_cast<size_t>(rows - 1) * stride : lowest;
    if (s.atGuard || (reinterpret_cast<uintptr_t>(row0) & 15) == static_cast<uintptr_t>(s.mis))
      break;
  }
  const int32_t step = static_cast<int32_t>(stride);
  return {row0, s.negative ? -step : step};
}

inline std::string Describe(const char* name, int w, int h, const Shape& s, const Shape& d) {
  return std::string(name) + " w=" + std::to_string(w) + " h=" + std::to_string(h) + " src(gap " +
         std::to_string(s.gap) + (s.negative ? " neg" : "") + " mis " + std::to_string(s.mis) +
         (s.atGuard ? " guard" : "") + ") dst(gap " + std::to_string(d.gap) +
         (d.negative ? " neg" : "") + " mis " + std::to_string(d.mis) +
         (d.atGuard ? " guard" : "") + ")";
}

// A source plane and a destination plane in buffers of their own; `run` calls the kernel, `ref`
// writes the expected result into the snapshot of the destination buffer (its plane pointer
// translated). The whole destination buffer must match and the source stay as it was.
inline ::testing::AssertionResult RunPlanes(
    size_t srcRowBytes, int srcRows, const Shape& ss, size_t dstRowBytes, int dstRows,
    const Shape& ds, uint32_t seed,
    const std::function<void(const uint8_t*, int32_t, uint8_t*, int32_t)>& run,
    const std::function<void(const uint8_t*, int32_t, uint8_t*, int32_t)>& ref) {
  auto sb = BufferFor(srcRowBytes, srcRows, ss);
  auto db = BufferFor(dstRowBytes, dstRows, ds);
  sb->Fill(seed);
  db->Fill(seed * 7 + 1);
  const Plane sp = Place(*sb, srcRowBytes, srcRows, ss);
  const Plane dp = Place(*db, dstRowBytes, dstRows, ds);
  const std::vector<uint8_t> srcBefore = sb->Snapshot();
  std::vector<uint8_t> expected = db->Snapshot();
  ref(sp.row0, sp.step, db->In(expected, dp.row0), dp.step);
  run(sp.row0, sp.step, dp.row0, dp.step);
  if (!sb->Equals(srcBefore)) return ::testing::AssertionFailure() << "source changed";
  const std::vector<uint8_t> got = db->Snapshot();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != expected[i]) {
      const int64_t off = static_cast<int64_t>(db->data() + i - dp.row0);
      return ::testing::AssertionFailure()
             << "destination byte at offset " << off << " from row 0: got " << int{got[i]}
             << ", expected " << int{expected[i]};
    }
  return ::testing::AssertionSuccess();
}

// One plane changed in place; `ref` works on the snapshot.
inline ::testing::AssertionResult RunInPlace(size_t rowBytes, int rows, const Shape& s,
                                             uint32_t seed,
                                             const std::function<void(uint8_t*, int32_t)>& run,
                                             const std::function<void(uint8_t*, int32_t)>& ref) {
  auto b = BufferFor(rowBytes, rows, s);
  b->Fill(seed);
  const Plane p = Place(*b, rowBytes, rows, s);
  std::vector<uint8_t> expected = b->Snapshot();
  ref(b->In(expected, p.row0), p.step);
  run(p.row0, p.step);
  if (!b->Equals(expected)) {
    const std::vector<uint8_t> got = b->Snapshot();
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != expected[i])
        return ::testing::AssertionFailure()
               << "byte at offset " << static_cast<int64_t>(b->data() + i - p.row0)
               << " from row 0: got " << int{got[i]} << ", expected " << int{expected[i]};
  }
  return ::testing::AssertionSuccess();
}

// The step kinds every plane test covers: packed, gapped, negative, and at the guard page.
inline std::vector<Shape> StepKinds(int mis) {
  return {Shape{0, false, mis, false}, Shape{5, false, mis, false}, Shape{0, true, mis, false},
          Shape{3, true, mis, false},  Shape{0, false, mis, true},  Shape{2, true, mis, true}};
}

}  // namespace ik_test

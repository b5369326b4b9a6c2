// Helpers of the QR tests: the levels to run at, and byte-strided matrices in guarded buffers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"
#include "tests/primitives/service/level_support.h"
#include "tests/primitives/prims_support.h"

namespace svc_qr_test {

using service_test::AllLevels;
using service_test::LevelName;

// A test at one level (the first element of its parameter); a level the machine lacks is
// skipped, and level 0 is restored afterwards.
template <class Case>
class AtLevel : public ::testing::TestWithParam<std::tuple<int, Case>> {
 protected:
  int level() const { return std::get<0>(this->GetParam()); }
  const Case& param() const { return std::get<1>(this->GetParam()); }
  void SetUp() override {
    if (!vexa::service::testing::ForceLevel(level()))
      GTEST_SKIP() << LevelName(level()) << " is above this machine";
  }
  void TearDown() override { vexa::service::vexa_own_cpuIndex.store(0); }
};

// "<level>_<case name>" for a case type with a `name` member.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, Case>>& info) {
  return std::string(LevelName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// A shape in elements and byte strides: element (r, c) at r * s1 + c * s2.
struct Strides {
  int32_t s1;
  int32_t s2;
};

// Where Placed puts an array's last element: right before the rear guard page.
constexpr int kAtGuard = -1;

// A rows x cols array of doubles at the given strides, alone in a guarded buffer. With kAtGuard
// its last element ends right before the rear guard page, so any access past it faults; with a
// `misalign` of 0 to 24 its first element lies that many bytes past a 32-byte boundary (and a few
// spare bytes may follow the last one). The bytes between and around the elements keep random
// fill, so a write outside the elements shows in Untouched().
class Placed {
 public:
  Placed(int32_t rows, int32_t cols, Strides st, uint32_t seed, int misalign = kAtGuard)
      : rows_(rows), cols_(cols), st_(st) {
    const size_t span = (static_cast<size_t>(rows) - 1) * st.s1 +
                        (static_cast<size_t>(cols) - 1) * st.s2 + sizeof(double);
    const size_t tail = misalign < 0 ? 0 : (32 - (span + misalign) % 32) % 32;
    buf_ = std::make_unique<primstest::GuardedBuffer>(span + tail);
    buf_->Fill(seed);
    base_ = reinterpret_cast<double*>(buf_->end() - tail - span);
    if (misalign >= 0 && reinterpret_cast<uintptr_t>(base_) % 32 != static_cast<size_t>(misalign))
      throw std::logic_error("misplaced array");
    snapshot_ = buf_->Snapshot();
  }

  double* data() { return base_; }
  double& at(int32_t r, int32_t c) {
    return *reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(base_) + ptrdiff_t{r} * st_.s1 +
                                      ptrdiff_t{c} * st_.s2);
  }
  Strides strides() const { return st_; }

  // Writes a row-major rows x cols matrix into the elements and takes a new snapshot.
  void Set(const std::vector<double>& m) {
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols_; ++c) at(r, c) = m[static_cast<size_t>(r) * cols_ + c];
    Keep();
  }
  std::vector<double> Get() {
    std::vector<double> m(static_cast<size_t>(rows_) * cols_);
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols_; ++c) m[static_cast<size_t>(r) * cols_ + c] = at(r, c);
    return m;
  }
  // The first `cols` elements of each row only (a solution vector's written part).
  std::vector<double> Get(int32_t cols) {
    std::vector<double> m;
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols; ++c) m.push_back(at(r, c));
    return m;
  }
  void Keep() { snapshot_ = buf_->Snapshot(); }
  // Every byte as at the last snapshot.
  bool Untouched() { return buf_->Equals(snapshot_); }
  // Every byte outside the first `cols` elements of each row as at the last snapshot.
  bool UntouchedBesides(int32_t cols) {
    std::vector<uint8_t> now = buf_->Snapshot();
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&at(r, c));
        std::memcpy(buf_->In(now, p), buf_->In(snapshot_, p), sizeof(double));
      }
    return std::memcmp(now.data(), snapshot_.data(), now.size()) == 0;
  }

 private:
  int32_t rows_, cols_;
  Strides st_;
  std::unique_ptr<primstest::GuardedBuffer> buf_;
  double* base_ = nullptr;
  std::vector<uint8_t> snapshot_;
};

// A random row-major matrix with entries in [-1, 1] and `diagonal` added to (i, i): well
// conditioned for a diagonal of a few units.
inline std::vector<double> RandomMatrix(int32_t rows, int32_t cols, uint32_t seed,
                                        double diagonal = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> m(static_cast<size_t>(rows) * cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      m[static_cast<size_t>(r) * cols + c] = u(rng) + (r == c ? diagonal : 0);
  return m;
}

// Largest |a - b| over two equally long arrays, and the largest |b|.
struct Deviation {
  double diff = 0;
  double scale = 0;
};
inline Deviation Compare(const std::vector<double>& a, const std::vector<double>& b) {
  Deviation d;
  for (size_t i = 0; i < a.size(); ++i) {
    d.diff = std::max(d.diff, std::fabs(a[i] - b[i]));
    d.scale = std::max(d.scale, std::fabs(b[i]));
  }
  return d;
}

}  // namespace svc_qr_test

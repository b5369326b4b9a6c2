// What the projection tests share: running a case at one level, random calibrations, and the
// comparison of float results with the double reference.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"
#include "tests/primitives/service/level_support.h"

namespace svc_projection_test {

using service_test::AllLevels;
using service_test::LevelName;
using service_test::LevelParamName;

using namespace vexa::service;

// Forces `level` for the life of the guard and goes back to level 0 after.
class LevelGuard {
 public:
  explicit LevelGuard(int level) : ok_(vexa::service::testing::ForceLevel(level)) {}
  ~LevelGuard() { vexa_own_cpuIndex.store(0); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Each test case runs at one level; levels the machine cannot run are skipped.
class AtLevel : public service_test::AtLevel {
 protected:
  bool grouped() const { return GetParam() >= vexaLevelAvx; }
};

// Floats against the double reference: each value within kRelative of a scale, NaN where the
// reference has NaN, infinities exactly. The results are sums, products and quotients of terms
// about the size of the scale, rounded at every step in single precision (a few units in the
// last place of the scale). The scale is the largest magnitude of the value's own point when
// `group` (values per point) is given, which suits camera-space points; else of the whole array,
// which suits pixel coordinates (an offset added to a product of similar size).
constexpr double kRelative = 1e-5;

inline ::testing::AssertionResult NearReference(const std::vector<float>& got,
                                                const std::vector<double>& want, int group = 0) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " values, want " << want.size();
  double arrayScale = 1;
  for (double w : want)
    if (std::isfinite(w)) arrayScale = std::max(arrayScale, std::fabs(w));
  for (size_t i = 0; i < got.size(); ++i) {
    double scale = arrayScale;
    if (group > 0) {
      scale = 1;
      const size_t first = i / group * group;
      for (size_t k = first; k < first + group && k < want.size(); ++k)
        if (std::isfinite(want[k])) scale = std::max(scale, std::fabs(want[k]));
    }
    const double g = got[i], w = want[i];
    bool ok;
    if (std::isnan(w))
      ok = std::isnan(g);
    else if (std::isinf(w))
      ok = g == w;
    else
      ok = std::fabs(g - w) <= kRelative * scale;
    if (!ok)
      return ::testing::AssertionFailure() << "value " << i << ": " << g << ", want " << w
                                           << " (bound " << kRelative * scale << ")";
  }
  return ::testing::AssertionSuccess();
}

// Floats read from any byte address.
inline std::vector<float> ReadFloats(const void* p, size_t n) {
  std::vector<float> v(n);
  std::memcpy(v.data(), p, n * sizeof(float));
  return v;
}

// A depth camera about the size of the real one, and a colour camera beside it.
inline VexaCameraIntrinsics DepthIntrinsics(std::mt19937& rng) {
  std::uniform_real_distribution<float> f(450, 650), c(-20, 20);
  return {f(rng), 320 + c(rng), f(rng), 240 + c(rng)};
}
inline VexaLensDistortion RandomLens(std::mt19937& rng) {
  std::uniform_real_distribution<float> k(-0.2f, 0.2f), p(-0.02f, 0.02f);
  return {k(rng), k(rng) * 0.5f, p(rng), p(rng), k(rng) * 0.2f};
}
// A rotation a few degrees from the identity.
inline std::vector<float> RandomRotation(std::mt19937& rng) {
  std::uniform_real_distribution<double> a(-0.1, 0.1);
  const double ax = a(rng), ay = a(rng), az = a(rng);
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay),
               cz = std::cos(az), sz = std::sin(az);
  const double m[9] = {cy * cz,
                       sx * sy * cz - cx * sz,
                       cx * sy * cz + sx * sz,
                       cy * sz,
                       sx * sy * sz + cx * cz,
                       cx * sy * sz - sx * cz,
                       -sy,
                       sx * cy,
                       cx * cy};
  return std::vector<float>(m, m + 9);
}
inline std::vector<float> RandomTranslation(std::mt19937& rng) {
  std::uniform_real_distribution<float> t(-60, 60);
  return {t(rng), t(rng), t(rng)};
}

}  // namespace svc_projection_test

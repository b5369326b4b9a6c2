/*
 * Turns one set of optical constants into both the calibration tables and the rays that pixels
 * look along, so that the two agree. Depth rays come from a normalised column and row sent through
 * the lens polynomial; colour rays come from a pinhole camera whose direction is turned back into
 * depth-camera axes. ProjectToColor goes the other way, from a point to a colour position. The row
 * functions take columns that are already normalised, and their AVX versions repeat the scalar
 * arithmetic step by step, leaving the remaining columns to the scalar loop.
 */
#include "camsim/rig.h"

#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace camsim::rig {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Depth camera: normalised focal lengths and principal point, lens polynomial.
constexpr double kFx = 1.327, kFy = 1.770, kPx = 0.012, kPy = -0.009;
constexpr double kK1 = 0.045, kK2 = -0.012, kP1 = 0.0011, kP2 = -0.0008, kK3 = 0.002;
// Colour camera, for its 16:9 image.
constexpr double kCfx = 1.43, kCfy = 2.54, kCpx = -0.006, kCpy = 0.011;
// Its position in depth-camera millimetres and its small turn against the depth camera.
constexpr Vec3 kColorCentre{25.0, 0.4, -1.2};
constexpr double kYawDeg = 0.5, kPitchDeg = -0.3, kRollDeg = 0.2;
// Depth code 65535 stands for 65535 mm: a code is millimetres.
constexpr double kDepthRangeMm = 65535.0;
// The 4:3 colour image is the middle three quarters of the 16:9 one.
constexpr double kFourByThreeScale = 4.0 / 3.0;
// A 16:9 position u becomes u * 4/3 - 1/6 in the 4:3 image, so 0.125 maps to 0 and 0.875 to 1.
constexpr double kFourByThreeShift = 1.0 / 6.0;
// Generation 1.5 tables carry the parameters after a 16-byte header that starts with the
// version; generation 1.0 tables are versioned tables (marker 0x0A14, version 1.4) that also
// carry the temperatures the camera was calibrated at (its resting ones), which the host's thermal
// model starts from.
constexpr int kGen15ParamsOffset = 16;
// The 112 floats take 448 bytes and end at 452, short of the temperatures at 516.
constexpr int kGen10ParamsOffset = 4;
constexpr uint16_t kVersionedMarker = 0x0A14;
constexpr int kTesterDataOffset = 516;
constexpr float kCalibrationMemsC = 42.5f, kCalibrationIrC = 35.0f;

struct Mat3 {
  double m[3][3];
};

// Applied to a column vector, the product turns by yaw first, then pitch, then roll. It takes
// depth-camera axes to colour-camera axes.
Mat3 Rotation() {
  const double a = kYawDeg * kPi / 180, b = kPitchDeg * kPi / 180, c = kRollDeg * kPi / 180;
  const Mat3 ry{{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
  const Mat3 rx{{{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}}};
  const Mat3 rz{{{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}}};
  auto mul = [](const Mat3& p, const Mat3& q) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) r.m[i][j] += p.m[i][k] * q.m[k][j];
    return r;
  };
  return mul(rz, mul(rx, ry));
}

const Mat3& R() {
  static const Mat3 r = Rotation();
  return r;
}

// Whole-number products keep the test exact: 640 x 480 gives 1920 on both sides, 1920 x 1080 gives
// 5760 and 4320.
bool IsFourByThree(int width, int height) { return width * 3 == height * 4; }

// Fills the layout by index: 0 the depth range, 1 to 9 the depth matrix by rows, 15 to 19 the
// lens, 63 to 74 the colour projection, 75 to 83 the colour matrix. Slots that are not written
// stay zero.
std::array<float, kParameterCount> BuildParameters() {
  std::array<float, kParameterCount> p{};
  p[0] = static_cast<float>(kDepthRangeMm);
  const double depthK[9] = {kFx, 0, kPx, 0, kFy, kPy, 0, 0, 1};
  for (int i = 0; i < 9; ++i) p[1 + i] = static_cast<float>(depthK[i]);
  p[15] = static_cast<float>(kK1);
  p[16] = static_cast<float>(kK2);
  p[17] = static_cast<float>(kP1);
  p[18] = static_cast<float>(kP2);
  p[19] = static_cast<float>(kK3);
  // The depth processor's own constants, which only the coefficients of the thermal update use.
  for (int i = 20; i <= 37; ++i) p[i] = 0.25f + 0.0625f * static_cast<float>(i - 20);
  for (int i = 53; i <= 62; ++i) p[i] = 0.001f * static_cast<float>(i - 52);
  // Colour projection K [R | -R C].
  const double K[3][3] = {{kCfx, 0, kCpx}, {0, kCfy, kCpy}, {0, 0, 1}};
  // t = -R C, so that the colour camera's own centre lands on zero.
  double t[3];
  for (int i = 0; i < 3; ++i)
    t[i] = -(R().m[i][0] * kColorCentre.x + R().m[i][1] * kColorCentre.y +
             R().m[i][2] * kColorCentre.z);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += K[i][k] * (j < 3 ? R().m[k][j] : t[k]);
      // Rows of four: the last element, i = 2 and j = 3, goes to 74, just before the colour
      // matrix.
      p[63 + 4 * i + j] = static_cast<float>(v);
    }
  }
  const double colorK[9] = {kCfx, 0, kCpx, 0, kCfy, kCpy, 0, 0, 1};
  for (int i = 0; i < 9; ++i) p[75 + i] = static_cast<float>(colorK[i]);
  return p;
}

}  // namespace

const std::array<float, kParameterCount>& Parameters() {
  static const std::array<float, kParameterCount> p = BuildParameters();
  return p;
}

// Generation 0 gets the 1.0 table; any other value gets the 1.5 one. Bytes not set here stay zero.
std::vector<uint8_t> CalibrationTable(int generation) {
  std::vector<uint8_t> table(kCalibrationTableBytes, 0);
  const auto& p = Parameters();
  if (generation == 0) {
    // The marker is stored low byte first: 0x14, then 0x0A.
    table[0] = static_cast<uint8_t>(kVersionedMarker & 0xFF);
    table[1] = static_cast<uint8_t>(kVersionedMarker >> 8);
    table[2] = 1;  // version 1.4
    table[3] = 4;
    std::memcpy(table.data() + kGen10ParamsOffset, p.data(), p.size() * 4);
    // Its depth code counts 1/32 mm: code 65535 stands for 65535 / 32 mm.
    const float range = static_cast<float>(kDepthRangeMm / kGen10CodesPerMm);
    // Must follow the copy of the parameters, which puts the 1.5 range of 65535 in this slot; here
    // it becomes about 2047.97.
    std::memcpy(table.data() + kGen10ParamsOffset, &range, 4);
    const float temperatures[2] = {kCalibrationMemsC, kCalibrationIrC};
    std::memcpy(table.data() + kTesterDataOffset, temperatures, sizeof(temperatures));
  } else {
    table[0] = 3;  // version 3.0
    std::memcpy(table.data() + kGen15ParamsOffset, p.data(), p.size() * 4);
  }
  return table;
}

// Undoes the normalised depth matrix. Column 320 of 640 gives (0 - 0.012) / 1.327, about -0.009.
// No half pixel is added, unlike in ColorColumn.
double DepthColumn(double c, int width) { return (c / width * 2 - 1 - kPx) / kFx; }

double DepthRow(double r, int height) { return (r / height * 2 - 1 - kPy) / kFy; }

namespace {
// The lens: normalised position (x, y) to the ray's direction.
Vec3 Distort(double x, double y) {
  // s is the squared distance from the optical axis. The order of the products below matters,
  // since DepthRaysAvx repeats it to get the same last bits.
  const double s = x * x + y * y;
  const double radial = 1 + kK1 * s + kK2 * s * s + kK3 * s * s * s;
  return Vec3{radial * x + 2 * kP1 * x * y + kP2 * (s + 2 * x * x),
              radial * y + 2 * kP2 * x * y + kP1 * (s + 2 * y * y), 1.0};
}
}  // namespace

Vec3 DepthRay(double c, double r, int width, int height) {
  return Distort(DepthColumn(c, width), DepthRow(r, height));
}

void DepthRays(const double* columns, int count, double row, Vec3* rays) {
  for (int i = 0; i < count; ++i) rays[i] = Distort(columns[i], row);
}

namespace {
// Distort's arithmetic in its order, four columns at a time: a lane rounds as scalar code does.
__attribute__((target("avx"))) int DepthRaysAvx(const double* columns, int count, double row,
                                                double* xs, double* ys) {
  // 2 * kP1 can be formed ahead because the scalar expression also multiplies those two first. The
  // target is plain AVX, without fused multiply-add, which would round once where the scalar code
  // rounds twice.
  const __m256d y = _mm256_set1_pd(row), one = _mm256_set1_pd(1), two = _mm256_set1_pd(2),
                k1 = _mm256_set1_pd(kK1), k2 = _mm256_set1_pd(kK2), k3 = _mm256_set1_pd(kK3),
                p1 = _mm256_set1_pd(kP1), p2 = _mm256_set1_pd(kP2), twoP1 = _mm256_set1_pd(2 * kP1),
                twoP2 = _mm256_set1_pd(2 * kP2);
  int i = 0;
  // Takes whole groups of four only and returns the first column not done: with a count of 10 it
  // returns 8, and the caller finishes 8 and 9.
  for (; i + 4 <= count; i += 4) {
    // Unaligned loads and stores, so callers may pass a pointer into the middle of a table.
    const __m256d x = _mm256_loadu_pd(columns + i);
    const __m256d s = _mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y));
    const __m256d radial = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(one, _mm256_mul_pd(k1, s)),
                                                       _mm256_mul_pd(_mm256_mul_pd(k2, s), s)),
                                         _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(k3, s), s), s));
    _mm256_storeu_pd(
        xs + i,
        _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(radial, x), _mm256_mul_pd(_mm256_mul_pd(twoP1, x), y)),
            _mm256_mul_pd(p2, _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(two, x), x)))));
    _mm256_storeu_pd(
        ys + i,
        _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(radial, y), _mm256_mul_pd(_mm256_mul_pd(twoP2, x), y)),
            _mm256_mul_pd(p1, _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(two, y), y)))));
  }
  return i;
}
}  // namespace

void DepthRays(const double* columns, int count, double row, double* xs, double* ys) {
  // The processor is asked once, and the AVX function must not run where the answer is no.
  static const bool avx = __builtin_cpu_supports("avx");
  for (int i = avx ? DepthRaysAvx(columns, count, row, xs, ys) : 0; i < count; ++i) {
    const Vec3 d = Distort(columns[i], row);
    xs[i] = d.x;
    ys[i] = d.y;
  }
}

Vec3 ColorOrigin() { return kColorCentre; }

double ColorColumn(double cu, int width, int height) {
  // The half moves from the pixel's edge to its centre. For column 0 of 640 x 480, u is about
  // 0.0008, and the 4:3 step turns it into about 0.1256 of the 16:9 width.
  double u = (cu + 0.5) / width;
  if (IsFourByThree(width, height)) u = (u + kFourByThreeShift) / kFourByThreeScale;
  return (2 * u - 1 - kCpx) / kCfx;
}

// Needs no 4:3 case, because the narrower image loses only its sides and keeps the full height.
double ColorRow(double cv, int height) {
  const double v = (cv + 0.5) / height;
  return (2 * v - 1 - kCpy) / kCfy;
}

namespace {
// The colour camera's direction (xc, yc, 1) turned into the depth camera's axes (R transposed).
Vec3 TurnColourRay(const Mat3& r, double xc, double yc) {
  // A rotation's transpose is its inverse, hence the swapped indices below. The result is not
  // scaled, so its z is close to 1 but not exactly 1, and callers must use it.
  const double dc[3] = {xc, yc, 1};
  Vec3 d;
  d.x = r.m[0][0] * dc[0] + r.m[1][0] * dc[1] + r.m[2][0] * dc[2];
  d.y = r.m[0][1] * dc[0] + r.m[1][1] * dc[1] + r.m[2][1] * dc[2];
  d.z = r.m[0][2] * dc[0] + r.m[1][2] * dc[1] + r.m[2][2] * dc[2];
  return d;
}
}  // namespace

Vec3 ColorRay(double cu, double cv, int width, int height) {
  return TurnColourRay(R(), ColorColumn(cu, width, height), ColorRow(cv, height));
}

void ColorRays(const double* columns, int count, double row, Vec3* rays) {
  const Mat3& r = R();
  for (int i = 0; i < count; ++i) rays[i] = TurnColourRay(r, columns[i], row);
}

namespace {
// TurnColourRay's arithmetic in its order, four columns at a time.
__attribute__((target("avx"))) int ColorRaysAvx(const double* columns, int count, double row,
                                                double* xs, double* ys, double* zs) {
  const Mat3& r = R();
  const __m256d y = _mm256_set1_pd(row), one = _mm256_set1_pd(1);
  // Each matrix element is spread over four lanes once, outside the loop.
  __m256d m[3][3];
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) m[j][k] = _mm256_set1_pd(r.m[j][k]);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_loadu_pd(columns + i);
    double* outs[3] = {xs, ys, zs};
    // The first index runs over the matrix rows, which gives the transpose as in TurnColourRay.
    for (int k = 0; k < 3; ++k)
      _mm256_storeu_pd(outs[k] + i, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m[0][k], x),
                                                                _mm256_mul_pd(m[1][k], y)),
                                                  _mm256_mul_pd(m[2][k], one)));
  }
  return i;
}
}  // namespace

void ColorRays(const double* columns, int count, double row, double* xs, double* ys, double* zs) {
  static const bool avx = __builtin_cpu_supports("avx");
  const Mat3& r = R();
  // Starts where the AVX part stopped, or at 0 without it.
  for (int i = avx ? ColorRaysAvx(columns, count, row, xs, ys, zs) : 0; i < count; ++i) {
    const Vec3 d = TurnColourRay(r, columns[i], row);
    xs[i] = d.x;
    ys[i] = d.y;
    zs[i] = d.z;
  }
}

// Shifts the point to the colour camera's centre, turns it, then divides by depth. True does not
// mean that the position lies inside the image; callers check that themselves if they need it.
bool ProjectToColor(const Vec3& p, int width, int height, double& cu, double& cv) {
  const double q[3] = {p.x - kColorCentre.x, p.y - kColorCentre.y, p.z - kColorCentre.z};
  double c[3];
  for (int i = 0; i < 3; ++i) c[i] = R().m[i][0] * q[0] + R().m[i][1] * q[1] + R().m[i][2] * q[2];
  // Also keeps a zero depth out of the divisions below; cu and cv are left untouched.
  if (c[2] <= 0) return false;
  double u = (kCfx * c[0] / c[2] + kCpx) * 0.5 + 0.5;
  const double v = (kCfy * c[1] / c[2] + kCpy) * 0.5 + 0.5;
  // The inverse of the 4:3 step in ColorColumn; the two must change together.
  if (IsFourByThree(width, height)) u = u * kFourByThreeScale - kFourByThreeShift;
  // Positions count from the pixel's edge, so a point on the ray of ColorRay(cu, cv) comes back as
  // cu + 0.5, cv + 0.5, up to rounding.
  cu = u * width;
  cv = v * height;
  return true;
}

}  // namespace camsim::rig

#include "camsim/scene.h"

#include "camsim/rig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <immintrin.h>

namespace camsim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWallMm = 2000;        // the back wall: the plane z = 2000 mm
constexpr double kFloorMm = 230;        // the floor: the plane y = 230 mm (y points down)
constexpr double kBallCentreMm = 1100;  // depth of the ball's centre
constexpr double kBallRadiusMm = 140;
constexpr double kBallBoxMargin = 1.6;  // the ball's image box, over its pinhole radius
constexpr int kBallBoxPadding = 4;
constexpr std::uint64_t kOrbitUs = 4000000;  // the ball circles once every 4 s

// What a ray of the rig meets first.
struct Hit {
  double depth = kWallMm;  // z in depth-camera millimetres
  rig::Vec3 point;
  bool onBall = false;
  bool onFloor = false;
  double facing = 0;  // on the ball: how squarely the surface faces the viewer, 0 .. 1
};

// Where the ball's centre stands in the depth image at a time, as a fraction of its width and
// height: it circles there.
double BallColumn(std::uint64_t timeUs) {
  const double phase = 2 * kPi * static_cast<double>(timeUs % kOrbitUs) / kOrbitUs;
  return 0.5 + 0.3 * std::cos(phase);
}
double BallRow(std::uint64_t timeUs) {
  const double phase = 2 * kPi * static_cast<double>(timeUs % kOrbitUs) / kOrbitUs;
  return 0.45 + 0.15 * std::sin(phase);
}

// The ball's centre at a time.
rig::Vec3 BallCentre(std::uint64_t timeUs) {
  const rig::Vec3 ray = rig::DepthRay(BallColumn(timeUs), BallRow(timeUs), 1, 1);
  return {ray.x * kBallCentreMm, ray.y * kBallCentreMm, kBallCentreMm};
}

// The first surface along origin + s * direction (s > 0).
Hit Trace(const rig::Vec3& o, const rig::Vec3& d, const rig::Vec3& ball) {
  Hit hit;
  double best = (kWallMm - o.z) / d.z;
  if (d.y > 0) {
    const double s = (kFloorMm - o.y) / d.y;
    if (s > 0 && s < best) {
      best = s;
      hit.onFloor = true;
    }
  }
  const rig::Vec3 oc{o.x - ball.x, o.y - ball.y, o.z - ball.z};
  const double a = d.x * d.x + d.y * d.y + d.z * d.z;
  const double b = oc.x * d.x + oc.y * d.y + oc.z * d.z;
  const double c = oc.x * oc.x + oc.y * oc.y + oc.z * oc.z - kBallRadiusMm * kBallRadiusMm;
  const double disc = b * b - a * c;
  if (disc >= 0) {
    const double s = (-b - std::sqrt(disc)) / a;
    if (s > 0 && s < best) {
      best = s;
      hit.onBall = true;
      hit.onFloor = false;
    }
  }
  hit.point = {o.x + best * d.x, o.y + best * d.y, o.z + best * d.z};
  hit.depth = hit.point.z;
  if (hit.onBall) {
    const double nz = (hit.point.z - ball.z) / kBallRadiusMm;
    hit.facing = std::clamp(-nz, 0.0, 1.0);
  }
  return hit;
}

// Whether the ray origin + s * direction may meet the ball: the discriminant of Trace's sphere
// test, generous by a relative tolerance, so a ray it turns down surely misses and its pixel is the
// background's.
bool MayMeetBall(const rig::Vec3& o, const rig::Vec3& d, const rig::Vec3& ball) {
  const rig::Vec3 oc{o.x - ball.x, o.y - ball.y, o.z - ball.z};
  const double a = d.x * d.x + d.y * d.y + d.z * d.z;
  const double b = oc.x * d.x + oc.y * d.y + oc.z * d.z;
  const double c = oc.x * oc.x + oc.y * oc.y + oc.z * oc.z - kBallRadiusMm * kBallRadiusMm;
  const double disc = b * b - a * c;
  return disc >= -1e-9 * (b * b + std::fabs(a * c));
}

// MayMeetBall of the depth rays (xs[i], ys[i], 1) from the depth camera, i < n, into may[i]: the
// same arithmetic in its order, four rays at a time where the machine has AVX.
void MayMeetBallScalar(const double* xs, const double* ys, int n, const rig::Vec3& ball,
                       std::uint8_t* may) {
  for (int i = 0; i < n; ++i) may[i] = MayMeetBall(rig::Vec3{}, rig::Vec3{xs[i], ys[i], 1.0}, ball);
}

__attribute__((target("avx"))) void MayMeetBallAvx(const double* xs, const double* ys, int n,
                                                   const rig::Vec3& ball, std::uint8_t* may) {
  const rig::Vec3 oc{0 - ball.x, 0 - ball.y, 0 - ball.z};
  const double c = oc.x * oc.x + oc.y * oc.y + oc.z * oc.z - kBallRadiusMm * kBallRadiusMm;
  const __m256d ocx = _mm256_set1_pd(oc.x), ocy = _mm256_set1_pd(oc.y), ocz = _mm256_set1_pd(oc.z),
                cc = _mm256_set1_pd(c), one = _mm256_set1_pd(1.0),
                tolerance = _mm256_set1_pd(-1e-9),
                magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d dx = _mm256_loadu_pd(xs + i), dy = _mm256_loadu_pd(ys + i);
    const __m256d a = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)),
                                    _mm256_mul_pd(one, one));
    const __m256d b = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ocx, dx), _mm256_mul_pd(ocy, dy)),
                                    _mm256_mul_pd(ocz, one));
    const __m256d bb = _mm256_mul_pd(b, b), ac = _mm256_mul_pd(a, cc);
    const __m256d disc = _mm256_sub_pd(bb, ac);
    const __m256d bound = _mm256_mul_pd(tolerance, _mm256_add_pd(bb, _mm256_and_pd(ac, magnitude)));
    const int bits = _mm256_movemask_pd(_mm256_cmp_pd(disc, bound, _CMP_GE_OQ));
    for (int k = 0; k < 4; ++k) may[i + k] = (bits >> k) & 1;
  }
  MayMeetBallScalar(xs + i, ys + i, n - i, ball, may + i);
}

void MayMeetBallRow(const double* xs, const double* ys, int n, const rig::Vec3& ball,
                    std::uint8_t* may) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx)
    MayMeetBallAvx(xs, ys, n, ball, may);
  else
    MayMeetBallScalar(xs, ys, n, ball, may);
}

// The columns x0 .. x1 (within lo .. hi) of colour row y whose rays may meet the ball; false if
// none. The colour camera is a pinhole, so along a row its ray is affine in x and Trace's
// discriminant a quadratic in x, solved here once per row and widened by two pixels.
bool ColourBallSpan(int y, int width, int height, const rig::Vec3& ball, int lo, int hi, int& x0,
                    int& x1) {
  const rig::Vec3 p = rig::ColorRay(0, y, width, height), p1 = rig::ColorRay(1, y, width, height);
  const rig::Vec3 q{p1.x - p.x, p1.y - p.y, p1.z - p.z};
  const rig::Vec3 o = rig::ColorOrigin();
  const rig::Vec3 oc{o.x - ball.x, o.y - ball.y, o.z - ball.z};
  auto dot = [](const rig::Vec3& u, const rig::Vec3& v) {
    return u.x * v.x + u.y * v.y + u.z * v.z;
  };
  const double k = dot(oc, oc) - kBallRadiusMm * kBallRadiusMm;
  const double b0 = dot(oc, p), b1 = dot(oc, q);
  // disc(x) = A x^2 + 2 B x + C
  const double A = b1 * b1 - k * dot(q, q), B = b0 * b1 - k * dot(p, q),
               C = b0 * b0 - k * dot(p, p);
  if (A >= 0) {  // not a bounded span: leave the whole row to the exact test
    x0 = lo;
    x1 = hi;
    return true;
  }
  const double d = B * B - A * C;
  if (d < -1e-9 * (B * B + std::fabs(A * C))) return false;
  const double root = std::sqrt(std::max(0.0, d));
  const double first = std::floor((-B + root) / A) - 2, last = std::ceil((-B - root) / A) + 2;
  if (!(first <= hi) || !(last >= lo)) return false;
  x0 = first <= lo ? lo : static_cast<int>(first);
  x1 = last >= hi ? hi : static_cast<int>(last);
  return x0 <= x1;
}

// Where Trace's ball wins along each ray (xs[i], ys[i], zs[i]) from o, i < n (zs null: z is 1):
// the distance s along the ray and, if shade is not null, the ball's shade there (Rgb's
// int(facing * 100)); s = 0 where the wall or the floor comes first or the ray misses. Trace's
// arithmetic in its order, so each is bit for bit Trace's; where the ball does not win, Trace
// gives what it gives without the ball: the background's pixel.
void BallHitsScalar(const rig::Vec3& o, const double* xs, const double* ys, const double* zs, int n,
                    const rig::Vec3& ball, double* distance, int* shade) {
  const rig::Vec3 oc{o.x - ball.x, o.y - ball.y, o.z - ball.z};
  const double c = oc.x * oc.x + oc.y * oc.y + oc.z * oc.z - kBallRadiusMm * kBallRadiusMm;
  for (int i = 0; i < n; ++i) {
    const rig::Vec3 d{xs[i], ys[i], zs ? zs[i] : 1.0};
    distance[i] = 0;
    if (shade) shade[i] = 0;
    double best = (kWallMm - o.z) / d.z;
    if (d.y > 0) {
      const double s = (kFloorMm - o.y) / d.y;
      if (s > 0 && s < best) best = s;
    }
    const double a = d.x * d.x + d.y * d.y + d.z * d.z;
    const double b = oc.x * d.x + oc.y * d.y + oc.z * d.z;
    const double disc = b * b - a * c;
    if (disc < 0) continue;
    const double s = (-b - std::sqrt(disc)) / a;
    if (!(s > 0 && s < best)) continue;
    distance[i] = s;
    if (shade) {
      const double nz = (o.z + s * d.z - ball.z) / kBallRadiusMm;
      shade[i] = static_cast<int>(std::clamp(-nz, 0.0, 1.0) * 100);
    }
  }
}

// Four rays at a time: each lane rounds every operation as scalar code does. Whether the ball
// wins is settled without the wall's and floor's divisions where its hit is surely nearer
// (s d.z well below the wall's distance, s d.y below the floor's); the few rays near a tie go to
// the scalar code.
__attribute__((target("avx"))) void BallHitsAvx(const rig::Vec3& o, const double* xs,
                                                const double* ys, const double* zs, int n,
                                                const rig::Vec3& ball, double* distance,
                                                int* shade) {
  const rig::Vec3 oc{o.x - ball.x, o.y - ball.y, o.z - ball.z};
  const double c = oc.x * oc.x + oc.y * oc.y + oc.z * oc.z - kBallRadiusMm * kBallRadiusMm;
  const __m256d ocx = _mm256_set1_pd(oc.x), ocy = _mm256_set1_pd(oc.y), ocz = _mm256_set1_pd(oc.z),
                cc = _mm256_set1_pd(c), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0),
                hundred = _mm256_set1_pd(100.0), sign = _mm256_set1_pd(-0.0),
                nearWall = _mm256_set1_pd(0.99 * (kWallMm - o.z)),
                nearFloor = _mm256_set1_pd(0.99 * (kFloorMm - o.y)), oz = _mm256_set1_pd(o.z),
                bz = _mm256_set1_pd(ball.z), radius = _mm256_set1_pd(kBallRadiusMm);
  const bool clear = kWallMm - o.z > 0 && kFloorMm - o.y > 0;
  int i = 0;
  for (; clear && i + 4 <= n; i += 4) {
    const __m256d dx = _mm256_loadu_pd(xs + i), dy = _mm256_loadu_pd(ys + i),
                  dz = zs ? _mm256_loadu_pd(zs + i) : one;
    const __m256d a = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)),
                                    _mm256_mul_pd(dz, dz));
    const __m256d b = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ocx, dx), _mm256_mul_pd(ocy, dy)),
                                    _mm256_mul_pd(ocz, dz));
    const __m256d disc = _mm256_sub_pd(_mm256_mul_pd(b, b), _mm256_mul_pd(a, cc));
    const __m256d meets = _mm256_cmp_pd(disc, zero, _CMP_GE_OQ);
    const __m256d root = _mm256_sqrt_pd(_mm256_and_pd(disc, meets));
    const __m256d s = _mm256_div_pd(_mm256_sub_pd(_mm256_xor_pd(b, sign), root), a);
    const __m256d ahead = _mm256_and_pd(meets, _mm256_cmp_pd(s, zero, _CMP_GT_OQ));
    const __m256d beforeWall =
        _mm256_and_pd(_mm256_cmp_pd(dz, zero, _CMP_GT_OQ),
                      _mm256_cmp_pd(_mm256_mul_pd(s, dz), nearWall, _CMP_LT_OQ));
    const __m256d beforeFloor =
        _mm256_or_pd(_mm256_cmp_pd(dy, zero, _CMP_LE_OQ),
                     _mm256_cmp_pd(_mm256_mul_pd(s, dy), nearFloor, _CMP_LT_OQ));
    const __m256d wins = _mm256_and_pd(ahead, _mm256_and_pd(beforeWall, beforeFloor));
    _mm256_storeu_pd(distance + i, _mm256_and_pd(s, wins));
    if (shade) {
      const __m256d nz =
          _mm256_div_pd(_mm256_sub_pd(_mm256_add_pd(oz, _mm256_mul_pd(s, dz)), bz), radius);
      const __m256d facing = _mm256_min_pd(_mm256_max_pd(_mm256_xor_pd(nz, sign), zero), one);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(shade + i),
                       _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_mul_pd(facing, hundred), wins)));
    }
    const int tie = _mm256_movemask_pd(_mm256_andnot_pd(wins, ahead));
    for (int k = 0; k < 4; ++k)
      if (tie & (1 << k))
        BallHitsScalar(o, xs + i + k, ys + i + k, zs ? zs + i + k : nullptr, 1, ball,
                       distance + i + k, shade ? shade + i + k : nullptr);
  }
  BallHitsScalar(o, xs + i, ys + i, zs ? zs + i : nullptr, n - i, ball, distance + i,
                 shade ? shade + i : nullptr);
}

void BallHits(const rig::Vec3& o, const double* xs, const double* ys, const double* zs, int n,
              const rig::Vec3& ball, double* distance, int* shade) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx)
    BallHitsAvx(o, xs, ys, zs, n, ball, distance, shade);
  else
    BallHitsScalar(o, xs, ys, zs, n, ball, distance, shade);
}

// Round half away from zero, as std::lround, for a positive value: x - trunc(x) is exact.
int RoundPositive(double x) {
  int v = static_cast<int>(x);
  if (x - v >= 0.5) ++v;
  return v;
}

Hit TraceDepthPixel(int x, int y, int width, int height, const rig::Vec3& ball) {
  return Trace(rig::Vec3{}, rig::DepthRay(x, y, width, height), ball);
}

int BytesPerPixelTimes2(FrameLayout layout, int generation) {
  switch (layout) {
    case FrameLayout::Ir8:
    case FrameLayout::Generic8:
      return 2;
    case FrameLayout::IrPacked12:
      return 3;
    case FrameLayout::Yuy2:
    case FrameLayout::Raw16:
    case FrameLayout::Depth16:
    case FrameLayout::Range16:
    case FrameLayout::Ir10:
    case FrameLayout::IrRaw16:
    case FrameLayout::Generic16:
      return 4;
    case FrameLayout::DepthIr24:
    case FrameLayout::RangeIr24:
    case FrameLayout::Generic24:
      return 6;
    case FrameLayout::Calibration:
      return generation == 0 ? 10 : 6;
    case FrameLayout::Generic40:
      return 10;
  }
  return 2;
}

std::uint8_t Clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The depth code of a distance in millimetres: the generation-1.0 camera counts 1/32 mm (its
// depth unit of 31.25 um, saturating past 2047.97 mm), the generation-1.5 camera millimetres.
int DepthCode(int mm, int generation) {
  return generation == 0 ? std::min(mm * rig::kGen10CodesPerMm, 65535) : mm;
}

// The distance along the pixel's ray to the point at that depth.
int RangeFromDepth(int depthMm, int x, int y, int width, int height) {
  const rig::Vec3 d = rig::DepthRay(x, y, width, height);
  return static_cast<int>(depthMm * std::sqrt(d.x * d.x + d.y * d.y + 1.0));
}

// Infrared's brightness of a depth, before the texture.
int InfraredBase(int depthMm) {
  double near = 1000.0 / std::max(depthMm, 1);
  return static_cast<int>(40 + 160 * near * near);
}

// InfraredBase of the depths a frame holds: the ball's, the floor's and the wall's, up to 2000 mm.
constexpr int kInfraredTableMm = 4096;
const int* InfraredBaseTable() {
  static const std::vector<int> kBase = [] {
    std::vector<int> base(kInfraredTableMm);
    for (int d = 0; d < kInfraredTableMm; ++d) base[d] = InfraredBase(d);
    return base;
  }();
  return kBase.data();
}

int Infrared(const int* baseTable, int depthMm, int x, int y) {
  const int base =
      depthMm >= 0 && depthMm < kInfraredTableMm ? baseTable[depthMm] : InfraredBase(depthMm);
  int texture = (((x >> 3) ^ (y >> 3)) & 1) * 12;
  return std::min(255, base + texture);
}

int Infrared(int depthMm, int x, int y) { return Infrared(InfraredBaseTable(), depthMm, x, y); }

// The ball's colour at a shade of 0 .. 100 (how squarely it faces the viewer).
void BallRgb(int shade, int& r, int& g, int& b) {
  r = 140 + shade;
  g = 25 + shade / 4;
  b = 25 + shade / 4;
}

// Colour of a surface point: a red ball, a grey-blue checkered floor of 250 mm tiles and a warm
// wall with a dark line every 250 mm, so misplaced colour shows at every edge.
void Rgb(const Hit& hit, int& r, int& g, int& b) {
  if (hit.onBall) {
    BallRgb(static_cast<int>(hit.facing * 100), r, g, b);
    return;
  }
  if (hit.onFloor) {
    const int checker = (static_cast<int>(std::floor(hit.point.x / 250)) +
                         static_cast<int>(std::floor(hit.point.z / 250))) &
                        1;
    r = g = 100 + checker * 50;
    b = 115 + checker * 50;
    return;
  }
  const bool line = std::fmod(std::fabs(hit.point.x) + 8, 250) < 16 ||
                    std::fmod(std::fabs(hit.point.y) + 8, 250) < 16;
  const int fall = static_cast<int>((hit.point.y + 1500) / 40);
  r = (line ? 90 : 215) - fall;
  g = (line ? 80 : 195) - fall;
  b = (line ? 70 : 160) - fall;
}

bool IsColour(FrameLayout layout) {
  return layout == FrameLayout::Yuy2 || layout == FrameLayout::Raw16;
}

}  // namespace

std::size_t FrameBytes(FrameLayout layout, int width, int height, int generation) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<std::size_t>(width) * height * BytesPerPixelTimes2(layout, generation) / 2;
}

Scene::Box Scene::BallBox(FrameLayout layout, int width, int height, std::uint64_t timeUs) {
  const rig::Vec3 centre = BallCentre(timeUs);
  double cu = 0, cv = 0, focalPx = 0;
  if (IsColour(layout)) {
    rig::ProjectToColor(centre, width, height, cu, cv);
    // Pixels per unit of x / z at the image centre, measured through the rig itself.
    double u1 = 0, v1 = 0;
    rig::ProjectToColor(rig::Vec3{centre.x + centre.z * 0.01, centre.y, centre.z}, width, height,
                        u1, v1);
    focalPx = std::fabs(u1 - cu) / 0.01;
  } else {
    const double phase = 2 * kPi * static_cast<double>(timeUs % kOrbitUs) / kOrbitUs;
    cu = (0.5 + 0.3 * std::cos(phase)) * width;
    cv = (0.45 + 0.15 * std::sin(phase)) * height;
    focalPx = width / 2.0 / rig::DepthRay(width, 0, width, height).x;
  }
  const double r =
      focalPx * kBallRadiusMm / (kBallCentreMm - kBallRadiusMm) * kBallBoxMargin + kBallBoxPadding;
  Box box;
  box.x0 = std::max(0, static_cast<int>(cu - r) & ~1);
  box.x1 = std::min(width - 1, static_cast<int>(cu + r) + 1);
  box.y0 = std::max(0, static_cast<int>(cv - r));
  box.y1 = std::min(height - 1, static_cast<int>(cv + r));
  return box;
}

int Scene::DepthAt(int x, int y, int width, int height, std::uint64_t timeUs) {
  return static_cast<int>(
      std::lround(TraceDepthPixel(x, y, width, height, BallCentre(timeUs)).depth));
}

void Scene::ColourPixel(FrameLayout layout, int x, int y, int width, int r, int g, int b,
                        std::uint8_t* out) {
  const std::size_t n = static_cast<std::size_t>(y) * width + x;
  if (layout == FrameLayout::Yuy2) {
    const int yy = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    std::uint8_t* pair = out + (n & ~static_cast<std::size_t>(1)) * 2;
    pair[(x & 1) ? 2 : 0] = Clamp8(yy);
    if ((x & 1) == 0) {
      pair[1] = Clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      pair[3] = Clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
    return;
  }
  const int bayer = ((y & 1) == 0) ? ((x & 1) == 0 ? r : g) : ((x & 1) == 0 ? g : b);
  const int v = bayer << 2;
  out[n * 2] = static_cast<std::uint8_t>(v & 0xFF);
  out[n * 2 + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void Scene::Draw(FrameLayout layout, int generation, int x, int y, int width, int height,
                 const rig::Vec3* ball, std::uint8_t* out) {
  static const rig::Vec3 kNoBall{0, 0, -1e9};
  const rig::Vec3& centre = ball ? *ball : kNoBall;
  if (IsColour(layout)) {
    const Hit hit = Trace(rig::ColorOrigin(), rig::ColorRay(x, y, width, height), centre);
    int r, g, b;
    Rgb(hit, r, g, b);
    ColourPixel(layout, x, y, width, Clamp8(r), Clamp8(g), Clamp8(b), out);
    return;
  }
  const Hit hit = TraceDepthPixel(x, y, width, height, centre);
  Pixel(layout, generation, x, y, width, height, static_cast<int>(std::lround(hit.depth)), out);
}

void Scene::Pixel(FrameLayout layout, int generation, int x, int y, int width, int height,
                  int depthMm, std::uint8_t* out) {
  const std::size_t n = static_cast<std::size_t>(y) * width + x;
  auto put16 = [&](std::size_t offset, int v) {
    out[offset] = static_cast<std::uint8_t>(v & 0xFF);
    out[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  switch (layout) {
    case FrameLayout::Yuy2:
    case FrameLayout::Raw16:
      break;  // drawn by Draw, through the colour camera
    case FrameLayout::Depth16:
      put16(n * 2, DepthCode(depthMm, generation));
      break;
    case FrameLayout::Range16:
      put16(n * 2, DepthCode(RangeFromDepth(depthMm, x, y, width, height), generation));
      break;
    case FrameLayout::DepthIr24:
    case FrameLayout::RangeIr24: {
      const int code = DepthCode(
          layout == FrameLayout::DepthIr24 ? depthMm : RangeFromDepth(depthMm, x, y, width, height),
          generation);
      std::uint8_t ir = Clamp8(Infrared(depthMm, x, y));
      if (generation == 0) {
        put16(n * 3, code);
        out[n * 3 + 2] = ir;
      } else {
        std::size_t pixels = static_cast<std::size_t>(width) * height;
        out[n] = ir;
        put16(pixels + n * 2, code);
      }
      break;
    }
    case FrameLayout::Ir8:
      out[n] = Clamp8(Infrared(depthMm, x, y));
      break;
    case FrameLayout::Ir10:
      put16(n * 2, Infrared(depthMm, x, y) * 4);
      break;
    case FrameLayout::IrRaw16:
      put16(n * 2, Infrared(depthMm, x, y) * 16);
      break;
    case FrameLayout::IrPacked12: {
      int v = Infrared(depthMm, x, y) * 16;
      std::uint8_t* group = out + (n / 2) * 3;
      if ((n & 1) == 0) {
        group[0] = static_cast<std::uint8_t>(v & 0xFF);
        group[1] = static_cast<std::uint8_t>((group[1] & 0xF0) | ((v >> 8) & 0x0F));
      } else {
        group[1] = static_cast<std::uint8_t>((group[1] & 0x0F) | ((v & 0x0F) << 4));
        group[2] = static_cast<std::uint8_t>((v >> 4) & 0xFF);
      }
      break;
    }
    case FrameLayout::Calibration: {
      int bpp = generation == 0 ? 5 : 3;
      std::uint8_t ir = Clamp8(Infrared(depthMm, x, y));
      for (int i = 0; i < bpp; ++i) out[n * bpp + i] = static_cast<std::uint8_t>(ir ^ (i * 0x11));
      break;
    }
    case FrameLayout::Generic8:
      out[n] = static_cast<std::uint8_t>(depthMm >> 3);
      break;
    case FrameLayout::Generic16:
      put16(n * 2, depthMm);
      break;
    case FrameLayout::Generic24:
      put16(n * 3, depthMm);
      out[n * 3 + 2] = Clamp8(Infrared(depthMm, x, y));
      break;
    case FrameLayout::Generic40:
      put16(n * 5, depthMm);
      put16(n * 5 + 2, RangeFromDepth(depthMm, x, y, width, height));
      out[n * 5 + 4] = Clamp8(Infrared(depthMm, x, y));
      break;
  }
}

const std::vector<std::uint8_t>& Scene::Background(FrameLayout layout, int width, int height,
                                                   int generation) {
  auto key = std::make_tuple(static_cast<int>(layout), width, height, generation);
  auto it = backgrounds_.find(key);
  if (it == backgrounds_.end()) {
    std::vector<std::uint8_t> background(FrameBytes(layout, width, height, generation), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        Draw(layout, generation, x, y, width, height, nullptr, background.data());
    it = backgrounds_.emplace(key, std::move(background)).first;
  }
  return it->second;
}

void Scene::Render(FrameLayout layout, int width, int height, int generation, std::uint64_t timeUs,
                   std::uint8_t* out, std::size_t size) {
  const std::size_t bytes = FrameBytes(layout, width, height, generation);
  if (bytes == 0 || out == nullptr || size < bytes) return;
  const std::vector<std::uint8_t>& background = Background(layout, width, height, generation);
  std::memcpy(out, background.data(), bytes);
  // Everything that moves is a function of the point of the orbit.
  const PatchKey key{static_cast<int>(layout), width, height, generation, timeUs % kOrbitUs};
  if (auto kept = orbit_.find(key); kept != orbit_.end()) {
    const std::uint8_t* from = kept->second.bytes.data();
    for (const auto& [offset, length] : kept->second.runs) {
      std::memcpy(out + offset, from, length);
      from += length;
    }
    return;
  }
  DrawBall(layout, width, height, generation, timeUs, out);
  if (orbitCacheBytes_ > 0 && !orbitFull_)
    Keep(key, layout, width, height, generation, BallBox(layout, width, height, timeUs),
         background.data(), out, bytes);
}

void Scene::Keep(const PatchKey& key, FrameLayout layout, int width, int height, int generation,
                 const Box& box, const std::uint8_t* background, const std::uint8_t* frame,
                 std::size_t bytes) {
  // Runs of the 64-byte pieces that differ, merged where they touch, looked for only where the
  // ball's box lies: the bytes of its pixels in each row, a few more for the pixel pairs of the
  // packed layouts, in both planes of a planar one.
  constexpr std::size_t kPiece = 64, kMargin = 4;
  Patch patch;
  std::size_t kept = 0;
  auto scan = [&](std::size_t begin, std::size_t end) {
    begin = begin > kMargin ? begin - kMargin : 0;
    end = std::min(bytes, end + kMargin);
    for (std::size_t i = begin; i < end; i += kPiece) {
      const std::size_t n = std::min(kPiece, end - i);
      if (std::memcmp(frame + i, background + i, n) == 0) continue;
      if (!patch.runs.empty() && patch.runs.back().first + patch.runs.back().second == i)
        patch.runs.back().second += n;
      else
        patch.runs.emplace_back(i, n);
      kept += n;
    }
  };
  const bool planar =
      generation != 0 && (layout == FrameLayout::DepthIr24 || layout == FrameLayout::RangeIr24);
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  const std::size_t twice = static_cast<std::size_t>(BytesPerPixelTimes2(layout, generation));
  for (int y = box.y0; y <= box.y1; ++y) {
    const std::size_t n0 = static_cast<std::size_t>(y) * width + box.x0,
                      n1 = static_cast<std::size_t>(y) * width + box.x1 + 1;
    if (planar) {
      scan(n0, n1);
      scan(pixels + 2 * n0, pixels + 2 * n1);
    } else {
      scan(n0 * twice / 2, (n1 * twice + 1) / 2);
    }
  }
  const std::size_t cost = kept + patch.runs.size() * sizeof(patch.runs[0]);
  if (orbitBytes_ + cost > orbitCacheBytes_) {
    orbitFull_ = true;  // the rest of the orbit is drawn each time
    return;
  }
  patch.bytes.reserve(kept);
  for (const auto& [offset, length] : patch.runs)
    patch.bytes.insert(patch.bytes.end(), frame + offset, frame + offset + length);
  orbitBytes_ += cost;
  orbit_.emplace(key, std::move(patch));
}

void Scene::DrawBall(FrameLayout layout, int width, int height, int generation,
                     std::uint64_t timeUs, std::uint8_t* out) {
  // Only the ball's pixels differ from the background: a ray that misses the ball meets what it
  // meets without it. Every pixel drawn stands alone (a YUY2 pair's chroma comes from its even
  // pixel, a packed pair's nibbles are kept apart), so the rays that surely miss are skipped and
  // the rest traced exactly, which gives the frame a full trace of the box would.
  const rig::Vec3 ball = BallCentre(timeUs);
  const Box box = BallBox(layout, width, height, timeUs);
  // Each row's rays come from a table of its columns, as ColorRay and DepthRay would make them.
  const bool colour = IsColour(layout);
  auto columns = columns_.find({width, height, colour});
  if (columns == columns_.end()) {
    std::vector<double> table(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
      table[x] = colour ? rig::ColorColumn(x, width, height) : rig::DepthColumn(x, width);
    columns = columns_.emplace(std::make_tuple(width, height, colour), std::move(table)).first;
  }
  for (auto* v : {&xs_, &ys_, &zs_}) v->resize(static_cast<std::size_t>(width));
  distances_.resize(static_cast<std::size_t>(width));
  shades_.resize(static_cast<std::size_t>(width));
  if (colour) {
    // The ball's pixel of each shade, as ColourPixel writes it (a YUY2 pair: Y at 0, U, V at 1, 3).
    std::uint8_t yuv[101][4];
    for (int shade = 0; shade <= 100; ++shade) {
      int r, g, b;
      BallRgb(shade, r, g, b);
      ColourPixel(FrameLayout::Yuy2, 0, 0, 2, Clamp8(r), Clamp8(g), Clamp8(b), yuv[shade]);
    }
    const rig::Vec3 origin = rig::ColorOrigin();
    for (int y = box.y0; y <= box.y1; ++y) {
      int x0 = 0, x1 = -1;
      if (!ColourBallSpan(y, width, height, ball, box.x0, box.x1, x0, x1)) continue;
      rig::ColorRays(columns->second.data() + x0, x1 - x0 + 1, rig::ColorRow(y, height), xs_.data(),
                     ys_.data(), zs_.data());
      BallHits(origin, xs_.data(), ys_.data(), zs_.data(), x1 - x0 + 1, ball, distances_.data(),
               shades_.data());
      std::uint8_t* line = out + static_cast<std::size_t>(y) * width * 2;
      for (int x = x0; x <= x1; ++x) {
        if (!(distances_[x - x0] > 0)) continue;  // the background's pixel
        const int shade = shades_[x - x0];
        if (layout == FrameLayout::Yuy2) {
          std::uint8_t* pair = line + (x & ~1) * 2;
          const std::uint8_t* p = yuv[shade];
          pair[(x & 1) ? 2 : 0] = p[0];
          if ((x & 1) == 0) {
            pair[1] = p[1];
            pair[3] = p[3];
          }
          continue;
        }
        int r, g, b;
        BallRgb(shade, r, g, b);
        ColourPixel(layout, x, y, width, Clamp8(r), Clamp8(g), Clamp8(b), out);
      }
    }
    return;
  }
  const double* cols = columns->second.data();
  mays_.resize(static_cast<std::size_t>(width));
  // The rays of columns x0 .. x1 of a row into xs_, ys_ (column x0 first) and whether each may
  // meet the ball into mays_.
  auto rays = [&](int x0, int x1, double row) {
    rig::DepthRays(cols + x0, x1 - x0 + 1, row, xs_.data(), ys_.data());
    MayMeetBallRow(xs_.data(), ys_.data(), x1 - x0 + 1, ball, mays_.data());
  };
  auto may = [&](int x, double row) {
    rig::Vec3 ray;
    rig::DepthRays(cols + x, 1, row, &ray);
    return MayMeetBall(rig::Vec3{}, ray, ball);
  };
  const int* irBase = InfraredBaseTable();
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // Draws the pixels x0 .. x1 of row y whose rays, from xs_[first] on, meet the ball first.
  auto draw = [&](int y, int x0, int x1, int first) {
    const int n = x1 - x0 + 1;
    const double* s = distances_.data();
    BallHits(rig::Vec3{}, xs_.data() + first, ys_.data() + first, nullptr, n, ball,
             distances_.data(), nullptr);
    // As Draw: the depth is the hit point's z, rounded; a depth ray's z is 1. Where the ray does
    // not meet the ball first, the background's pixel stays.
    auto depth = [](double d) { return RoundPositive(0.0 + d * 1.0); };
    const std::size_t start = static_cast<std::size_t>(y) * width + x0;
    switch (layout) {
      case FrameLayout::Depth16:
        for (int k = 0; k < n; ++k)
          if (s[k] > 0) {
            const int d = DepthCode(depth(s[k]), generation);
            out[(start + k) * 2] = static_cast<std::uint8_t>(d & 0xFF);
            out[(start + k) * 2 + 1] = static_cast<std::uint8_t>((d >> 8) & 0xFF);
          }
        return;
      case FrameLayout::Ir8:
        for (int k = 0; k < n; ++k)
          if (s[k] > 0) out[start + k] = Clamp8(Infrared(irBase, depth(s[k]), x0 + k, y));
        return;
      case FrameLayout::DepthIr24:
        for (int k = 0; k < n; ++k)
          if (s[k] > 0) {
            const int d = depth(s[k]);
            const int c = DepthCode(d, generation);
            const std::size_t i = start + k;
            std::uint8_t* code = generation == 0 ? out + i * 3 : out + pixels + i * 2;
            code[0] = static_cast<std::uint8_t>(c & 0xFF);
            code[1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
            out[generation == 0 ? i * 3 + 2 : i] = Clamp8(Infrared(irBase, d, x0 + k, y));
          }
        return;
      default:
        for (int k = 0; k < n; ++k)
          if (s[k] > 0) Pixel(layout, generation, x0 + k, y, width, height, depth(s[k]), out);
    }
  };
  // The ball's image is a small convex blob around the pixel of its centre, so the rays that may
  // meet it form one run per row, and the runs of neighbouring rows overlap. Walk the rows from
  // the centre's outward, finding each run's ends from the last row's, widened by a few pixels.
  // A ray that misses the ball leaves the background's pixel, so drawing all of a run is exact.
  const int cx = std::clamp(static_cast<int>(BallColumn(timeUs) * width), box.x0, box.x1);
  const int cy = std::clamp(static_cast<int>(BallRow(timeUs) * height), box.y0, box.y1);
  const double centreRow = rig::DepthRow(cy, height);
  rays(box.x0, box.x1, centreRow);
  if (!mays_[cx - box.x0]) {  // not the blob expected: every pixel of the box that may meet it
    for (int y = box.y0; y <= box.y1; ++y) {
      rays(box.x0, box.x1, rig::DepthRow(y, height));
      int l = 0, r = box.x1 - box.x0;
      while (l <= r && !mays_[l]) ++l;
      while (r > l && !mays_[r]) --r;
      if (l <= r) draw(y, box.x0 + l, box.x0 + r, l);
    }
    return;
  }
  int l = cx, r = cx;
  while (l > box.x0 && mays_[l - 1 - box.x0]) --l;
  while (r < box.x1 && mays_[r + 1 - box.x0]) ++r;
  draw(cy, l, r, l - box.x0);
  constexpr int kWiden = 4;
  for (int step : {-1, 1}) {
    int pl = l, pr = r;
    for (int y = cy + step; y >= box.y0 && y <= box.y1; y += step) {
      const double row = rig::DepthRow(y, height);
      const int lo = std::max(box.x0, pl - kWiden), hi = std::min(box.x1, pr + kWiden);
      rays(lo, hi, row);
      int nl = lo;
      while (nl <= hi && !mays_[nl - lo]) ++nl;
      if (nl > hi) break;  // past the blob's end
      int nr = hi;
      while (nr > nl && !mays_[nr - lo]) --nr;
      bool wider = false;
      if (nl == lo)
        while (nl > box.x0 && may(nl - 1, row)) --nl, wider = true;
      if (nr == hi)
        while (nr < box.x1 && may(nr + 1, row)) ++nr, wider = true;
      if (wider) {
        rays(nl, nr, row);
        draw(y, nl, nr, 0);
      } else {
        draw(y, nl, nr, nl - lo);
      }
      pl = nl;
      pr = nr;
    }
  }
}

void Scene::RenderTraced(FrameLayout layout, int width, int height, int generation,
                         std::uint64_t timeUs, std::uint8_t* out, std::size_t size) {
  const std::size_t bytes = FrameBytes(layout, width, height, generation);
  if (bytes == 0 || out == nullptr || size < bytes) return;
  std::memset(out, 0, bytes);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) Draw(layout, generation, x, y, width, height, nullptr, out);
  const rig::Vec3 ball = BallCentre(timeUs);
  const Box box = BallBox(layout, width, height, timeUs);
  for (int y = box.y0; y <= box.y1; ++y)
    for (int x = box.x0; x <= box.x1; ++x)
      Draw(layout, generation, x, y, width, height, &ball, out);
}

}  // namespace camsim

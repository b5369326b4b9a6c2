#include "camsim/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace camsim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWallMm = 2000;
constexpr int kFloorNearMm = 800;
constexpr int kBallMm = 1000;
constexpr int kBallDepthMm = 120;
constexpr std::uint64_t kOrbitUs = 4000000;  // the ball circles once every 4 s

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

int RangeFromDepth(int depthMm, int x, int y, int width, int height) {
  double f = 0.72 * width;
  double dx = (x - width / 2.0) / f;
  double dy = (y - height / 2.0) / f;
  return static_cast<int>(depthMm * std::sqrt(1.0 + dx * dx + dy * dy));
}

int Infrared(int depthMm, int x, int y) {
  double near = 1000.0 / std::max(depthMm, 1);
  int texture = (((x >> 3) ^ (y >> 3)) & 1) * 12;
  return std::min(255, static_cast<int>(40 + 160 * near * near) + texture);
}

void Rgb(int x, int y, int width, int height, bool onBall, int depthMm, int& r, int& g, int& b) {
  int horizon = height * 6 / 10;
  if (onBall) {
    int shade = (kBallMm - depthMm) * 255 / kBallDepthMm;  // brighter towards the centre
    r = 150 + shade / 3;
    g = 30 + shade / 8;
    b = 30 + shade / 8;
  } else if (y < horizon) {
    r = 200 - y * 40 / height;
    g = 190 - y * 40 / height;
    b = 170 - y * 30 / height;
  } else {
    int checker =
        (((x * 16 / std::max(width, 1)) ^ ((y - horizon) * 8 / std::max(height - horizon, 1))) & 1);
    r = g = 110 + checker * 30;
    b = 120 + checker * 30;
  }
}

}  // namespace

std::size_t FrameBytes(FrameLayout layout, int width, int height, int generation) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<std::size_t>(width) * height * BytesPerPixelTimes2(layout, generation) / 2;
}

Scene::Ball Scene::BallAt(int width, int height, std::uint64_t timeUs) {
  double phase = 2 * kPi * static_cast<double>(timeUs % kOrbitUs) / kOrbitUs;
  Ball ball;
  ball.cx = static_cast<int>(width / 2.0 + 0.3 * width * std::cos(phase));
  ball.cy = static_cast<int>(0.45 * height + 0.15 * height * std::sin(phase));
  ball.r = std::max(2, height / 8);
  return ball;
}

static int BackgroundDepth(int y, int height) {
  int horizon = height * 6 / 10;
  if (y < horizon) return kWallMm;
  int span = std::max(1, height - 1 - horizon);
  return kWallMm - (kWallMm - kFloorNearMm) * (y - horizon) / span;
}

static int BallDepth(int x, int y, int cx, int cy, int r, bool& onBall) {
  long dx = x - cx, dy = y - cy;
  long d2 = dx * dx + dy * dy, r2 = static_cast<long>(r) * r;
  onBall = d2 < r2;
  if (!onBall) return 0;
  return kBallMm - static_cast<int>(kBallDepthMm * std::sqrt(1.0 - static_cast<double>(d2) / r2));
}

int Scene::DepthAt(int x, int y, int width, int height, std::uint64_t timeUs) {
  Ball ball = BallAt(width, height, timeUs);
  bool onBall = false;
  int d = BallDepth(x, y, ball.cx, ball.cy, ball.r, onBall);
  return onBall ? d : BackgroundDepth(y, height);
}

void Scene::Pixel(FrameLayout layout, int generation, int x, int y, int width, int height,
                  int depthMm, bool onBall, std::uint8_t* out) {
  const std::size_t n = static_cast<std::size_t>(y) * width + x;
  auto put16 = [&](std::size_t offset, int v) {
    out[offset] = static_cast<std::uint8_t>(v & 0xFF);
    out[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  switch (layout) {
    case FrameLayout::Yuy2: {
      int r, g, b;
      Rgb(x, y, width, height, onBall, depthMm, r, g, b);
      int yy = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
      std::uint8_t* pair = out + (n & ~static_cast<std::size_t>(1)) * 2;
      pair[(x & 1) ? 2 : 0] = Clamp8(yy);
      if ((x & 1) == 0) {
        pair[1] = Clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        pair[3] = Clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
      }
      break;
    }
    case FrameLayout::Raw16: {
      int r, g, b;
      Rgb(x, y, width, height, onBall, depthMm, r, g, b);
      int bayer = ((y & 1) == 0) ? ((x & 1) == 0 ? r : g) : ((x & 1) == 0 ? g : b);
      put16(n * 2, bayer << 2);
      break;
    }
    case FrameLayout::Depth16:
      put16(n * 2, depthMm);
      break;
    case FrameLayout::Range16:
      put16(n * 2, RangeFromDepth(depthMm, x, y, width, height));
      break;
    case FrameLayout::DepthIr24:
    case FrameLayout::RangeIr24: {
      int code =
          layout == FrameLayout::DepthIr24 ? depthMm : RangeFromDepth(depthMm, x, y, width, height);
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

void Scene::Render(FrameLayout layout, int width, int height, int generation, std::uint64_t timeUs,
                   std::uint8_t* out, std::size_t size) {
  const std::size_t bytes = FrameBytes(layout, width, height, generation);
  if (bytes == 0 || out == nullptr || size < bytes) return;
  auto key = std::make_tuple(static_cast<int>(layout), width, height, generation);
  auto it = backgrounds_.find(key);
  if (it == backgrounds_.end()) {
    std::vector<std::uint8_t> background(bytes, 0);
    for (int y = 0; y < height; ++y) {
      int depth = BackgroundDepth(y, height);
      for (int x = 0; x < width; ++x)
        Pixel(layout, generation, x, y, width, height, depth, false, background.data());
    }
    it = backgrounds_.emplace(key, std::move(background)).first;
  }
  std::memcpy(out, it->second.data(), bytes);

  // Only the ball's bounding box changes from frame to frame. Pixel pairs of YUY2 and packed
  // layouts are drawn whole, so the box starts on an even column.
  Ball ball = BallAt(width, height, timeUs);
  int x0 = std::max(0, (ball.cx - ball.r) & ~1), x1 = std::min(width - 1, ball.cx + ball.r + 1);
  int y0 = std::max(0, ball.cy - ball.r), y1 = std::min(height - 1, ball.cy + ball.r);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      bool onBall = false;
      int d = BallDepth(x, y, ball.cx, ball.cy, ball.r, onBall);
      if (!onBall) d = BackgroundDepth(y, height);
      Pixel(layout, generation, x, y, width, height, d, onBall, out);
    }
  }
}

}  // namespace camsim

// The frames the simulated camera streams are a plausible scene that moves: a wall, a floor and a
// ball in front of them, the same geometry in depth, infrared and colour.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "camsim/rig.h"
#include "camsim/scene.h"

namespace {

using camsim::FrameLayout;

uint16_t Depth16(const std::vector<uint8_t>& f, int width, int x, int y) {
  size_t i = (static_cast<size_t>(y) * width + x) * 2;
  return static_cast<uint16_t>(f[i] | (f[i + 1] << 8));
}

TEST(SceneFramesTest, DepthShowsWallFloorAndAMovingBall) {
  camsim::Scene scene;
  const int w = 640, h = 480;
  std::vector<uint8_t> a(camsim::FrameBytes(FrameLayout::Depth16, w, h, 1));
  std::vector<uint8_t> b(a.size());
  scene.Render(FrameLayout::Depth16, w, h, 1, 0, a.data(), a.size());
  scene.Render(FrameLayout::Depth16, w, h, 1, 1000000, b.data(), b.size());
  EXPECT_EQ(2000, Depth16(a, w, 5, 5));                     // the wall
  EXPECT_LT(Depth16(a, w, 320, h - 1), 1000);               // the floor comes close at the bottom
  int ballNow = camsim::Scene::DepthAt(512, 216, w, h, 0);  // where the ball starts
  EXPECT_LT(ballNow, 1000);
  EXPECT_EQ(ballNow, Depth16(a, w, 512, 216));
  EXPECT_NE(Depth16(a, w, 512, 216), Depth16(b, w, 512, 216));  // a second later it has moved on
  EXPECT_NE(0, std::memcmp(a.data(), b.data(), a.size()));
}

TEST(SceneFramesTest, InfraredIsBrighterWhereTheSceneIsCloser) {
  camsim::Scene scene;
  const int w = 640, h = 480;
  std::vector<uint8_t> ir(camsim::FrameBytes(FrameLayout::Ir8, w, h, 1));
  scene.Render(FrameLayout::Ir8, w, h, 1, 0, ir.data(), ir.size());
  EXPECT_GT(ir[216 * w + 512], ir[5 * w + 8]);
}

TEST(SceneFramesTest, EveryLayoutHasItsFrameSize) {
  struct Case {
    FrameLayout layout;
    int generation;
    size_t bytes;
  };
  const size_t px = 640 * 480;
  const Case cases[] = {
      {FrameLayout::Yuy2, 1, px * 2},        {FrameLayout::DepthIr24, 0, px * 3},
      {FrameLayout::DepthIr24, 1, px * 3},   {FrameLayout::IrPacked12, 1, px * 3 / 2},
      {FrameLayout::Calibration, 0, px * 5}, {FrameLayout::Calibration, 1, px * 3},
      {FrameLayout::Generic40, 1, px * 5},   {FrameLayout::Ir8, 1, px}};
  camsim::Scene scene;
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes, camsim::FrameBytes(c.layout, 640, 480, c.generation));
    std::vector<uint8_t> frame(c.bytes);
    scene.Render(c.layout, 640, 480, c.generation, 250000, frame.data(),
                 frame.size());  // no overrun
  }
  EXPECT_EQ(0u, camsim::FrameBytes(FrameLayout::Yuy2, 0, 480, 1));
}

// Render draws only the pixels whose rays may meet the ball over a cached background; every
// frame must equal the one traced pixel by pixel, byte for byte, in every layout and size.
TEST(SceneFramesTest, RenderEqualsAFullTraceByteForByte) {
  struct Case {
    FrameLayout layout;
    int generation, width, height;
  };
  const Case cases[] = {
      {FrameLayout::Yuy2, 1, 1920, 1080},      {FrameLayout::Yuy2, 1, 640, 480},
      {FrameLayout::Raw16, 1, 1280, 720},      {FrameLayout::Yuy2, 0, 320, 240},
      {FrameLayout::Depth16, 1, 640, 480},     {FrameLayout::Range16, 1, 320, 240},
      {FrameLayout::DepthIr24, 0, 640, 480},   {FrameLayout::DepthIr24, 1, 628, 468},
      {FrameLayout::RangeIr24, 1, 640, 480},   {FrameLayout::Ir8, 1, 640, 480},
      {FrameLayout::Ir10, 1, 320, 240},        {FrameLayout::IrPacked12, 1, 640, 480},
      {FrameLayout::Calibration, 0, 640, 480}, {FrameLayout::Generic40, 1, 320, 240},
  };
  // Among them the ball at its lowest (1 s, below the floor plane) and its highest (3 s).
  const std::uint64_t timesUs[] = {0, 250000, 1000000, 1730000, 3000000, 3999999};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << " generation "
                                    << c.generation << " " << c.width << "x" << c.height);
    camsim::Scene scene;
    const size_t bytes = camsim::FrameBytes(c.layout, c.width, c.height, c.generation);
    std::vector<uint8_t> fast(bytes), traced(bytes);
    for (std::uint64_t t : timesUs) {
      SCOPED_TRACE(testing::Message() << "at " << t << " us");
      scene.Render(c.layout, c.width, c.height, c.generation, t, fast.data(), fast.size());
      camsim::Scene::RenderTraced(c.layout, c.width, c.height, c.generation, t, traced.data(),
                                  traced.size());
      ASSERT_EQ(0, std::memcmp(fast.data(), traced.data(), bytes));
    }
  }
}

// A frame at a point of the orbit the scene has drawn before is copied from what it kept then:
// every frame of the orbit's next rounds equals the traced one, whether the scene keeps all of
// the orbit, only its first frames, or none.
TEST(SceneFramesTest, TheOrbitComingRoundGivesTheTracedFrames) {
  struct Case {
    FrameLayout layout;
    int generation, width, height;
  };
  const Case cases[] = {
      {FrameLayout::Yuy2, 1, 640, 480},       {FrameLayout::Depth16, 1, 640, 480},
      {FrameLayout::DepthIr24, 1, 628, 468},  {FrameLayout::DepthIr24, 0, 320, 240},
      {FrameLayout::IrPacked12, 1, 322, 240}, {FrameLayout::Calibration, 0, 320, 240},
  };
  constexpr std::uint64_t kOrbitUs = 4000000;
  const std::uint64_t timesUs[] = {0, 1000000, 1730000};
  const std::size_t budgets[] = {camsim::Scene::kOrbitCacheBytes, 20000, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << " generation "
                                    << c.generation << " " << c.width << "x" << c.height);
    const size_t bytes = camsim::FrameBytes(c.layout, c.width, c.height, c.generation);
    std::vector<std::vector<uint8_t>> traced;
    for (std::uint64_t t : timesUs) {
      traced.emplace_back(bytes);
      camsim::Scene::RenderTraced(c.layout, c.width, c.height, c.generation, t,
                                  traced.back().data(), bytes);
    }
    for (std::size_t budget : budgets) {
      camsim::Scene scene(budget);
      std::vector<uint8_t> frame(bytes);
      for (std::uint64_t round = 0; round < 3; ++round)
        for (size_t i = 0; i < std::size(timesUs); ++i) {
          SCOPED_TRACE(testing::Message()
                       << "budget " << budget << ", at " << timesUs[i] << " us in round " << round);
          scene.Render(c.layout, c.width, c.height, c.generation, timesUs[i] + round * kOrbitUs,
                       frame.data(), frame.size());
          ASSERT_EQ(0, std::memcmp(frame.data(), traced[i].data(), bytes));
        }
    }
  }
}

// The rays a row hands out by component (four at a time where the machine can) are bit for bit
// the ones DepthRay and ColorRay give pixel by pixel, also for the columns past the last four.
TEST(SceneFramesTest, RowRaysByComponentEqualThePixelRays) {
  struct Case {
    int width, height, x0, count, y;
  };
  const Case cases[] = {{640, 480, 0, 640, 0},  {640, 480, 101, 37, 239},
                        {628, 468, 3, 5, 467},  {1920, 1080, 1, 1919, 540},
                        {320, 240, 17, 3, 100}, {1280, 720, 640, 1, 719}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " from " << c.x0 << ", "
                                    << c.count << " in row " << c.y);
    std::vector<double> depthColumns, colourColumns;
    for (int x = c.x0; x < c.x0 + c.count; ++x) {
      depthColumns.push_back(camsim::rig::DepthColumn(x, c.width));
      colourColumns.push_back(camsim::rig::ColorColumn(x, c.width, c.height));
    }
    std::vector<double> xs(c.count), ys(c.count), zs(c.count);
    camsim::rig::DepthRays(depthColumns.data(), c.count, camsim::rig::DepthRow(c.y, c.height),
                           xs.data(), ys.data());
    for (int i = 0; i < c.count; ++i) {
      const camsim::rig::Vec3 d = camsim::rig::DepthRay(c.x0 + i, c.y, c.width, c.height);
      ASSERT_EQ(0, std::memcmp(&d.x, &xs[i], sizeof(double))) << "depth column " << c.x0 + i;
      ASSERT_EQ(0, std::memcmp(&d.y, &ys[i], sizeof(double))) << "depth column " << c.x0 + i;
    }
    camsim::rig::ColorRays(colourColumns.data(), c.count, camsim::rig::ColorRow(c.y, c.height),
                           xs.data(), ys.data(), zs.data());
    for (int i = 0; i < c.count; ++i) {
      const camsim::rig::Vec3 d = camsim::rig::ColorRay(c.x0 + i, c.y, c.width, c.height);
      const double got[3] = {xs[i], ys[i], zs[i]}, want[3] = {d.x, d.y, d.z};
      ASSERT_EQ(0, std::memcmp(want, got, sizeof(got))) << "colour column " << c.x0 + i;
    }
  }
}

}  // namespace

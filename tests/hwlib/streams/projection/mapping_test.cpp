// Depth-to-colour mapping, real-world points and vertices. The synthetic scene's depth, rendered
// through the simulated camera's rig, maps to where the rig's colour camera sees each point
// (geometry) and matches the plain scalar reference computed from the calibration; the rest are
// the mapping's rules: mirrors, directions, refusals and the table bound.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "camsim/rig.h"
#include "camsim/scene.h"
#include "hwlib/streams/handler/stream_records.h"
#include "tests/hwlib/streams/projection/projection_fixture.h"
#include "tests/hwlib/streams/projection/projection_reference.h"

using namespace Zanto;
namespace ref = projection_reference;

namespace projtest {
namespace {

// Loads the camera rig's calibration into a Projection, feeds it a rendered depth image and checks
// the results in two independent ways: against the rig's own geometry, and against a scalar
// reference computed from the same parameters. Image and point forms are compared with each other,
// since both must give the same answer for the same pixel. The set image sizes are state of the
// projection, so a test changes them before the call that depends on them. Pixels without depth
// give -1 in the colour maps but 0 in the vertices.
constexpr int W = 640, H = 480;

// The scene's depth codes (millimetres) at a moment when the ball is in view.
std::vector<uint16_t> SceneDepth() {
  camsim::Scene scene;
  std::vector<uint8_t> raw(camsim::FrameBytes(camsim::FrameLayout::Depth16, W, H, 1));
  scene.Render(camsim::FrameLayout::Depth16, W, H, 1, 500000, raw.data(), raw.size());
  std::vector<uint16_t> depth(W * H);
  // Relies on the rendered layout being two bytes a pixel without padding, so that raw.size()
  // matches the 640 * 480 codes of the target.
  std::memcpy(depth.data(), raw.data(), raw.size());
  depth[0] = depth[1] = depth[2];  // the camera clock sat there
  // Row 5 and column 7 lie off the 7 by 5 sampling grid used below, so this hole needs its own
  // check there.
  depth[5 * W + 7] = 0;            // a pixel without a measurement
  return depth;
}

class Mapping : public ::testing::Test {
 protected:
  void SetUp() override { LoadRig(projection); }
  Projection projection{0};
  // Each test works on its own rendering and its own projection, so a changed image size does not
  // reach the next test.
  std::vector<uint16_t> depth = SceneDepth();
};

TEST_F(Mapping, TheUvMapShowsWhereTheColourCameraSeesEachPointOfTheScene) {
  std::vector<float> uv(W * H * 2);
  ASSERT_EQ(zantoSuccess, projection.ComputeDepthToColorMap(depth.data(), uv.data(), true));
  double worst = 0;
  int compared = 0;
  // The steps give 69 rows by 128 columns, 8832 samples, enough to cover the image without
  // projecting every pixel.
  for (int r = 0; r < H; r += 7) {
    for (int c = 0; c < W; c += 5) {
      const int i = r * W + c;
      if (depth[i] == 0) continue;
      const camsim::rig::Vec3 ray = camsim::rig::DepthRay(c, r, W, H);
      // The ray is scaled so that its z is 1; multiplying by the depth code gives the point in
      // millimetres.
      const camsim::rig::Vec3 point{ray.x * depth[i], ray.y * depth[i],
                                    static_cast<double>(depth[i])};
      double cu = 0, cv = 0;
      ASSERT_TRUE(camsim::rig::ProjectToColor(point, 1920, 1080, cu, cv));
      // The map is normalized to 0..1, so it is scaled back to 1920 by 1080 for an error in colour
      // pixels.
      worst = std::max(worst, std::fabs(uv[2 * i] * 1920.0 - cu));
      worst = std::max(worst, std::fabs(uv[2 * i + 1] * 1080.0 - cv));
      ++compared;
    }
  }
  // Guards against a pass in which nearly every sample was skipped for lack of depth.
  EXPECT_GT(compared, 5000);
  EXPECT_LT(worst, 0.05) << "colour pixels between the map and the rig's geometry";
  const int gap = 5 * W + 7;
  // A pixel without depth gets -1 in both coordinates, which a caller can tell apart from a real
  // position in the image.
  EXPECT_EQ(-1.0f, uv[2 * gap]);
  EXPECT_EQ(-1.0f, uv[2 * gap + 1]);
}

TEST_F(Mapping, TheUvMapMatchesTheScalarReferenceInBothColourShapes) {
  struct Shape {
    int w, h;
  };
  for (Shape shape : {Shape{1920, 1080}, Shape{640, 480}}) {
    // The colour size has to be set before mapping, because the result depends on its shape.
    projection.SetColorImageSize(shape.w, shape.h);
    std::vector<float> uv(W * H * 2), expected(W * H * 2);
    ASSERT_EQ(zantoSuccess, projection.ComputeDepthToColorMap(depth.data(), uv.data(), true));
    // The flag tells the reference whether the colour image is 4:3: 640 * 3 equals 480 * 4, while
    // 1920 * 3 = 5760 does not equal 1080 * 4 = 4320.
    ref::MapImage(RigParams(), depth.data(), 1.0, shape.w * 3 == shape.h * 4, expected.data());
    for (size_t i = 0; i < uv.size(); ++i)
      ASSERT_NEAR(expected[i], uv[i], 2e-5) << "value " << i << " colour " << shape.w;
  }
}

TEST_F(Mapping, PixelOutputIsInColourPixelsAndStaysInsideTheImage) {
  std::vector<float> uv(W * H * 2);
  // The false argument asks for colour pixels instead of normalized values.
  ASSERT_EQ(zantoSuccess, projection.MapDepthToColorCoordinates(W, H, depth.data(), uv.data(),
                                                                false, MirroredCamera_None));
  std::vector<float> normalized(W * H * 2);
  ASSERT_EQ(zantoSuccess, projection.ComputeDepthToColorMap(depth.data(), normalized.data(), true));
  for (size_t i = 0; i < uv.size(); i += 2) {
    // Points outside the colour image and the -1 markers are left out, as the scaling is only
    // checked for positions inside it.
    if (normalized[i] < 0 || normalized[i] > 1 || normalized[i + 1] < 0 || normalized[i + 1] > 1)
      continue;
    ASSERT_NEAR(normalized[i] * 1920.0f, uv[i], 1e-2);
    ASSERT_LE(uv[i + 1], 1080.0f);
  }
}

TEST_F(Mapping, TheMirroredMapIsTheMapOfTheReversedImageWithUFlipped) {
  // Reversing each row by hand gives the image a mirrored depth camera would deliver for the same
  // scene.
  std::vector<uint16_t> reversed(depth.size());
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) reversed[r * W + c] = depth[r * W + (W - 1 - c)];
  std::vector<float> plain(W * H * 2), mirrored(W * H * 2);
  ASSERT_EQ(zantoSuccess, projection.ComputeDepthToColorMap(depth.data(), plain.data(), true));
  ASSERT_EQ(zantoSuccess, projection.MapDepthToColorCoordinates(
                              W, H, reversed.data(), mirrored.data(), true, MirroredCamera_Depth));
  for (int r = 0; r < H; r += 3) {
    for (int c = 0; c < W; ++c) {
      // Column c of the mirrored image shows what column 639 - c shows in the plain one, so 0
      // pairs with 639. It is the same point in space: v stays as it is and u turns into 1 - u.
      const int m = r * W + c, p = r * W + (W - 1 - c);
      // Holes are skipped because their marker is no coordinate that could be flipped.
      if (depth[p] == 0) continue;
      ASSERT_FLOAT_EQ(1.0f - plain[2 * p], mirrored[2 * m]);
      ASSERT_FLOAT_EQ(plain[2 * p + 1], mirrored[2 * m + 1]);
    }
  }
}

TEST_F(Mapping, ImageFormsRefuseOtherSizesAndMirrors) {
  // Three floats a pixel, enough for real-world points as well as for the two-float colour map.
  std::vector<float> out(W * H * 3);
  EXPECT_EQ(zantoNotSupported, projection.MapDepthToColorCoordinates(
                                   320, 240, depth.data(), out.data(), true, MirroredCamera_None));
  // The image form rejects mirror value 2, whereas the point form accepts it and treats the column
  // as not mirrored.
  EXPECT_EQ(zantoValueNotValid,
            projection.MapDepthToColorCoordinates(W, H, depth.data(), out.data(), true,
                                                  static_cast<TMirroredCamera>(2)));
  EXPECT_EQ(zantoNotSupported,
            projection.ProjectImageToRealWorld(640, 240, depth.data(), out.data(),
                                               CoordinatSystemDirection_0, MirroredCamera_None));
}

// The tables hold 640 x 480 rays: a projection told of another depth size refuses the map
// instead of running past them.
TEST_F(Mapping, ADepthSizeTheTablesDoNotHoldIsRefusedWithoutWriting) {
  projection.SetDepthImageSize(1280, 720);
  // The buffers have the full 1280 by 720 size, so a missing refusal would show up as changed
  // values and not as an overrun of the test's own memory.
  std::vector<uint16_t> big(1280 * 720, 1000);
  std::vector<float> uv(1280 * 720 * 2, 7.0f);
  EXPECT_EQ(zantoNotSupported, projection.ComputeDepthToColorMap(big.data(), uv.data(), true));
  // Asking for 640 by 480 does not help, since the projection itself is still set to the larger
  // size.
  EXPECT_EQ(zantoNotSupported, projection.MapDepthToColorCoordinates(W, H, big.data(), uv.data(),
                                                                     true, MirroredCamera_None));
  for (float v : uv) ASSERT_EQ(7.0f, v);
  // Pixel (1, 1) would fit the tables, yet the point form is refused too: the configured size
  // decides, not the single coordinate.
  Point3DF32 in{1, 1, 100};
  Point2DF32 c{};
  EXPECT_EQ(zantoNotSupported,
            projection.MapDepthToColorCoordinates(1, &in, &c, true, MirroredCamera_None));
}

TEST_F(Mapping, PointFormsMapLikeTheImageAndRefusePointsOutsideTheTable) {
  std::vector<float> uv(W * H * 2);
  ASSERT_EQ(zantoSuccess, projection.ComputeDepthToColorMap(depth.data(), uv.data(), true));
  const int c = 300, r = 200;
  // Fractions are dropped, not rounded: 300.7 must use column 300, where rounding would pick 301.
  Point3DF32 in[4] = {{c + 0.7f, r + 0.2f, static_cast<float>(depth[r * W + c])},
                      {5, 5, 0},
                      {6, 6, -3},
                      {7, 7, std::numeric_limits<float>::quiet_NaN()}};
  Point2DF32 out[4] = {};
  // Points with zero, negative or NaN depth do not fail the call; they get -1 while the others are
  // still mapped.
  ASSERT_EQ(zantoSuccess,
            projection.MapDepthToColorCoordinates(4, in, out, true, MirroredCamera_None));
  EXPECT_FLOAT_EQ(uv[2 * (r * W + c)], out[0].x);
  EXPECT_FLOAT_EQ(uv[2 * (r * W + c) + 1], out[0].y);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(-1.0f, out[i].x);
    EXPECT_EQ(-1.0f, out[i].y);
  }
  // 640 and 480 are one past the last column and row, the smallest whole values that must be
  // refused.
  for (Point3DF32 bad : {Point3DF32{640, 10, 1000}, Point3DF32{10, 480, 1000}}) {
    EXPECT_EQ(zantoValueOutOfRange,
              projection.MapDepthToColorCoordinates(1, &bad, out, true, MirroredCamera_None));
    Point3DF32 world{};
    EXPECT_EQ(zantoValueOutOfRange,
              projection.ProjectImageToRealWorld(1, &bad, &world, CoordinatSystemDirection_0,
                                                 MirroredCamera_None));
  }
  EXPECT_EQ(zantoValueOutOfRange,
            projection.MapDepthToColorCoordinates(1, nullptr, out, true, MirroredCamera_None));
  // With a count of 0 the pointers are not needed, so null is accepted here although it is refused
  // for a count of 1.
  EXPECT_EQ(zantoSuccess,
            projection.MapDepthToColorCoordinates(0, nullptr, nullptr, true, MirroredCamera_None));
}

TEST_F(Mapping, MirroredPointsUseTheMirroredColumnAndFlipU) {
  Point3DF32 in{100.5f, 50, 1500};
  // 100.5 is cut to column 100, whose mirror is 639 - 100 = 539. The twin asks for that column
  // directly, without a mirror.
  Point3DF32 twin{static_cast<float>(W - 1 - 100), 50, 1500};
  Point2DF32 a{}, b{};
  ASSERT_EQ(zantoSuccess,
            projection.MapDepthToColorCoordinates(1, &in, &a, true, MirroredCamera_Depth));
  ASSERT_EQ(zantoSuccess,
            projection.MapDepthToColorCoordinates(1, &twin, &b, true, MirroredCamera_None));
  EXPECT_FLOAT_EQ(1.0f - b.x, a.x);
  EXPECT_FLOAT_EQ(b.y, a.y);
  // Mirror 2 is no mirror for the column.
  Point2DF32 c{};
  ASSERT_EQ(zantoSuccess, projection.MapDepthToColorCoordinates(1, &in, &c, true,
                                                                static_cast<TMirroredCamera>(2)));
  Point2DF32 d{};
  ASSERT_EQ(zantoSuccess,
            projection.MapDepthToColorCoordinates(1, &in, &d, true, MirroredCamera_None));
  EXPECT_FLOAT_EQ(d.x, c.x);
}

TEST_F(Mapping, RealWorldXSignFollowsDirectionAndMirror) {
  // A pixel right of the centre has a positive ray x.
  Point3DF32 in{500, 240, 1000};
  double xd = 0, yd = 0;
  // The reference ray has z = 1, so at a depth of 1000 the expected x and y are 1000 times its
  // components.
  ref::Ray(RigParams(), 500, 240, xd, yd);
  ASSERT_GT(xd, 0);
  struct Case {
    int direction, mirror;
    bool positive;
  };
  // Direction 1 and mirror 2 each turn the sign of x when used alone; y and z are the same in the
  // three cases.
  for (Case k : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 2, false}}) {
    Point3DF32 out{};
    ASSERT_EQ(zantoSuccess, projection.ProjectImageToRealWorld(
                                1, &in, &out, static_cast<TCoordinatSystemDirection>(k.direction),
                                static_cast<TMirroredCamera>(k.mirror)));
    EXPECT_EQ(k.positive, out.x > 0) << k.direction << " " << k.mirror;
    EXPECT_NEAR(xd * 1000, std::fabs(out.x), 1e-2);
    EXPECT_NEAR(-yd * 1000, out.y, 1e-2);
    EXPECT_EQ(1000.0f, out.z);
  }
  // Mirror 1 takes the ray of the mirrored column, and with direction 1 x stays positive there.
  Point3DF32 mirrored{static_cast<float>(W - 1 - 500), 240, 1000}, out{};
  ASSERT_EQ(zantoSuccess,
            projection.ProjectImageToRealWorld(1, &mirrored, &out, CoordinatSystemDirection_1,
                                               MirroredCamera_Depth));
  EXPECT_NEAR(xd * 1000, out.x, 1e-2);
}

TEST_F(Mapping, VerticesOfTheSceneLieOnItsSurfacesAndMatchTheReference) {
  TZANTOStreamWrapper wrapper{};
  std::vector<float> vertices(W * H * 3);
  // The unit decides how depthImage is read: 0 means 16-bit codes, 1 means millimetre floats.
  wrapper.profile.depthUnit = 0;
  wrapper.depthImage = reinterpret_cast<unsigned char*>(depth.data());
  wrapper.vertices = reinterpret_cast<unsigned char*>(vertices.data());
  ASSERT_EQ(zantoSuccess, projection.Depth2Vertices(nullptr, &wrapper));
  std::vector<float> expected(W * H * 3);
  ref::VerticesImage(RigParams(), depth.data(), 1.0, expected.data());
  // The tolerance is in millimetres, so each coordinate may be off by 0.002 mm.
  for (size_t i = 0; i < vertices.size(); ++i) ASSERT_NEAR(expected[i], vertices[i], 2e-3) << i;
  // The wall is the plane z = 2000 and the top-left corner looks up and to the left: the
  // vertices negate x and y, so both come out positive.
  const int corner = 10 * W + 10;
  EXPECT_EQ(2000.0f, vertices[3 * corner + 2]);
  EXPECT_GT(vertices[3 * corner], 0);
  EXPECT_GT(vertices[3 * corner + 1], 0);
  const int gap = 5 * W + 7;
  // A hole collapses to the origin, unlike in the colour map, so z = 0 marks a vertex without a
  // measurement.
  EXPECT_EQ(0.0f, vertices[3 * gap]);
  EXPECT_EQ(0.0f, vertices[3 * gap + 2]);

  // The same from millimetre floats.
  std::vector<float> mm(depth.begin(), depth.end());
  std::vector<float> fromMm(W * H * 3);
  wrapper.profile.depthUnit = 1;
  wrapper.depthImage = reinterpret_cast<unsigned char*>(mm.data());
  wrapper.vertices = reinterpret_cast<unsigned char*>(fromMm.data());
  ASSERT_EQ(zantoSuccess, projection.Depth2Vertices(nullptr, &wrapper));
  for (size_t i = 0; i < fromMm.size(); ++i) ASSERT_FLOAT_EQ(vertices[i], fromMm[i]);
  // Any data would do at this point, as the unit alone makes the call fail.
  wrapper.profile.depthUnit = 2;
  EXPECT_EQ(zantoNotSupported, projection.Depth2Vertices(nullptr, &wrapper));
}

}  // namespace
}  // namespace projtest

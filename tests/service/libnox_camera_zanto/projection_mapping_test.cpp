// The projection's point and image operations over a pinhole calibration whose geometry is
// known in closed form: a depth pixel (i, j) of an 80 x 60 image sees the colour image at
// u = i / 80, v = j / 60 when the colour camera sits at the depth camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "service/libnox_camera_zanto/projection.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/libnox_camera_zanto/projection_doubles.h"

namespace projtest {
namespace {

constexpr int kW = 80, kH = 60;

class ProjectionMapping : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, Load(SimpleParams(), kW, kH, 1920, 1080)); }
  // Into a fresh object: the change tests watch the sizes, the depth fx and cx and the outer
  // depth coefficients, not the whole calibration.
  qvrStatus Load(const std::vector<float>& params, int dw, int dh, int cw, int ch, int mirror = 0) {
    p_ = std::make_unique<zanto::Projection>(session_);
    bytes_ = Serialized(Block(params, dw, dh, cw, ch), mirror);
    QVRSerializableService::ProfileInfo profile = Profile(static_cast<int>(bytes_.size()));
    return p_->SetProfile(&profile, bytes_.data());
  }
  // A depth image at `z` everywhere.
  std::unique_ptr<FakeImage> Depth(uint16_t z, int w = kW, int h = kH) {
    auto image = std::make_unique<FakeImage>(w, h, QVRImage::PIXEL_FORMAT_DEPTH);
    for (int i = 0; i < w * h; ++i) image->depth()[i] = z;
    return image;
  }
  bool Logged(const tstest::CapturingLogger& log, const std::string& text) {
    for (const auto& r : const_cast<tstest::CapturingLogger&>(log).Records()) {
      if (r.message == text) return true;
    }
    return false;
  }

  FakeSession session_;
  std::unique_ptr<zanto::Projection> p_ = std::make_unique<zanto::Projection>(session_);
  std::vector<unsigned char> bytes_;
};

TEST_F(ProjectionMapping, ArgumentChecksComeFirstWithTheirLines) {
  tstest::CapturingLogger log;
  QVRPoint3DF32 p3{};
  QVRPointF32 p2{};
  auto depth = Depth(100);
  struct Row {
    qvrStatus got, expected;
    const char* line;
  } rows[] = {
      {p_->MapDepthToColor(-1, nullptr, nullptr), -2, "failed on (npoints >= 0)"},
      {p_->MapDepthToColor(1, nullptr, &p2), -101, "failed on pos2d"},
      {p_->MapDepthToColor(1, &p3, nullptr), -101, "failed on posc"},
      {p_->MapColorToDepth(nullptr, -1, nullptr, nullptr), -101, "failed on depth"},
      {p_->MapColorToDepth(depth.get(), -1, &p2, &p2), -2, "failed on (npoints>= 0)"},
      {p_->ProjectDepthToCamera(1, &p3, nullptr), -101, "failed on pos3d"},
      {p_->ProjectColorToCamera(1, nullptr, &p3), -101, "failed on pos2d"},
      {p_->ProjectCameraToDepth(-1, nullptr, nullptr), -2, "failed on (npoints >= 0)"},
      {p_->ProjectCameraToColor(1, &p3, nullptr), -101, "failed on pos_ij"},
      {p_->QueryUVMap(nullptr, nullptr), -101, "failed on depth"},
      {p_->QueryInvUVMap(depth.get(), nullptr), -101, "failed on inv_uvmap"},
      {p_->QueryVertices(depth.get(), nullptr), -101, "failed on vertices"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.expected, row.got) << row.line;
    EXPECT_TRUE(Logged(log, row.line)) << row.line;
  }
  EXPECT_EQ(0, p_->MapDepthToColor(0, &p3, &p2));
}

// Without what a call needs (a profile; a valid calibration) every call of the object fails with
// a status, writes nothing and stores no map: a 0 with nothing written would pass for success.
struct Unready {
  const char* name;
  // Makes the object that is not ready, over the fixture's session.
  std::function<std::unique_ptr<zanto::Projection>(QVRSession&, ::Projection& empty)> make;
  const char* logged;
};

class ProjectionUnready : public ProjectionMapping,
                          public ::testing::WithParamInterface<Unready> {};

TEST_P(ProjectionUnready, EveryCallFailsWithAStatusAndWritesNothing) {
  tstest::CapturingLogger log;
  ::Projection empty(0, false);
  std::unique_ptr<zanto::Projection> p = GetParam().make(session_, empty);
  QVRPoint3DF32 in{40, 30, 100}, out3{5, 5, 5};
  QVRPointF32 in2{960, 540}, out{5, 5};
  auto depth = Depth(100);
  std::vector<QVRPoint3DF32> vertices(kW * kH, QVRPoint3DF32{5, 5, 5});
  std::vector<QVRPointF32> uv(kW * kH, QVRPointF32{5, 5}), inv(1920 * 1080, QVRPointF32{5, 5});
  QVRCalibration::StreamCalibration calibration{};
  calibration.focalLength = {5, 5};
  QVRCalibration::StreamTransform transform{};
  const std::pair<const char*, qvrStatus> calls[] = {
      {"MapDepthToColor", p->MapDepthToColor(1, &in, &out)},
      {"MapColorToDepth", p->MapColorToDepth(depth.get(), 1, &in2, &out)},
      {"ProjectDepthToCamera", p->ProjectDepthToCamera(1, &in, &out3)},
      {"ProjectColorToCamera", p->ProjectColorToCamera(1, &in, &out3)},
      {"ProjectCameraToDepth", p->ProjectCameraToDepth(1, &in, &out)},
      {"ProjectCameraToColor", p->ProjectCameraToColor(1, &in, &out)},
      {"QueryUVMap", p->QueryUVMap(depth.get(), uv.data())},
      {"QueryInvUVMap", p->QueryInvUVMap(depth.get(), inv.data())},
      {"QueryVertices", p->QueryVertices(depth.get(), vertices.data())},
  };
  for (const auto& [name, status] : calls) EXPECT_EQ(-101, status) << name;
  EXPECT_EQ(nullptr, p->CreateAlignedDepthImage(depth.get(), depth.get()));
  EXPECT_EQ(nullptr, p->CreateAlignedColorImage(depth.get(), depth.get()));
  EXPECT_EQ(5, out.x);
  EXPECT_EQ(5, out3.z);
  EXPECT_EQ(5, uv[0].x);
  EXPECT_EQ(5, inv[0].x);
  EXPECT_EQ(5, vertices[0].z);
  EXPECT_TRUE(depth->uv().empty());
  EXPECT_EQ(0, depth->open);
  EXPECT_TRUE(Logged(log, GetParam().logged));
  if (!p->profileSet()) {
    EXPECT_EQ(0, session_.created);  // refused before any image is made
    // Nothing to report but zeros: the calibration query fails too.
    EXPECT_EQ(-101, p->QueryStreamProjectionParameters(QVRCapture::STREAM_TYPE_DEPTH, &calibration,
                                                       &transform));
    EXPECT_EQ(5, calibration.focalLength.x);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectionUnready,
    ::testing::Values(
        Unready{"NoProfile",
                [](QVRSession& session, ::Projection&) {
                  return std::make_unique<zanto::Projection>(session);
                },
                "failed on profile"},
        // A profile applied, then a library projection without calibration beneath it.
        Unready{"NoCalibration",
                [](QVRSession& session, ::Projection& empty) {
                  auto p = std::make_unique<ProjectionOver>(session, *::Projection::GetInstance());
                  std::vector<unsigned char> bytes =
                      Serialized(Block(SimpleParams(), kW, kH, 1920, 1080), 0);
                  QVRSerializableService::ProfileInfo profile =
                      Profile(static_cast<int>(bytes.size()));
                  EXPECT_EQ(0, p->SetProfile(&profile, bytes.data()));
                  p->Bind(empty);
                  return std::unique_ptr<zanto::Projection>(std::move(p));
                },
                "failed on params"}),
    [](const ::testing::TestParamInfo<Unready>& info) { return std::string(info.param.name); });

// A block the library refuses (a number its tables cannot be made from) is refused with -2 and
// changes neither the library's calibration nor the object.
TEST_F(ProjectionMapping, ABlockTheLibraryRefusesChangesNothing) {
  std::vector<float> params = SimpleParams();
  params[40] = NAN;
  std::vector<unsigned char> bytes = Serialized(Block(params, 2 * kW, 2 * kH, 640, 480), 1);
  QVRSerializableService::ProfileInfo profile = Profile(static_cast<int>(bytes.size()));
  EXPECT_EQ(-2, p_->SetProfile(&profile, bytes.data()));
  EXPECT_TRUE(p_->profileSet());
  EXPECT_EQ(kW, p_->depthWidth());
  EXPECT_EQ(0, p_->mirrorMode());
  EXPECT_EQ(1920, p_->colorWidth());
  EXPECT_FALSE(std::isnan(::Projection::GetInstance()->CurrentParams().p[40]));
  QVRPoint3DF32 in{40, 30, 500};
  QVRPointF32 out{};
  EXPECT_EQ(0, p_->MapDepthToColor(1, &in, &out));
  EXPECT_FLOAT_EQ(960, out.x);
  // A fresh object takes no profile from it either.
  zanto::Projection fresh(session_);
  EXPECT_EQ(-2, fresh.SetProfile(&profile, bytes.data()));
  EXPECT_FALSE(fresh.profileSet());
}

TEST_F(ProjectionMapping, DepthToColourMarksThePointsOutside) {
  // Pixel 40 maps to the colour centre; i = 80 would map to x = 1920, one past the edge.
  QVRPoint3DF32 in[3] = {{40, 30, 500}, {80, 30, 500}, {0, 0, 500}};
  QVRPointF32 out[3];
  EXPECT_EQ(105, p_->MapDepthToColor(3, in, out));
  EXPECT_FLOAT_EQ(960, out[0].x);
  EXPECT_FLOAT_EQ(540, out[0].y);
  EXPECT_EQ(-1, out[1].x);
  EXPECT_EQ(-1, out[1].y);
  EXPECT_FLOAT_EQ(0, out[2].x);
}

TEST_F(ProjectionMapping, CameraSpaceAndBack) {
  QVRPoint3DF32 centre{40, 30, 1000}, out{};
  EXPECT_EQ(0, p_->ProjectDepthToCamera(1, &centre, &out));
  EXPECT_FLOAT_EQ(0, out.x);
  EXPECT_FLOAT_EQ(0, out.y);
  EXPECT_FLOAT_EQ(1000, out.z);
  QVRPoint3DF32 below{40, 45, 1000};
  EXPECT_EQ(0, p_->ProjectDepthToCamera(1, &below, &out));
  EXPECT_FLOAT_EQ(-500, out.y);  // camera space's y runs against the rows
  QVRPointF32 back{};
  EXPECT_EQ(0, p_->ProjectCameraToDepth(1, &out, &back));
  EXPECT_NEAR(45, back.y, 1e-3);
  QVRPoint3DF32 zero{1, 1, 0};
  EXPECT_EQ(105, p_->ProjectCameraToDepth(1, &zero, &back));
  QVRPoint3DF32 points[2] = {{5000, 0, 1000}, {0, 0, 1000}};
  QVRPointF32 ij[2];
  EXPECT_EQ(105, p_->ProjectCameraToColor(2, points, ij));
  EXPECT_FLOAT_EQ(960, ij[1].x);  // kept, though the first point lay outside
}

struct ColourToCameraCase {
  int mirror;
  QVRPoint3DF32 in, expected;
};

class ProjectionColourToCamera : public ProjectionMapping,
                                 public ::testing::WithParamInterface<ColourToCameraCase> {};

TEST_P(ProjectionColourToCamera, SolvesTheDepthToColourProjectionBackwards) {
  const ColourToCameraCase& c = GetParam();
  ASSERT_EQ(0, Load(SimpleParams(), kW, kH, 1920, 1080, c.mirror));
  QVRPoint3DF32 in = c.in, out{};
  EXPECT_EQ(0, p_->ProjectColorToCamera(1, &in, &out));
  EXPECT_NEAR(c.expected.x, out.x, 1e-3);
  EXPECT_NEAR(c.expected.y, out.y, 1e-3);
  EXPECT_EQ(c.expected.z, out.z);
}

INSTANTIATE_TEST_SUITE_P(Points, ProjectionColourToCamera,
                         ::testing::Values(ColourToCameraCase{0, {960, 540, 1000}, {0, 0, 1000}},
                                           ColourToCameraCase{0, {1440, 540, 1000}, {500, 0, 1000}},
                                           ColourToCameraCase{0, {960, 810, 1000}, {0, -500, 1000}},
                                           ColourToCameraCase{
                                               1, {1440, 540, 1000}, {-500, 0, 1000}}));

TEST_F(ProjectionMapping, AZeroDepthToColourMatrixGivesZerosAnd105) {
  std::vector<float> params = SimpleParams();
  for (int i = 63; i <= 74; ++i) params[i] = 0;
  ASSERT_EQ(0, Load(params, kW, kH, 1920, 1080));
  QVRPoint3DF32 in[2] = {{960, 540, 1000}, {10, 10, 10}}, out[2];
  EXPECT_EQ(105, p_->ProjectColorToCamera(2, in, out));
  EXPECT_EQ(0, out[1].x);
  EXPECT_EQ(0, out[1].z);
}

TEST_F(ProjectionMapping, ColourToDepthFindsTheNearestDepthPixel) {
  auto depth = Depth(500);
  // Colour (960, 540) is u = 0.5, v = 0.5: depth pixel (40, 30).
  QVRPointF32 in[3] = {{960, 540}, {-0.5f, 10}, {24, 18}}, out[3];
  EXPECT_EQ(105, p_->MapColorToDepth(depth.get(), 3, in, out));
  EXPECT_EQ(40, out[0].x);
  EXPECT_EQ(30, out[0].y);
  EXPECT_EQ(-1, out[1].x);
  EXPECT_EQ(1, out[2].x);  // 24 / 1920 = 1 / 80
  EXPECT_EQ(0, depth->open);
}

TEST_F(ProjectionMapping, ColourToDepthUsesAStoredMapUnchangedAndTiesGoToTheEarlierPixel) {
  auto depth = std::make_unique<FakeImage>(kW, kH, QVRImage::PIXEL_FORMAT_DEPTH);
  QVRImage::ImageData data{};
  ASSERT_EQ(0, depth->AcquireAccess(QVRImage::ACCESS_WRITE,
                                    static_cast<QVRImage::PixelFormat>(QVR_COLOR_FORMAT_UVMAP), 0,
                                    &data));
  depth->ReleaseAccess(&data);
  std::fill(depth->uv().begin(), depth->uv().end(), -1.0f);
  // Two pixels at the same distance from u = 0.5: (3, 2) comes first in row order.
  const float d = 0.5f / 1920;
  float* uv = depth->uv().data();
  uv[2 * (2 * kW + 3)] = 0.5f - d, uv[2 * (2 * kW + 3) + 1] = 0.5f;
  uv[2 * (5 * kW + 7)] = 0.5f + d, uv[2 * (5 * kW + 7) + 1] = 0.5f;
  QVRPointF32 in{960, 540}, out{};
  EXPECT_EQ(0, p_->MapColorToDepth(depth.get(), 1, &in, &out));
  EXPECT_EQ(3, out.x);
  EXPECT_EQ(2, out.y);
}

// A depth image of another size than the profile's would be read past its end.
TEST_F(ProjectionMapping, ADepthImageOfAnotherSizeIsRefused) {
  tstest::CapturingLogger log;
  auto small = Depth(500, kW / 2, kH / 2);
  QVRPointF32 in{960, 540}, out{};
  std::vector<QVRPoint3DF32> vertices(kW * kH);
  std::vector<QVRPointF32> uv(kW * kH);
  EXPECT_EQ(-2, p_->MapColorToDepth(small.get(), 1, &in, &out));
  EXPECT_EQ(-2, p_->QueryUVMap(small.get(), uv.data()));
  EXPECT_EQ(-2, p_->QueryVertices(small.get(), vertices.data()));
  EXPECT_EQ(-2, p_->QueryInvUVMap(small.get(), uv.data()));
  EXPECT_EQ(nullptr, p_->CreateAlignedDepthImage(small.get(), small.get()));
  EXPECT_EQ(nullptr, p_->CreateAlignedColorImage(small.get(), small.get()));
  EXPECT_TRUE(Logged(log, "failed on (depth size == profile depth size)"));
  EXPECT_EQ(0, small->accesses);
}

// --- Maps and vertices ----------------------------------------------------------------------

TEST_F(ProjectionMapping, TheUVMapFollowsTheGeometryIsStoredAndReused) {
  auto depth = Depth(500);
  depth->depth()[3 * kW + 7] = 0;
  EXPECT_EQ(0, p_->QueryUVMap(depth.get(), nullptr));
  ASSERT_EQ(size_t(kW * kH * 2), depth->uv().size());
  std::vector<QVRPointF32> uv(kW * kH);
  // A changed calibration does not renew a stored map.
  ASSERT_EQ(0, Load(SimpleParams(0, 0, 100), kW, kH, 1920, 1080));
  EXPECT_EQ(0, p_->QueryUVMap(depth.get(), uv.data()));
  for (int j = 0; j < kH; j += 7) {
    for (int i = 0; i < kW; i += 9) {
      if (j == 3 && i == 7) continue;
      EXPECT_NEAR(i / 80.0, uv[j * kW + i].x, 1e-5) << i << "," << j;
      EXPECT_NEAR(j / 60.0, uv[j * kW + i].y, 1e-5) << i << "," << j;
    }
  }
  EXPECT_EQ(-1, uv[3 * kW + 7].x);
  EXPECT_EQ(0, depth->open);
}

TEST_F(ProjectionMapping, VerticesInCameraSpace) {
  auto depth = Depth(800);
  depth->depth()[0] = 0;
  std::vector<QVRPoint3DF32> v(kW * kH);
  EXPECT_EQ(0, p_->QueryVertices(depth.get(), v.data()));
  EXPECT_EQ(0, v[0].z);
  EXPECT_EQ(0, v[0].x);
  const QVRPoint3DF32& q = v[45 * kW + 60];  // (60 - 40) / 40, (45 - 30) / 30 rows down
  EXPECT_NEAR(400, q.x, 1e-2);
  EXPECT_NEAR(-400, q.y, 1e-2);
  EXPECT_EQ(800, q.z);
  EXPECT_TRUE(depth->uv().empty());
}

TEST_F(ProjectionMapping, ARefusingKernelGivesANegativeStatusAndAnEmptyMap) {
  const vexa::service::VexaMemoryHooks saved = vexa::service::vexa_own_memoryHooks;
  vexa::service::vexa_own_memoryHooks.allocate = [](size_t) -> void* { return nullptr; };
  zanto::Projection p(session_);
  QVRSerializableService::ProfileInfo profile = Profile(static_cast<int>(bytes_.size()));
  const qvrStatus loaded = p.SetProfile(&profile, bytes_.data());
  vexa::service::vexa_own_memoryHooks = saved;
  ASSERT_EQ(0, loaded);
  auto depth = Depth(500);
  std::vector<QVRPoint3DF32> v(kW * kH);
  EXPECT_LT(p.QueryVertices(depth.get(), v.data()), 0);
  EXPECT_LT(p.QueryUVMap(depth.get(), nullptr), 0);
  ASSERT_EQ(size_t(kW * kH * 2), depth->uv().size());
  for (float f : depth->uv()) ASSERT_EQ(-1.0f, f);
}

// The allocator may hand a new object the ray block an earlier one freed: its header still names
// this size and these intrinsics while the table behind it holds anything. The new object must
// build its own table rather than trust that header.
namespace stale {
void* ray = nullptr;   // the raw ray block last handed out
void* kept = nullptr;  // that block once released, held back for the next request of its size
size_t keptBytes = 0;
size_t rayBytes = 0;
void* Allocate(size_t n) {
  if (kept && n == keptBytes) return std::exchange(kept, nullptr);
  void* raw = std::malloc(n);
  if (n >= rayBytes && n < rayBytes + 128) {
    ray = raw;
    keptBytes = n;
  }
  return raw;
}
void Release(void* raw) {
  if (raw && raw == ray && !kept) {
    kept = std::exchange(ray, nullptr);
    return;
  }
  std::free(raw);
}
}  // namespace stale

TEST_F(ProjectionMapping, ARayBlockAnEarlierObjectFreedIsRebuiltNotTrusted) {
  auto depth = Depth(500);
  std::vector<QVRPoint3DF32> expected(kW * kH), got(kW * kH);
  ASSERT_EQ(0, p_->QueryVertices(depth.get(), expected.data()));

  int32_t rays = 0;
  ASSERT_EQ(0, vexa::service::vexaiPixelRaysGetSize_32f_C2({kW, kH}, &rays));
  stale::rayBytes = static_cast<size_t>(rays);
  struct Restore {
    vexa::service::VexaMemoryHooks saved = vexa::service::vexa_own_memoryHooks;
    ~Restore() { vexa::service::vexa_own_memoryHooks = saved; }
  } restore;
  vexa::service::vexa_own_memoryHooks.allocate = stale::Allocate;
  vexa::service::vexa_own_memoryHooks.release = stale::Release;
  QVRSerializableService::ProfileInfo profile = Profile(static_cast<int>(bytes_.size()));
  {
    zanto::Projection first(session_);
    ASSERT_EQ(0, first.SetProfile(&profile, bytes_.data()));
  }
  ASSERT_NE(nullptr, stale::kept);
  // Keep the old header, spoil the table: whatever lies past the header is someone else's now.
  const uintptr_t above = reinterpret_cast<uintptr_t>(stale::kept) + sizeof(void*);
  auto* block = reinterpret_cast<uint8_t*>((above + 63) & ~uintptr_t{63});
  std::memset(block + 64, 0x7f, static_cast<size_t>(rays) - 64);

  zanto::Projection second(session_);
  const qvrStatus loaded = second.SetProfile(&profile, bytes_.data());
  const bool reused = stale::kept == nullptr;
  ASSERT_EQ(0, loaded);
  ASSERT_TRUE(reused);
  ASSERT_EQ(0, second.QueryVertices(depth.get(), got.data()));
  for (int i = 0; i < kW * kH; ++i) {
    ASSERT_EQ(expected[i].x, got[i].x) << i;
    ASSERT_EQ(expected[i].y, got[i].y) << i;
    ASSERT_EQ(expected[i].z, got[i].z) << i;
  }
}

TEST_F(ProjectionMapping, TheInverseMapValidatesTheStoredOne) {
  ASSERT_EQ(0, Load(SimpleParams(0, 0, 0.25f), kW, kH, 192, 108));  // shifted: some u >= 1
  auto depth = Depth(1);
  std::vector<QVRPointF32> inv(192 * 108);
  EXPECT_EQ(0, p_->QueryInvUVMap(depth.get(), inv.data()));
  int outside = 0;
  for (size_t i = 0; i < depth->uv().size(); i += 2) {
    const float u = depth->uv()[i];
    if (u == -1.0f) ++outside;
    ASSERT_TRUE(u == -1.0f || (u >= 0 && u < 1)) << u;
  }
  EXPECT_GT(outside, 0);
  // The inverse of the colour centre lies at the matching depth pixel, normalised.
  const QVRPointF32 centre = inv[54 * 192 + 40];
  EXPECT_NEAR(0.5, centre.y, 0.03);
  std::vector<QVRPointF32> uv(kW * kH);
  EXPECT_EQ(0, p_->QueryUVMap(depth.get(), uv.data()));
  EXPECT_EQ(-1, uv[kW - 1].x);
}

// --- Aligned images ------------------------------------------------------------------------

TEST_F(ProjectionMapping, AlignedColourFromYuy2IsRgb24OfTheDepthSize) {
  ASSERT_EQ(0, Load(SimpleParams(), kW, kH, 192, 108));
  auto depth = Depth(500);
  depth->depth()[5] = 0;
  FakeImage color(192, 108, QVRImage::PIXEL_FORMAT_YUY2);
  for (int i = 0; i < 192 * 108; ++i) color.bytes()[2 * i] = static_cast<uint8_t>(i % 192);
  QVRImage* out = p_->CreateAlignedColorImage(depth.get(), &color);
  ASSERT_NE(nullptr, out);
  auto* image = static_cast<FakeImage*>(out);
  EXPECT_EQ(QVRImage::PIXEL_FORMAT_RGB24, out->QueryInfo().format);
  EXPECT_EQ(kW, out->QueryInfo().width);
  EXPECT_EQ(kH, out->QueryInfo().height);
  // Depth pixel (i, j) takes colour column 2.4 i, toward zero.
  EXPECT_EQ(79, image->bytes()[3 * (10 * kW + 33)]);
  EXPECT_EQ(0, image->bytes()[3 * 5]);  // no depth: black
  EXPECT_EQ(0, depth->open);
  EXPECT_EQ(0, color.open);
  out->Release();
}

TEST_F(ProjectionMapping, AlignedDepthCarriesItsMetadataAndReusesTheScratch) {
  ASSERT_EQ(0, Load(SimpleParams(), kW, kH, 192, 108));
  auto depth = std::make_unique<FakeImage>(kW, kH, QVRImage::PIXEL_FORMAT_DEPTH_F32);
  for (int i = 0; i < kW * kH; ++i) {
    const float f = 1000.0f + i % kW;
    std::memcpy(depth->bytes() + 4 * i, &f, 4);
  }
  FakeImage color(192, 108, QVRImage::PIXEL_FORMAT_RGB32);
  QVRImage* out = p_->CreateAlignedDepthImage(depth.get(), &color);
  ASSERT_NE(nullptr, out);
  auto* image = static_cast<FakeImage*>(out);
  EXPECT_EQ(QVRImage::PIXEL_FORMAT_DEPTH_RAW, out->QueryInfo().format);
  EXPECT_EQ(192, out->QueryInfo().width);
  int32_t shift = 0;
  float scale = 0;
  std::memcpy(&shift, image->metadata.at(kQvrMetadataDepthShift).data(), 4);
  std::memcpy(&scale, image->metadata.at(kQvrMetadataDepthScale).data(), 4);
  EXPECT_EQ(5, shift);
  EXPECT_EQ(0.03125f, scale);
  // Colour column 49 lies in the quad of depth column 20 (2.4 colour columns each) and takes
  // column 21's sample: the quad's centre, rounded half up.
  EXPECT_EQ(1000 + 21, image->depth()[50 * 192 + 49]);
  const void* scratch = p_->colorPoints();
  const int32_t size = p_->colorPointsSize();
  EXPECT_EQ(192 * 8 * 108, size);
  out->Release();
  auto depth2 = Depth(700);
  out = p_->CreateAlignedDepthImage(depth2.get(), &color);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(scratch, p_->colorPoints());
  out->Release();
  FakeImage bigger(320, 240, QVRImage::PIXEL_FORMAT_RGB32);
  out = p_->CreateAlignedDepthImage(depth2.get(), &bigger);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(320 * 8 * 240, p_->colorPointsSize());
  out->Release();
  EXPECT_EQ(0, depth->open);
}

// CW x 8 x CH beyond 32 bits would wrap the scratch size and be written past.
TEST_F(ProjectionMapping, AColourSizeWhoseScratchDoesNotFitGivesNull) {
  auto depth = Depth(500);
  FakeImage huge(40000, 40000, QVRImage::PIXEL_FORMAT_RGB32, false);
  EXPECT_EQ(nullptr, p_->CreateAlignedDepthImage(depth.get(), &huge));
  EXPECT_EQ(0, session_.created);
  EXPECT_EQ(0, depth->open);
}

// A scratch buffer that could not be grown leaves no size behind: a later call that fits the old
// size allocates again instead of writing through null.
TEST_F(ProjectionMapping, AFailedScratchAllocationLeavesNoSizeBehind) {
  auto depth = Depth(500);
  FakeImage small(192, 108, QVRImage::PIXEL_FORMAT_RGB32),
      large(320, 240, QVRImage::PIXEL_FORMAT_RGB32);
  QVRImage* out = p_->CreateAlignedDepthImage(depth.get(), &small);
  ASSERT_NE(nullptr, out);
  out->Release();
  ASSERT_EQ(192 * 8 * 108, p_->colorPointsSize());
  const vexa::service::VexaMemoryHooks saved = vexa::service::vexa_own_memoryHooks;
  vexa::service::vexa_own_memoryHooks.allocate = [](size_t) -> void* { return nullptr; };
  out = p_->CreateAlignedDepthImage(depth.get(), &large);
  vexa::service::vexa_own_memoryHooks = saved;
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(nullptr, p_->colorPoints());
  EXPECT_EQ(0, p_->colorPointsSize());
  EXPECT_EQ(0, depth->open);
  // Colour to depth needs 12 x 80 x 60 bytes, less than the old size: it allocates them.
  QVRPointF32 in{960, 540}, found{-5, -5};
  EXPECT_EQ(0, p_->MapColorToDepth(depth.get(), 1, &in, &found));
  EXPECT_FLOAT_EQ(40, found.x);
  EXPECT_EQ((12 * kW * kH + 63) / 64 * 64, p_->colorPointsSize());
  // And its own failed allocation answers -102, again with no size left.
  FakeImage bigger(2 * kW, 2 * kH, QVRImage::PIXEL_FORMAT_DEPTH);
  ASSERT_EQ(0, Load(SimpleParams(), 2 * kW, 2 * kH, 1920, 1080));
  vexa::service::vexa_own_memoryHooks.allocate = [](size_t) -> void* { return nullptr; };
  const qvrStatus status = p_->MapColorToDepth(&bigger, 1, &in, &found);
  vexa::service::vexa_own_memoryHooks = saved;
  EXPECT_EQ(-102, status);
  EXPECT_EQ(0, p_->colorPointsSize());
  out = p_->CreateAlignedDepthImage(depth.get(), &large);
  EXPECT_EQ(nullptr, out);  // the depth image is not the new profile's size
}

TEST_F(ProjectionMapping, RefusedAccessesReleaseEverythingAndReturnTheirStatus) {
  tstest::CapturingLogger log;
  auto depth = Depth(500);
  depth->refuseUvWrite = true;
  EXPECT_EQ(-3, p_->QueryUVMap(depth.get(), nullptr));
  EXPECT_TRUE(Logged(log,
                     "Error QVR_STATUS_ITEM_UNAVAILABLE (Item not found/not available) calling "
                     "depth->AcquireAccess(QVRImage::ACCESS_WRITE, QVR_COLOR_FORMAT_UVMAP, "
                     "&data_uvmap)"));
  FakeImage color(160, 120, QVRImage::PIXEL_FORMAT_RGB24);
  EXPECT_EQ(nullptr, p_->CreateAlignedColorImage(depth.get(), &color));
  EXPECT_EQ(nullptr, p_->CreateAlignedDepthImage(depth.get(), &color));
  EXPECT_EQ(0, depth->open);
  EXPECT_EQ(0, color.open);
  session_.refuse = true;
  EXPECT_EQ(nullptr, p_->CreateAlignedColorImage(depth.get(), &color));
  EXPECT_EQ(0, color.open);
}

}  // namespace
}  // namespace projtest

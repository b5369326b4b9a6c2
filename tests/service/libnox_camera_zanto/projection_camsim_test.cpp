// End to end: a generation-1.0 camera in camsim (another process), opened through ZANTO_DLL's
// camera object; its serialized calibration through a capture device into a queriable
// projection, whose UV map and vertices of a flat synthetic scene are checked against geometry
// and a scalar reference computed from the calibration floats alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "hwlib/legacy/api/zanto_dll.h"
#include "service/libnox_camera_zanto/projection.h"
#include "tools/nox_projection_probe/projection_probe.h"
#include "tests/service/libnox_camera_zanto/projection_doubles.h"
#include "tests/support/camsim_process.h"

namespace projtest {
namespace {

// Starts a simulated camera for each test and compares what the projection code makes of its
// calibration with independently computed values. In the first test the calibration block travels
// from the library's camera object through a FakeDevice into a QueriableProjection, which is then
// queried with a constant depth image. The second test leaves dll_ empty and lets
// RunProjectionProbe do the work, judging it by its status, text and pictures. The server has to
// be running before a camera is added, and dll_ must be gone before the server stops.
class ProjectionCamsim : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
    tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  }
  void TearDown() override {
    // The library's camera object goes first, while the server behind it is still there to answer.
    dll_.reset();
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
  }
  std::unique_ptr<tstest::ChildProcess> camsim_;
  std::unique_ptr<Zanto::CZANTO_DLL> dll_;
};

TEST_F(ProjectionCamsim, TheCamerasCalibrationMapsAFlatSceneAsTheReferenceDoes) {
  dll_ = std::make_unique<Zanto::CZANTO_DLL>();
  ASSERT_EQ(1, dll_->GetNumberOfConnectedZANTODevices());
  std::vector<Zanto::TZANTODeviceDetails> list(1);
  ASSERT_EQ(0, static_cast<int>(dll_->GetListOfZANTODevices(list.data())));
  ASSERT_EQ(0, static_cast<int>(dll_->SelectZANTODevice(&list[0])));
  ASSERT_EQ(0, static_cast<int>(dll_->InitCamera(Zanto::StreamType_ColorAndDepth, true)));
  ::Projection* camera = dll_->GetCameraProjectionObject();
  ASSERT_NE(nullptr, camera);
  ASSERT_EQ(camera, ::Projection::GetInstance());
  int size = 0;
  // 476 bytes are a 28-byte head and 112 floats of 4 bytes. The call is given no capacity, only an
  // address and a size to fill in, so the buffer needs its full length beforehand.
  std::vector<unsigned char> block(476);
  ASSERT_EQ(0, static_cast<int>(camera->GetSerializedProjectionData(size, block.data())));
  ASSERT_EQ(476, size);

  auto device = std::make_shared<FakeDevice>();
  device->block = block;
  FakeSession session;
  auto* projection = new zanto::QueriableProjection(session, device, kZnjv, false);
  int32_t dims[4];
  // The block begins with depth width, depth height, colour width and colour height, in that
  // order.
  std::memcpy(dims, block.data(), sizeof dims);
  const int w = dims[0], h = dims[1];
  ASSERT_EQ(w, projection->depthWidth());
  ASSERT_EQ(h, projection->depthHeight());

  FakeImage depth(w, h, QVRImage::PIXEL_FORMAT_DEPTH);
  for (int i = 0; i < w * h; ++i) depth.depth()[i] = 1000;
  std::vector<QVRPointF32> uv(static_cast<size_t>(w) * h);
  std::vector<QVRPoint3DF32> vertices(static_cast<size_t>(w) * h);
  ASSERT_EQ(0, projection->QueryUVMap(&depth, uv.data()));
  ASSERT_EQ(0, projection->QueryVertices(&depth, vertices.data()));

  // The reference: normalised depth intrinsics and inverse lens model from floats 1-9 and
  // 15-19, the depth-to-colour matrix from 63-74, the UV intrinsics of the colour size.
  float p[112];
  // Copied rather than read through a cast pointer, because a byte buffer may not be accessed as
  // floats under the aliasing rules.
  std::memcpy(p, block.data() + 28, sizeof p);
  const zanto::VexaCameraIntrinsics uvK = projection->uvIntrinsics();
  int checked = 0;
  for (int j = 0; j < h; j += 37) {
    for (int i = 0; i < w; i += 41) {
      // The stored values are relative to half the image size: with p[1] = 1, p[3] = 0 and a width
      // of 640, both fx and cx come to 320.
      const double fx = w * p[1] * 0.5, cx = w * (p[3] + 1.0) * 0.5;
      const double fy = h * p[5] * 0.5, cy = h * (p[6] + 1.0) * 0.5;
      const double xd = (i - cx) / fx, yd = (j - cy) / fy, r2 = xd * xd + yd * yd;
      // The polynomial leads straight from the observed pixel to the undistorted ray, so no
      // iteration is needed; with all five coefficients zero, x is simply xd.
      const double radial = 1 + p[15] * r2 + p[16] * r2 * r2 + p[19] * r2 * r2 * r2;
      const double x = xd * radial + 2 * p[17] * xd * yd + p[18] * (r2 + 2 * xd * xd);
      const double y = yd * radial + 2 * p[18] * xd * yd + p[17] * (r2 + 2 * yd * yd);
      const double X = x * 1000, Y = y * 1000, Z = 1000;
      // The matrix is stored row by row, four floats to a row, with the translation in the fourth:
      // p[66], p[70] and p[74].
      const double q0 = p[63] * X + p[64] * Y + p[65] * Z + p[66];
      const double q1 = p[67] * X + p[68] * Y + p[69] * Z + p[70];
      const double q2 = p[71] * X + p[72] * Y + p[73] * Z + p[74];
      const QVRPoint3DF32& v = vertices[static_cast<size_t>(j) * w + i];
      EXPECT_NEAR(X, v.x, 0.05) << i << "," << j;
      // Camera space has y pointing up while image rows run down, hence the minus sign.
      EXPECT_NEAR(-Y, v.y, 0.05) << i << "," << j;
      EXPECT_EQ(1000, v.z);
      const QVRPointF32& m = uv[static_cast<size_t>(j) * w + i];
      // UV coordinates are fractions of the colour picture, so at a width of 1920 this tolerance
      // is about a fifth of a pixel.
      EXPECT_NEAR(uvK.fx * q0 / q2 + uvK.cx, m.x, 1e-4) << i << "," << j;
      EXPECT_NEAR(uvK.fy * q1 / q2 + uvK.cy, m.y, 1e-4) << i << "," << j;
      ++checked;
    }
  }
  // Guards against a loop that compared next to nothing. For 640 x 480 the steps give 13 rows of
  // 16 points, 208 in all.
  EXPECT_GT(checked, 100);
  // Geometry: the pixel at the principal point looks straight ahead, within one pixel's width.
  const zanto::VexaCameraIntrinsics k = projection->depthIntrinsics();
  const QVRPoint3DF32& ahead =
      vertices[static_cast<size_t>(std::lround(k.cy)) * w + std::lround(k.cx)];
  EXPECT_LT(std::fabs(ahead.x), 1000 / std::fabs(k.fx));
  EXPECT_LT(std::fabs(ahead.y), 1000 / std::fabs(k.fy));
  projection->Release();
}

// The main job's probe over the same camera: calibration, frames and both pictures, of the
// calibration's sizes.
TEST_F(ProjectionCamsim, TheProbeWritesBothAlignedPicturesOfTheCamerasSizes) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path folder =
      fs::temp_directory_path() / ("projection_camsim_probe_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ostringstream out, err;
  const int status = zanto::RunProjectionProbe(folder.string(), 3, 20000, out, err);
  // A PNG starts with an 8-byte signature, then the IHDR chunk's length and name, so the width
  // lies at byte 16 and the height at 20, both big-endian: 00 00 02 80 is 640. A missing file
  // leaves the zeros and yields 0 x 0.
  auto pngSize = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), 24);
    auto be = [&](int at) {
      return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
    };
    return std::make_pair(be(16), be(20));
  };
  const auto colourOnDepth = pngSize(folder / "service_colour_on_depth.png");
  const auto depthOnColour = pngSize(folder / "service_depth_on_colour.png");
  // Removed before the first assertion, since a failing ASSERT would leave the test and the folder
  // behind.
  fs::remove_all(folder);
  ASSERT_EQ(0, status) << err.str();
  EXPECT_NE(std::string::npos, out.str().find("depth 640x480, colour 1920x1080")) << out.str();
  EXPECT_EQ(std::make_pair(640, 480), colourOnDepth);
  EXPECT_EQ(std::make_pair(1920, 1080), depthOnColour);
}

}  // namespace
}  // namespace projtest

// The projection object: its ids and references, the recomputation and its change tests, the
// distortion fit, and the serialized calibration in both directions with its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/qvr_ids.h"
#include "service/common/exceptions.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "service/libnox_camera_zanto/projection.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/libnox_camera_zanto/projection_doubles.h"

namespace projtest {
namespace {

// Shared fixture: it owns the fake session the projections are built with and turns a calibration
// block into a SetProfile call. A test supplies a block, Load wraps it in the serialized header,
// and the test then reads back the values the projection computed.
class ProjectionObject : public ::testing::Test {
 protected:
  // The profile announces exactly the size of the bytes passed, so a failure here comes from the
  // content and not from a cut buffer. The status is returned unchecked, and a caller that goes on
  // to read values must assert on it.
  qvrStatus Load(zanto::Projection& p, const std::vector<unsigned char>& block, int mirror = 0) {
    bytes_ = Serialized(block, mirror);
    QVRSerializableService::ProfileInfo profile = Profile(static_cast<int>(bytes_.size()));
    return p.SetProfile(&profile, bytes_.data());
  }
  FakeSession session_;
  // Each Load replaces these bytes. Keeping them in the fixture leaves the buffer of the latest
  // load alive until the next load or the end of the test.
  std::vector<unsigned char> bytes_;
};

// Destruction is observed through a flag the destructor sets.
class Counted : public zanto::Projection {
 public:
  // The counter is held by reference, so the int must be declared before the object and outlive
  // it. A count, unlike a bool, would also show a second destruction.
  Counted(QVRSession& s, int& destroyed) : Projection(s), destroyed_(destroyed) {}
  ~Counted() override { ++destroyed_; }

 private:
  int& destroyed_;
};

// Every id is asked of every interface, because the answer must depend on the id alone and not on
// the sub-object that was asked. An unknown id answers null.
TEST_F(ProjectionObject, AnswersItsIdTableFromEverySubObject) {
  auto* p = new zanto::Projection(session_);
  // Going through QVRProjection fixes which QVRBase sub-object is the primary one, the expected
  // answer for id 0 and for two of the others.
  QVRBase* primary = static_cast<QVRProjection*>(p);
  struct Row {
    int id;
    QVRBase* expected;
  } rows[] = {
      {0, primary},
      {0x494A8537, primary},
      {0x23D77336, primary},
      {0x535A4C53, static_cast<QVRSerializableService*>(p)},
      {0x494A8538, static_cast<QVRCalibration*>(p)},
      {0x708D3F6A, static_cast<QVRCalibration::CalibrationEx*>(p)},
      {0x53534142, reinterpret_cast<QVRBase*>(static_cast<QVRAddRef*>(p))},
      {0x12345678, nullptr},
  };
  // The bases can lie at different addresses in the object, so each pointer is made by its own
  // static_cast from p.
  QVRBase* subs[] = {primary, static_cast<QVRSerializableService*>(p),
                     static_cast<QVRCalibration*>(p),
                     static_cast<QVRCalibration::CalibrationEx*>(p)};
  for (QVRBase* sub : subs) {
    for (const Row& row : rows) EXPECT_EQ(row.expected, sub->QueryInstance(row.id)) << row.id;
  }
  p->Release();
}

// The object is born with one reference, so two AddRef calls make three. The releases go through
// three different interfaces to prove that they share a single count: after two of them nothing is
// destroyed, and the third destroys.
TEST_F(ProjectionObject, TheLastOfThreeReleasesDestroysItOnce) {
  int destroyed = 0;
  auto* p = new Counted(session_, destroyed);
  p->AddRef();
  p->AddRef();
  static_cast<QVRSerializableService*>(p)->Release();
  static_cast<QVRCalibration*>(p)->Release();
  EXPECT_EQ(0, destroyed);
  p->Release();
  EXPECT_EQ(1, destroyed);
}

TEST_F(ProjectionObject, EveryFieldIsSetAtConstruction) {
  zanto::Projection p(session_);
  EXPECT_FALSE(p.profileSet());
  EXPECT_EQ(0, p.mirrorMode());
  EXPECT_EQ(0, p.depthWidth());
  EXPECT_EQ(0, p.depthHeight());
  EXPECT_EQ(0, p.colorWidth());
  EXPECT_EQ(0.0f, p.depthIntrinsics().fx);
}

// One row holds the depth and colour sizes, the mirror mode, and then the values expected of them.
// In every row the uv values are the colour ones divided by the colour width, for example 960 /
// 1920 = 0.5.
struct IntrinsicsCase {
  int dw, dh, cw, ch, mirror;
  float dfx, dcx, cfx, ccx, cfy, ccy, ufx, ucx;
};

class ProjectionIntrinsics : public ProjectionObject,
                             public ::testing::WithParamInterface<IntrinsicsCase> {};

TEST_P(ProjectionIntrinsics, FromTheSizesTheCropAndTheMirror) {
  const IntrinsicsCase& c = GetParam();
  zanto::Projection p(session_);
  ASSERT_EQ(0, Load(p, Block(SimpleParams(), c.dw, c.dh, c.cw, c.ch), c.mirror));
  EXPECT_EQ(c.mirror, p.mirrorMode());
  EXPECT_FLOAT_EQ(c.dfx, p.depthIntrinsics().fx);
  EXPECT_FLOAT_EQ(c.dcx, p.depthIntrinsics().cx);
  EXPECT_FLOAT_EQ(c.cfx, p.colorIntrinsics().fx);
  EXPECT_FLOAT_EQ(c.ccx, p.colorIntrinsics().cx);
  EXPECT_FLOAT_EQ(c.cfy, p.colorIntrinsics().fy);
  EXPECT_FLOAT_EQ(c.ccy, p.colorIntrinsics().cy);
  EXPECT_FLOAT_EQ(c.ufx, p.uvIntrinsics().fx);
  EXPECT_FLOAT_EQ(c.ucx, p.uvIntrinsics().cx);
}

// In the mirrored row the focal lengths along x turn negative and the depth centre becomes 640 - 1
// - 320 = 319, while the colour centre stays at 960. In the last row the colour image is 4:3: the
// expected 426.67 is half of 480 * 16 / 9 = 853.33, the width of a 16:9 image of that height, and
// the centre is still 640 / 2 = 320.
INSTANTIATE_TEST_SUITE_P(Sizes, ProjectionIntrinsics,
                         ::testing::Values(IntrinsicsCase{640, 480, 1920, 1080, 0, 320, 320, 960,
                                                          960, 540, 540, 0.5f, 0.5f},
                                           IntrinsicsCase{640, 480, 1920, 1080, 1, -320, 319, -960,
                                                          960, 540, 540, -0.5f, 0.5f},
                                           IntrinsicsCase{640, 480, 640, 480, 0, 320, 320,
                                                          426.66666f, 320, 240, 240, 0.6666667f,
                                                          0.5f}));

TEST_F(ProjectionObject, RecomputesOnlyWhatChangedAndTheDepthSizeCounts) {
  zanto::Projection p(session_);
  ASSERT_EQ(0, Load(p, Block(SimpleParams(), 640, 480, 1920, 1080)));
  // Calling again with nothing changed still reports success.
  EXPECT_EQ(0, p.updatParams());
  // Only the middle coefficients: no change is seen.
  std::vector<float> params = SimpleParams();
  params[16] = 0.3f;
  ASSERT_EQ(0, Load(p, Block(params, 640, 480, 1920, 1080)));
  // The load succeeds, yet k2 stays 0 although 0.3 was put in the table: the undistortion of the
  // first load was kept and not computed again.
  EXPECT_EQ(0.0f, p.depthUndistortion().k2);
  // A new depth size with the same calibration gets intrinsics of its own.
  ASSERT_EQ(0, Load(p, Block(SimpleParams(), 320, 240, 1920, 1080)));
  // Half of the new width, 320 / 2. A change test that looked at the calibration alone would leave
  // the old 320 here.
  EXPECT_FLOAT_EQ(160, p.depthIntrinsics().fx);
  EXPECT_FLOAT_EQ(120, p.depthIntrinsics().cy);
}

// The status is the one null arguments get, -101, and the sizes keep their construction value of
// 0. The logger is created before the projection so that it is there when the line is written.
TEST_F(ProjectionObject, WithoutAValidCalibrationNothingChanges) {
  tstest::CapturingLogger log;
  ::Projection empty(0, false);
  ProjectionOver p(session_, empty);
  EXPECT_EQ(-101, p.updatParams());
  EXPECT_EQ(0, p.colorWidth());
  bool seen = false;
  // Other lines may be logged as well, so the whole record list is searched instead of one
  // position.
  for (const auto& r : log.Records()) seen |= r.message == "failed on params";
  EXPECT_TRUE(seen);
}

// The calibration's model takes distorted to undistorted points; the fitted one must take those
// undistorted points back to where they came from, over the whole image and off-centre too.
TEST(ProjectionFit, RecoversAKnownForwardModel) {
  // Unequal focal lengths and centres off zero make the sample grid asymmetric, so a fit that
  // mixed up the axes or ignored the centre would show in the residual.
  const zanto::VexaCameraIntrinsics intr{1.1f, 0.05f, 1.2f, -0.03f};
  const zanto::VexaLensDistortion in{-0.06f, 0.01f, 0.0005f, -0.0008f, 0.002f};
  zanto::VexaLensDistortion fit{};
  ASSERT_EQ(0, zanto::Projection::FitDepthDistortion(intr, in, fit));
  double worst = 0, uncorrected = 0;
  // The step 0.125 is a power of two and adds up without rounding, so the loops reach 1 exactly
  // and cover 17 by 17 points, edges included.
  for (double y = -1; y <= 1; y += 0.125) {
    for (double x = -1; x <= 1; x += 0.125) {
      // Image coordinates in -1 to 1 become distorted points on the normalized plane, the space in
      // which both lens models work.
      const double xd = (x - intr.cx) / intr.fx, yd = (y - intr.cy) / intr.fy;
      const double r2 = xd * xd + yd * yd;
      // The radial factor and the two tangential terms carry the distorted point to the
      // undistorted one, using the known coefficients.
      const double radial = 1 + in.k1 * r2 + in.k2 * r2 * r2 + in.k3 * r2 * r2 * r2;
      const double xu = xd * radial + 2 * in.p1 * xd * yd + in.p2 * (r2 + 2 * xd * xd);
      const double yu = yd * radial + 2 * in.p2 * xd * yd + in.p1 * (r2 + 2 * yd * yd);
      const double p2 = xu * xu + yu * yu;
      // The same polynomial again, now with the fitted coefficients and the undistorted point as
      // input. The two versions must stay alike term by term, p1 and p2 included, or the
      // comparison means nothing.
      const double f = 1 + fit.k1 * p2 + fit.k2 * p2 * p2 + fit.k3 * p2 * p2 * p2;
      const double bx = xu * f + 2 * fit.p1 * xu * yu + fit.p2 * (p2 + 2 * xu * xu);
      const double by = yu * f + 2 * fit.p2 * xu * yu + fit.p1 * (p2 + 2 * yu * yu);
      // The residual is the largest error on either axis over all samples, so a fit that is good
      // on average but poor in a corner still fails.
      worst = std::max({worst, std::fabs(bx - xd), std::fabs(by - yd)});
      // The error that would remain with no correction at all, which is the yardstick for the
      // relative bound below.
      uncorrected = std::max({uncorrected, std::fabs(xu - xd), std::fabs(yu - yd)});
    }
  }
  // A least-squares fit of an inverse model: a small residual, far below the distortion itself.
  EXPECT_LT(worst, 5e-4);
  // A fixed limit alone would be easy to meet for a weak distortion. The two bounds agree where
  // the uncorrected error is 0.025, and below that this one is the stricter.
  EXPECT_LT(worst, uncorrected / 50);
}

// The output is filled with ones before each call, so the zeros read back prove that the function
// wrote them, on success and on failure alike.
TEST(ProjectionFit, ZerosForZerosAndForAFailingSolve) {
  const zanto::VexaCameraIntrinsics intr{1.0f, 0.0f, 1.0f, 0.0f};
  zanto::VexaLensDistortion out{1, 1, 1, 1, 1};
  EXPECT_EQ(0, zanto::Projection::FitDepthDistortion(intr, {}, out));
  EXPECT_EQ(0.0f, out.k1);
  EXPECT_EQ(0.0f, out.k3);
  // An infinite focal length collapses every sample onto one point: the QR refuses.
  out = {1, 1, 1, 1, 1};
  EXPECT_EQ(-1, zanto::Projection::FitDepthDistortion({INFINITY, 0, INFINITY, 0},
                                                      {0.1f, 0, 0, 0, 0}, out));
  // A failing solve still clears the output, so a caller that ignores the status gets no
  // correction instead of leftover coefficients.
  EXPECT_EQ(0.0f, out.k1);
  EXPECT_EQ(0.0f, out.p2);
}

// --- Serialized calibration --------------------------------------------------------------

struct HeaderCase {
  const char* name;
  std::vector<unsigned char> prefix;
  int dataSizeExtra;  // beyond prefix + block
  bool older;         // a 348-byte block
  int mirror;
};

// Builds the marked header: 16 bytes for version 2 and 20 for any other.
std::vector<unsigned char> Marked(int version, int byte12, int byte16) {
  std::vector<unsigned char> h(version == 2 ? 16 : 20, 0);
  // Eight bytes are the seven letters and the terminating zero.
  std::memcpy(h.data(), "VeRsIoN", 8);
  std::memcpy(h.data() + 8, &version, 4);
  h[12] = static_cast<unsigned char>(byte12);
  // A version 2 header ends at byte 15, so byte16 is ignored there; writing it would run past the
  // vector.
  if (h.size() > 16) h[16] = static_cast<unsigned char>(byte16);
  return h;
}

class ProjectionHeaders : public ProjectionObject,
                          public ::testing::WithParamInterface<HeaderCase> {};

// A depth width of 320 is read back only if the block was looked for at the right offset, so that
// one value checks the header length of each version.
TEST_P(ProjectionHeaders, EachVersionFindsItsBlockAndMirror) {
  const HeaderCase& c = GetParam();
  zanto::Projection p(session_);
  std::vector<unsigned char> block = Block(SimpleParams(), 320, 240, 1920, 1080);
  if (c.older) {
    // The older form: the four sizes, its count word and its own table from offset 20.
    block.assign(348, 0);
    // Five 32-bit words fill the first 20 bytes, and the 82 floats after them end the block
    // exactly: 20 + 4 * 82 = 348.
    const int32_t head[5] = {320, 240, 1920, 1080, 82};
    std::memcpy(block.data(), head, sizeof head);
    for (int i = 0; i < 82; ++i) {
      const float v = 1.5f + i;
      std::memcpy(block.data() + 20 + 4 * i, &v, 4);
    }
  }
  std::vector<unsigned char> data = c.prefix;
  data.insert(data.end(), block.begin(), block.end());
  // The size is taken before the buffer is padded, so the 16 zero bytes added next lie beyond what
  // is announced. They leave room for a case to announce up to 16 bytes more without leaving the
  // buffer.
  QVRSerializableService::ProfileInfo profile =
      Profile(static_cast<int>(data.size()) + c.dataSizeExtra);
  data.resize(data.size() + 16, 0);
  ASSERT_EQ(0, p.SetProfile(&profile, data.data())) << c.name;
  EXPECT_TRUE(p.profileSet());
  EXPECT_EQ(c.mirror, p.mirrorMode()) << c.name;
  EXPECT_EQ(320, p.depthWidth()) << c.name;
}

// The sense of the mirror field differs by version: a zero means mirrored in the first word of v1
// and in byte 12 of v2, while in v3 a one in byte 16 means mirrored. With no header at all the
// mode is 0. The total sizes come to 476, 352, 492 and 496 bytes for v0 to v3.
INSTANTIATE_TEST_SUITE_P(
    Versions, ProjectionHeaders,
    ::testing::Values(HeaderCase{"v0", {}, 0, false, 0},
                      HeaderCase{"v1_mirrored", {0, 0, 0, 0}, 0, true, 1},
                      HeaderCase{"v1_plain", {1, 0, 0, 0}, 0, true, 0},
                      HeaderCase{"v2_byte12_zero", Marked(2, 0, 0), 0, false, 1},
                      HeaderCase{"v2_byte12_set", Marked(2, 1, 0), 0, false, 0},
                      HeaderCase{"v3_mirror", Marked(3, 0, 1), 0, false, 1},
                      HeaderCase{"v3_plain", Marked(3, 0, 0), 0, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown version is raised as an exception, unlike a bad size or block, which comes back as a
// status. The block behind the header is a valid one, so the version alone causes the refusal.
TEST_F(ProjectionObject, AnUnknownVersionRaisesAndChangesNothing) {
  tstest::CapturingLogger log;
  zanto::Projection p(session_);
  std::vector<unsigned char> data = Marked(7, 0, 0);
  const auto block = Block(SimpleParams(), 320, 240, 1920, 1080);
  data.insert(data.end(), block.begin(), block.end());
  QVRSerializableService::ProfileInfo profile = Profile(static_cast<int>(data.size()));
  try {
    p.SetProfile(&profile, data.data());
    FAIL() << "no exception";
  } catch (const nox::CameraException& e) {
    EXPECT_STREQ("CameraException: Bad Serialized Projection Data Version, unsupported version",
                 e.what());
  }
  EXPECT_FALSE(p.profileSet());
  bool seen = false;
  for (const auto& r : log.Records()) {
    // Compared letter for letter, so a change to the logged text has to be made here too.
    seen |= r.message == "Unsupproted projection data version was provided. version 7";
  }
  EXPECT_TRUE(seen);
}

// Since 0 stands for the whole buffer, a row cannot express an announced size of zero.
struct RefusalCase {
  const char* name;
  int dataSize;  // 0: the whole
  int dw, dh, cw, ch;
  qvrStatus status;
};

class ProjectionRefusals : public ProjectionObject,
                           public ::testing::WithParamInterface<RefusalCase> {};

// dataSize and the block come from other processes and metadata: nothing past dataSize is
// read, and a refused profile leaves the earlier calibration in place.
TEST_P(ProjectionRefusals, RefusesAndKeepsTheEarlierCalibration) {
  const RefusalCase& c = GetParam();
  zanto::Projection p(session_);
  // The earlier calibration has mirror 1 and width 640, and the refused ones have mirror 0 and
  // other widths, so a partly applied profile would show in the last two checks.
  ASSERT_EQ(0, Load(p, Block(SimpleParams(), 640, 480, 1920, 1080), 1));
  std::vector<unsigned char> data = Serialized(Block(SimpleParams(), c.dw, c.dh, c.cw, c.ch), 0);
  const int size = c.dataSize == 0 ? static_cast<int>(data.size()) : c.dataSize;
  // Exactly what dataSize allows, so that ASan sees any read past it.
  std::vector<unsigned char> tight(data.begin(),
                                   data.begin() + std::clamp<int>(size, 1, data.size()));
  // The profile carries the raw size, even -5, while the buffer keeps at least one byte. The data
  // pointer is therefore not null, and the refusal must come from the size.
  QVRSerializableService::ProfileInfo profile = Profile(size);
  EXPECT_EQ(c.status, p.SetProfile(&profile, tight.data())) << c.name;
  EXPECT_EQ(1, p.mirrorMode());
  EXPECT_EQ(640, p.depthWidth());
}

// The first row is one byte short of the full 496 and the second stops right after the header. In
// the overflow rows the pixel counts, 900,000,000 and 1,600,000,000, still fit a signed 32-bit
// int; a table passes 2,147,483,647 from three bytes per pixel in the first and from two in the
// second.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ProjectionRefusals,
    ::testing::Values(RefusalCase{"marked_block_cut", 495, 320, 240, 1920, 1080, -2},
                      RefusalCase{"header_only", 20, 320, 240, 1920, 1080, -2},
                      RefusalCase{"negative", -5, 320, 240, 1920, 1080, -2},
                      RefusalCase{"zero_depth_width", 0, 0, 240, 1920, 1080, -2},
                      RefusalCase{"negative_colour", 0, 320, 240, -1920, 1080, -2},
                      RefusalCase{"depth_tables_overflow", 0, 30000, 30000, 1920, 1080, -2},
                      RefusalCase{"colour_tables_overflow", 0, 320, 240, 40000, 40000, -2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProjectionObject, NullArgumentsAreRefusedWithTheirLines) {
  tstest::CapturingLogger log;
  zanto::Projection p(session_);
  QVRSerializableService::ProfileInfo profile = Profile(496);
  // Only a non-null address is needed here, as the call is refused for its null profile.
  unsigned char byte = 0;
  EXPECT_EQ(-101, p.SetProfile(nullptr, &byte));
  EXPECT_EQ(-101, p.SetProfile(&profile, nullptr));
  std::vector<tstest::LogRecord> records;
  for (const auto& r : log.Records()) {
    // Only records of this level are kept, so lines logged at other levels do not disturb the
    // count or the order.
    if (r.level == 40000) records.push_back(r);
  }
  // An assertion that stops the test, because the next lines index both records.
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("failed on pinfo", records[0].message);
  EXPECT_EQ("failed on data", records[1].message);
  EXPECT_EQ("Projection", records[0].file);
  // The plain projection does not answer a profile query even with a valid profile pointer; the
  // queriable form below does.
  EXPECT_EQ(-1, p.QueryProfile(&profile, nullptr));
}

TEST_F(ProjectionObject, StreamCalibrationsAndTransforms) {
  zanto::Projection p(session_);
  std::vector<float> params = SimpleParams();
  params[93] = 25, params[94] = -3, params[95] = 1;
  // The five values are not in radial-then-tangential order: the checks below find the third
  // radial one in params[100] and the first tangential one in params[98].
  params[96] = 0.1f, params[97] = 0.2f, params[98] = 0.3f, params[99] = 0.4f, params[100] = 0.5f;
  ASSERT_EQ(0, Load(p, Block(params, 640, 480, 1920, 1080)));
  QVRCalibration::StreamCalibration cal{};
  QVRCalibration::StreamTransform tr{};
  // With both outputs null there is nothing to fill, and the status is -1; the last check gets
  // -101 when only the transform is missing.
  EXPECT_EQ(-1, p.QueryStreamProjectionParametersEx(QVRCapture::STREAM_TYPE_COLOR,
                                                    QVRCalibration::STREAM_OPTION_UNRECTIFIED,
                                                    nullptr, nullptr));
  ASSERT_EQ(0, p.QueryStreamProjectionParameters(QVRCapture::STREAM_TYPE_COLOR, &cal, &tr));
  EXPECT_FLOAT_EQ(960, cal.focalLength.x);
  EXPECT_FLOAT_EQ(540, cal.principalPoint.y);
  EXPECT_FLOAT_EQ(0.5f, cal.radialDistortion[2]);
  EXPECT_FLOAT_EQ(0.3f, cal.tangentialDistortion[0]);
  EXPECT_EQ(25, tr.translation[0]);
  EXPECT_EQ(0x20000E, cal.model);
  // The infrared stream gets the depth intrinsics, 640 / 2 = 320. The same structs are reused, so
  // the zero translation shows that the 25 from the colour call was overwritten.
  ASSERT_EQ(0, p.QueryStreamProjectionParameters(QVRCapture::STREAM_TYPE_IR, &cal, &tr));
  EXPECT_FLOAT_EQ(320, cal.focalLength.x);
  EXPECT_EQ(0, tr.translation[0]);
  EXPECT_EQ(1, tr.rotation[2][2]);
  // This stream type is refused with -2 although both outputs are given.
  EXPECT_EQ(-2, p.QueryStreamProjectionParameters(QVRCapture::STREAM_TYPE_LEFT, &cal, &tr));
  EXPECT_EQ(-101, p.QueryStreamProjectionParameters(QVRCapture::STREAM_TYPE_DEPTH, &cal, nullptr));
}

// --- The queriable form --------------------------------------------------------------------

TEST_F(ProjectionObject, QueryProfileWritesTheHeaderAndBlockThatLoadIntoAFreshObject) {
  auto device = std::make_shared<FakeDevice>();
  device->block = Block(SimpleParams(0.05f), 320, 240, 1920, 1080);
  // The constructor already reads and loads the device's block, which is why a profile is set
  // without any call to SetProfile.
  auto* q = new zanto::QueriableProjection(session_, device, kZnjv, true);
  EXPECT_TRUE(q->profileSet());
  EXPECT_EQ(1, q->mirrorMode());
  QVRSerializableService::ProfileInfo profile;
  // Filling the struct with a pattern proves that the zero group found below was written by the
  // query and was not there before.
  std::memset(&profile, 0xAB, sizeof profile);
  // Null data asks for the description only. The size is the 20-byte header plus the 476-byte
  // block, 496.
  ASSERT_EQ(0, q->QueryProfile(&profile, nullptr));
  EXPECT_EQ(496, profile.dataSize);
  EXPECT_EQ(static_cast<int32_t>(kZnjv), profile.implDesc.iuid);
  EXPECT_EQ(0, profile.implDesc.group);
  std::vector<unsigned char> data(496);
  ASSERT_EQ(0, q->QueryProfile(&profile, data.data()));
  EXPECT_EQ(0, std::memcmp(data.data(), "VeRsIoN", 8));
  // The low byte of the version word at offset 8, and then the mirror mode at offset 16: what is
  // written is always the version 3 form here, whatever the device holds.
  EXPECT_EQ(3, data[8]);
  EXPECT_EQ(1, data[16]);
  EXPECT_EQ(0, std::memcmp(data.data() + 20, device->block.data(), 476));
  zanto::Projection fresh(session_);
  ASSERT_EQ(0, fresh.SetProfile(&profile, data.data()));
  EXPECT_EQ(1, fresh.mirrorMode());
  EXPECT_EQ(320, fresh.depthWidth());
  EXPECT_FLOAT_EQ(q->depthDistortion().k1, fresh.depthDistortion().k1);
  q->SetMirrorMode(0);
  EXPECT_EQ(0, q->mirrorMode());
  // The positive 320 / 2 shows that changing the mode recomputed the intrinsics, since a mirrored
  // focal length along x is negative.
  EXPECT_FLOAT_EQ(160, q->depthIntrinsics().fx);
  q->Release();
}

// Guards the two-call pattern: the caller allocates from the first answer, so the second call must
// stay within that size even if the device has grown since.
TEST_F(ProjectionObject, TheSecondCallCopiesNoMoreThanTheFirstAnnounced) {
  auto device = std::make_shared<FakeDevice>();
  device->block = Block(SimpleParams(), 320, 240, 1920, 1080);
  auto* q = new zanto::QueriableProjection(session_, device, kZnjv, false);
  QVRSerializableService::ProfileInfo profile{};
  ASSERT_EQ(0, q->QueryProfile(&profile, nullptr));
  device->announced = 600;  // the camera now claims more than the buffer was sized for
  device->block.resize(600, 0x5A);
  // The 64 bytes past the announced 496 act as a guard zone. Their fill, 0xEE, differs from the
  // 0x5A of the device's extra bytes, so a copy that runs on is visible.
  std::vector<unsigned char> data(profile.dataSize + 64, 0xEE);
  ASSERT_EQ(0, q->QueryProfile(&profile, data.data()));
  for (size_t i = 496; i < data.size(); ++i) ASSERT_EQ(0xEE, data[i]) << i;
  q->Release();
}

TEST_F(ProjectionObject, AGoneDeviceAnswersMinus202AndResetRaises) {
  auto device = std::make_shared<FakeDevice>();
  device->block = Block(SimpleParams(), 320, 240, 1920, 1080);
  auto* q = new zanto::QueriableProjection(session_, device, kZnjv, false);
  // This was the only shared owner the test held, and the projection does not keep the device
  // alive, so later calls find it gone.
  device.reset();
  QVRSerializableService::ProfileInfo profile{};
  // A marker value: the failing query must leave the caller's profile untouched.
  profile.dataSize = 1234;
  EXPECT_EQ(-202, q->QueryProfile(&profile, nullptr));
  EXPECT_EQ(1234, profile.dataSize);
  try {
    q->Reset();
    FAIL() << "no exception";
  } catch (const nox::CameraStatusException& e) {
    EXPECT_EQ(-202, e.Status());
    EXPECT_STREQ(
        "CameraException: void zanto::QueriableProjection::Reset() @ \"Projection\"(162)  (-202)",
        e.what());
  }
  // A failed Reset leaves no profile set, whereas a refused SetProfile keeps the earlier
  // calibration.
  EXPECT_FALSE(q->profileSet());
  q->Release();
  EXPECT_THROW(
      zanto::QueriableProjection(session_, std::weak_ptr<nox::CaptureDeviceBase>(), kZnjv, false),
      nox::CameraStatusException);
}

// A device whose block the library refuses: the load's failure is the profile query's, so
// Reset (and the making of the queriable form) raises it instead of passing for a load.
TEST_F(ProjectionObject, ARefusedBlockFailsTheProfileQueryAndTheReset) {
  std::vector<float> params = SimpleParams();
  // A single NaN in the table is enough for the block to be refused with -2.
  params[40] = NAN;
  auto device = std::make_shared<FakeDevice>();
  device->block = Block(params, 320, 240, 1920, 1080);
  try {
    // The constructor throws, so q never comes to exist and there is nothing to release.
    zanto::QueriableProjection q(session_, device, kZnjv, false);
    FAIL() << "no exception";
  } catch (const nox::CameraStatusException& e) {
    EXPECT_EQ(-2, e.Status());
  }
  // The projection has to be built over a good block first; the bad one is put in the device
  // afterwards, so that only the later queries meet it.
  device->block = Block(SimpleParams(), 320, 240, 1920, 1080);
  auto* q = new zanto::QueriableProjection(session_, device, kZnjv, false);
  device->block = Block(params, 320, 240, 1920, 1080);
  QVRSerializableService::ProfileInfo profile{};
  // Asking for the size does not load the block, so it succeeds even with the bad one in place.
  ASSERT_EQ(0, q->QueryProfile(&profile, nullptr));
  std::vector<unsigned char> data(static_cast<size_t>(profile.dataSize));
  EXPECT_EQ(-2, q->QueryProfile(&profile, data.data()));
  // Without a profile only the bytes were asked for: they are written, and that succeeds.
  EXPECT_EQ(0, q->QueryProfile(nullptr, data.data()));
  EXPECT_EQ(0, std::memcmp(data.data() + 20, device->block.data(), 476));
  // The refused load did not take away the profile loaded at construction.
  EXPECT_TRUE(q->profileSet());
  q->Release();
}

// The camera factory makes the queriable form over the device, under the camera's id.
TEST_F(ProjectionObject, TheFactoryMakesTheQueriableFormOverTheDevice) {
  auto device = std::make_shared<FakeDevice>();
  device->block = Block(SimpleParams(0.05f), 320, 240, 1920, 1080);
  zanto::Camera factory;
  // The value 7 checks that any nonzero mirror argument is stored as 1.
  for (int mirror : {0, 1, 7}) {
    SCOPED_TRACE(mirror);
    // The caller receives a reference of its own and gives it back with Release at the end of each
    // pass.
    QVRProjection* made = factory.CreateProjection(device, &session_, mirror);
    ASSERT_NE(made, nullptr);
    auto* q = dynamic_cast<zanto::QueriableProjection*>(made);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->profileSet());
    EXPECT_EQ(mirror != 0 ? 1 : 0, q->mirrorMode());
    EXPECT_EQ(320, q->depthWidth());
    QVRSerializableService::ProfileInfo profile{};
    ASSERT_EQ(0, q->QueryProfile(&profile, nullptr));
    EXPECT_EQ(static_cast<int32_t>(kZantoImplementationId), profile.implDesc.iuid);
    EXPECT_EQ(496, profile.dataSize);
    made->Release();
  }
  // No device to read: the projection's own failure, and nothing left behind.
  try {
    // A null device gives the same -202 as one that has gone away.
    factory.CreateProjection(nullptr, &session_, 0);
    FAIL() << "no exception";
  } catch (const nox::CameraStatusException& e) {
    EXPECT_EQ(-202, e.Status());
  }
  // The device is valid here, so the null session alone makes the factory raise.
  EXPECT_THROW(factory.CreateProjection(device, nullptr, 0), nox::CameraException);
}

}  // namespace
}  // namespace projtest

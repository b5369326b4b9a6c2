// The chain each profile gets, in the order it runs: the depth format's processor first, then
// vertices, the UV map and colour.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "hwlib/legacy/processors/face_mode_controller.h"
#include "hwlib/legacy/processors/processor_factory.h"
#include "tests/hwlib/legacy/processors/processor_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;
using namespace legacyproc;

// Checks which processors the factory puts in a chain for a given profile, and how the chain
// passes on their results. The table-driven test builds a chain, names its members by their
// dynamic type and compares that list with the expected one. Two further tests push frames through
// a built chain: one to see that an error ends the run, the other to see that the face mode
// controller reaches the processor that needs it. The factory takes the host by reference, so the
// host is declared first and outlives it.
struct ChainCase {
  const char* name;
  TStreamType type;
  TDepthFormat depth;
  TColorFormat color;
  int uv;
  int vertices;
  std::vector<const char*> order;  // run order
};

// Returns the first type that matches, so a class derived from one listed earlier would be
// reported under its base's name. Place a more derived type before its base when adding one.
const char* Name(const SurfaceProcessor* p) {
  if (dynamic_cast<const Color_SurfaceProcessor*>(p)) return "Color";
  if (dynamic_cast<const INV_RAW16*>(p)) return "InvRaw16";
  if (dynamic_cast<const Z_R_I_SurfaceProcessor*>(p)) return "ZRI";
  if (dynamic_cast<const HighFPSIntensity8BPP_SurfaceProcessor*>(p)) return "HighFps";
  if (dynamic_cast<const RelativeIR_SurfaceProcessor*>(p)) return "RelativeIr";
  if (dynamic_cast<const UVMap_SurfaceProcessor*>(p)) return "UvMap";
  if (dynamic_cast<const Vertices_SurfaceProcessor*>(p)) return "Vertices";
  if (dynamic_cast<const CALIBRATION_40BIT_SurfaceProcessor*>(p)) return "Calibration";
  if (dynamic_cast<const RAW_UINT16_SurfaceProcessor*>(p)) return "RawUint16";
  if (dynamic_cast<const IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor*>(p)) return "Packed12";
  if (dynamic_cast<const Z_R_I_NATIVE_24BIT_SurfaceProcessor*>(p)) return "Native24";
  if (dynamic_cast<const GENERIC_MODE_SurfaceProcessor*>(p)) return "Generic";
  // No row expects this name, so a processor missing from the list above makes its case fail
  // instead of passing unnoticed.
  return "?";
}

class Chains : public ::testing::TestWithParam<ChainCase> {};

// A row sets just the stream type, formats and two flags; rate, infrared and depth unit stay zero.
// No face mode controller is passed, and the chain must still be built, the RelativeIR one
// included.
TEST_P(Chains, RunInTheReverseOfTheirAddingOrder) {
  const ChainCase& c = GetParam();
  FakeHost host;
  LegacyProcessorFactory factory(host);
  TZANTOStreamProfile p{};
  p.streamType = c.type;
  p.depthResolution = p.colorResolution = Res_640x480;
  p.depthFormat = c.depth;
  p.colorFormat = c.color;
  p.uvMapEnabled = c.uv;
  p.verticesEnabled = c.vertices;
  CompositeSurfaceProcessor chain(0);
  ASSERT_EQ(factory.BuildChain(chain, p, 0, nullptr), zantoSuccess);
  std::vector<std::string> got;
  for (size_t i = 0; i < chain.size(); ++i) got.emplace_back(Name(chain.at(i)));
  // Converted to strings because comparing two vectors of const char* would compare addresses and
  // not text.
  std::vector<std::string> want(c.order.begin(), c.order.end());
  EXPECT_EQ(got, want);
}

// Some rows set fields that must be ignored. ColorYuy2 has a depth format and both flags but gets
// the colour processor alone, and DepthZAll names a colour format without getting a colour
// processor. ColorNone shows that an empty chain is still a success, and DepthNone that the UV map
// does not depend on a depth processor being present. When a format is added, add its row here and
// its type to Name.
INSTANTIATE_TEST_SUITE_P(
    Profiles, Chains,
    ::testing::Values(
        ChainCase{"ColorYuy2", StreamType_Color, DepthFormat_Z, ColorFormat_YUY2, 1, 1, {"Color"}},
        ChainCase{
            "ColorBgr32", StreamType_Color, DepthFormat_None, ColorFormat_BGR32, 0, 0, {"Color"}},
        ChainCase{"ColorInvRaw16",
                  StreamType_Color,
                  DepthFormat_None,
                  ColorFormat_INV_RAW16,
                  0,
                  0,
                  {"InvRaw16"}},
        ChainCase{"ColorNone", StreamType_Color, DepthFormat_None, ColorFormat_None, 0, 0, {}},
        ChainCase{"DepthZAll",
                  StreamType_Depth,
                  DepthFormat_Z,
                  ColorFormat_YUY2,
                  1,
                  1,
                  {"ZRI", "Vertices", "UvMap"}},
        ChainCase{"DepthR", StreamType_Depth, DepthFormat_R, ColorFormat_None, 0, 0, {"ZRI"}},
        ChainCase{"HighFps",
                  StreamType_Depth,
                  DepthFormat_HighFPSIntensity8bpp,
                  ColorFormat_None,
                  0,
                  0,
                  {"HighFps"}},
        ChainCase{"RelativeIr",
                  StreamType_Depth,
                  DepthFormat_RelativeIR,
                  ColorFormat_None,
                  0,
                  0,
                  {"RelativeIr"}},
        ChainCase{"Calibration",
                  StreamType_Depth,
                  DepthFormat_Calibration,
                  ColorFormat_None,
                  0,
                  0,
                  {"Calibration"}},
        ChainCase{"RawUint16",
                  StreamType_Depth,
                  DepthFormat_RawUint16,
                  ColorFormat_None,
                  0,
                  0,
                  {"RawUint16"}},
        ChainCase{"Packed12",
                  StreamType_Depth,
                  DepthFormat_IRPackedRaw12bpp,
                  ColorFormat_None,
                  0,
                  0,
                  {"Packed12"}},
        ChainCase{"ZI24", StreamType_Depth, DepthFormat_ZI24, ColorFormat_None, 0, 0, {"Native24"}},
        ChainCase{"RI24", StreamType_Depth, DepthFormat_RI24, ColorFormat_None, 0, 0, {"Native24"}},
        ChainCase{"ZV08", StreamType_Depth, DepthFormat_ZV08, ColorFormat_None, 0, 0, {"Generic"}},
        ChainCase{"ZV40", StreamType_Depth, DepthFormat_ZV40, ColorFormat_None, 0, 0, {"Generic"}},
        ChainCase{
            "DepthNone", StreamType_Depth, DepthFormat_None, ColorFormat_None, 1, 0, {"UvMap"}},
        ChainCase{"PairWithVertices",
                  StreamType_ColorAndDepth,
                  DepthFormat_Z,
                  ColorFormat_RGB24,
                  0,
                  1,
                  {"ZRI", "Vertices", "Color"}},
        ChainCase{"PairAll",
                  StreamType_ColorAndDepth,
                  DepthFormat_Z,
                  ColorFormat_YUY2,
                  1,
                  1,
                  {"ZRI", "Vertices", "UvMap", "Color"}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// The chain is Z/R/I followed by colour. The first refuses the depth unit, and its status has to
// come back unchanged, not replaced by the success the colour step would have returned.
TEST(Chain, StopsAtTheFirstFailureAndReturnsIt) {
  FakeHost host;
  LegacyProcessorFactory factory(host);
  TZANTOStreamProfile p{};
  p.streamType = StreamType_ColorAndDepth;
  p.depthResolution = p.colorResolution = Res_320x240;
  p.depthFormat = DepthFormat_Z;
  p.depthUnit = 2;  // Z/R/I answers 1080
  p.colorFormat = ColorFormat_YUY2;
  CompositeSurfaceProcessor chain(0);
  ASSERT_EQ(factory.BuildChain(chain, p, 0, nullptr), zantoSuccess);
  Frame f(p);
  std::vector<unsigned char> depth(2 * 320 * 240, 0), color(2 * 320 * 240, 5);
  EXPECT_EQ(chain.ProcessFrame(SurfaceFrame{tstest::SampleOf(depth), tstest::SampleOf(color)},
                               &f.wrapper),
            zantoNotImplemented);
  // The colour input is filled with 5, so a copy would have replaced the 0xEE.
  EXPECT_EQ(f.color[100], 0xEE);  // the colour processor never ran
}

TEST(Chain, TheRelativeIrProcessorGetsTheFaceModeController) {
  FakeHost host;
  LegacyProcessorFactory factory(host);
  FaceModeController controller(&host.hal);
  // Face mode is entered before the chain is built and run; the controller works on the same HAL
  // that the host hands to the processors.
  ASSERT_EQ(controller.EnterFaceMode(Depth(DepthFormat_RelativeIR)), zantoSuccess);
  const TZANTOStreamProfile p = Depth(DepthFormat_RelativeIR, Res_320x240, 60);
  CompositeSurfaceProcessor chain(0);
  ASSERT_EQ(factory.BuildChain(chain, p, 0, &controller), zantoSuccess);
  Frame f(p);
  std::vector<unsigned char> i0(320 * 240, 100), i1(320 * 240, 110);
  f.wrapper.timeStamp = 0;
  // The first image has no earlier one to be compared with, so the frame is marked to be dropped.
  // The chain passes this status through as it does an error.
  EXPECT_EQ(chain.ProcessFrame(tstest::DepthPart(i0), &f.wrapper), zantoRelativeIRImageToBeDropped);
  f.wrapper.timeStamp = 100000;
  // The second image completes the pair. Of 100 and 110 the larger is kept, so the plane must hold
  // 110.
  EXPECT_EQ(chain.ProcessFrame(tstest::DepthPart(i1), &f.wrapper), zantoSuccess);
  EXPECT_EQ(f.depth[1000], 110);  // outdoor: the brighter frame
}

}  // namespace

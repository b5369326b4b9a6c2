// The chain each profile gets, in the order a frame runs through it.
#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <vector>

#include "hwlib/streams/processors/converting_processors.h"
#include "hwlib/streams/processors/copy_processors.h"
#include "hwlib/streams/processors/processing_chain.h"
#include "tests/hwlib/streams/processors/processor_fixture.h"

namespace proctest {
namespace {

// Pairs a stream profile with the processor types its chain must hold, front to back, and checks
// the builder against each pair by comparing runtime types. No frame passes through those chains.
// How a chain runs is tested apart from that, with Probe processors that log their ids and return
// a preset status. That test also fixes the order of adding: the processor added last runs first,
// so code that fills a chain has to add its stages from last to first.
struct ChainCase {
  const char* name;
  TZANTOStreamProfile profile;
  std::vector<std::type_index> order;
};

TZANTOStreamProfile With(TZANTOStreamProfile p, TStreamType type, TColorFormat color, int uv,
                         int vertices) {
  // The profile is passed by value, so each table row gets its own copy, and the colour size is
  // the same in each row built this way.
  p.streamType = type;
  p.colorFormat = color;
  p.colorResolution = Res_640x480;
  p.uvMap = uv;
  p.vertices = vertices;
  return p;
}

using T = std::type_index;

// Rows with a twist: a colour-only stream gets no vertices or UV stage even when both are
// requested, a vertices value of 2 counts as on just like 1, and a UV map is added even without a
// depth format. Unknown formats give an empty chain and still report success.
const ChainCase kChains[] = {
    {"PairWithEverything",
     With(Depth(DepthFormat_Z), StreamType_ColorAndDepth, ColorFormat_RGB24, 1, 1),
     {T(typeid(Z_R_I_SurfaceProcessor)), T(typeid(Vertices_SurfaceProcessor)),
      T(typeid(UVMap_SurfaceProcessor)), T(typeid(Color_SurfaceProcessor))}},
    {"ColourFormat7AddsNothing",
     With(Depth(DepthFormat_None), StreamType_Color, static_cast<TColorFormat>(7), 0, 0),
     {}},
    {"ColourYuy2",
     With(Depth(DepthFormat_None), StreamType_Color, ColorFormat_YUY2, 1, 1),
     {T(typeid(Color_SurfaceProcessor))}},
    {"ColourRaw16",
     With(Depth(DepthFormat_None), StreamType_Color, ColorFormat_INV_RAW16, 0, 0),
     {T(typeid(INV_RAW16))}},
    {"DepthOnlyIgnoresColour",
     With(Depth(DepthFormat_R), StreamType_Depth, ColorFormat_RGB32, 0, 2),
     {T(typeid(Z_R_I_SurfaceProcessor)), T(typeid(Vertices_SurfaceProcessor))}},
    {"UvMapWithoutDepthFormat",
     With(Depth(DepthFormat_None), StreamType_Depth, ColorFormat_None, 1, 0),
     {T(typeid(UVMap_SurfaceProcessor))}},
    {"HighFps",
     Depth(DepthFormat_HighFPSIntensity8bpp),
     {T(typeid(HighFPSIntensity8BPP_SurfaceProcessor))}},
    {"RelativeIr", Depth(DepthFormat_RelativeIR), {T(typeid(RelativeIR_SurfaceProcessor))}},
    {"Calibration", Depth(DepthFormat_Calibration), {T(typeid(CALIBRATION_SurfaceProcessor))}},
    {"RawUint16", Depth(DepthFormat_RawUint16), {T(typeid(RAW_UINT16_SurfaceProcessor))}},
    {"Packed12",
     Depth(DepthFormat_IRPackedRaw12bpp),
     {T(typeid(IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor))}},
    {"Zi24", Depth(DepthFormat_ZI24), {T(typeid(Z_R_I_NATIVE_24BIT_SurfaceProcessor))}},
    {"Ri24", Depth(DepthFormat_RI24), {T(typeid(Z_R_I_NATIVE_24BIT_SurfaceProcessor))}},
    {"Zv08", Depth(DepthFormat_ZV08), {T(typeid(GENERIC_MODE_SurfaceProcessor))}},
    {"Zv40", Depth(DepthFormat_ZV40), {T(typeid(GENERIC_MODE_SurfaceProcessor))}},
    {"UnknownDepthFormat", Depth(static_cast<TDepthFormat>(3)), {}},
};

class Chain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Chain, RunsItsProcessorsInOrder) {
  streamtest::FakeHost host;
  CompositeSurfaceProcessor chain(GetParam().profile, 0, host);
  ASSERT_EQ(zantoSuccess,
            zanto_processors::BuildProcessingChain(chain, GetParam().profile, 0, host));
  // This has to be fatal: with a longer chain the loop below would read past the end of the
  // expected order.
  ASSERT_EQ(GetParam().order.size(), chain.size());
  for (size_t i = 0; i < chain.size(); ++i)
    EXPECT_EQ(GetParam().order[i], std::type_index(typeid(*chain.at(i)))) << i;
}

// The row's name becomes part of the test name, so gtest needs it to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Profiles, Chain, ::testing::ValuesIn(kChains),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           return std::string(info.param.name);
                         });

// A processor that records that it ran and answers as told.
class Probe : public SurfaceProcessor {
 public:
  // The log is held by reference and must outlive the probe; the test below declares it before the
  // chain that owns the probes.
  Probe(StreamHost& host, std::vector<int>& log, int id, TZANTO_STATUS result)
      : SurfaceProcessor(TZANTOStreamProfile{}, 0, host), log_(log), id_(id), result_(result) {}
  TZANTO_STATUS ProcessFrame(const SurfaceFrame&, TZANTOStreamWrapper*) override {
    // Logged before the status is returned, so a probe that fails still shows up as having run.
    log_.push_back(id_);
    return result_;
  }

 private:
  std::vector<int>& log_;
  int id_;
  TZANTO_STATUS result_;
};

TEST(ChainRun, TheFirstFailureStopsTheChain) {
  streamtest::FakeHost host;
  std::vector<int> log;
  CompositeSurfaceProcessor chain(TZANTOStreamProfile{}, 0, host);
  // The ids are given in reverse, so that a chain that puts each new processor at the front runs
  // them as 1, 2, 3.
  chain.AddSurfaceProcessor(std::make_unique<Probe>(host, log, 3, zantoSuccess));
  chain.AddSurfaceProcessor(std::make_unique<Probe>(host, log, 2, zantoNotImplemented));
  chain.AddSurfaceProcessor(std::make_unique<Probe>(host, log, 1, zantoSuccess));
  TZANTOStreamWrapper w{};
  // The chain hands back the failing processor's own status rather than a general failure.
  EXPECT_EQ(zantoNotImplemented, chain.ProcessFrame(SurfaceFrame{}, &w));
  // Probe 2 ran and failed, so 3, which was added first and stands last, is not reached.
  EXPECT_EQ((std::vector<int>{1, 2}), log);
}

}  // namespace
}  // namespace proctest

// The first-pixel repairs and the raw internal formats against small raw fixtures, and the
// refusals every processor shares: a resolution without a size, a plane too small, a missing
// raw image.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/hwlib/legacy/processors/processor_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;
using namespace legacyproc;

// Each test feeds a small raw surface to one processor and looks at the bytes that reach the
// planes of a fixture Frame. The first half covers the repaired pixels at the start of the image:
// a whole copy with a patched beginning, a mean of neighbours, or bytes from row 1. The second
// half runs one list of processors through three refusals, each built by the case's own maker from
// its profile. A plane byte that still reads 0xEE has not been written, and both halves rely on
// that mark.
constexpr int kW = 320, kH = 240;
constexpr size_t kPixels = size_t{kW} * kH;

// One raw format and the patch expected at its start. The output must equal the input except for
// the first `repaired` bytes, which come from offset `from`.
struct RawCase {
  const char* name;
  TDepthFormat format;
  // Doubled so that the 12-bit packed format, 1.5 bytes a pixel, stays an integer: 3 gives 76800 *
  // 3 / 2 = 115200 bytes.
  size_t bytesPerPixelTimesTwo;
  size_t repaired;  // first bytes taken from `from`
  // Each case below gives the byte offset of row 1, so the patch comes from the pixels directly
  // under the ones it replaces.
  size_t from;
};

class RawFormats : public ::testing::TestWithParam<RawCase> {};

// Formats without a case of their own, here the ZV ones, go to the generic processor.
std::unique_ptr<SurfaceProcessor> RawProcessor(const TZANTOStreamProfile& p, FakeHost& host) {
  switch (static_cast<int>(p.depthFormat)) {
    case DepthFormat_RawUint16:
      return std::make_unique<RAW_UINT16_SurfaceProcessor>(p, 0, host);
    case DepthFormat_Calibration:
      return std::make_unique<CALIBRATION_40BIT_SurfaceProcessor>(p, 0, host);
    case DepthFormat_IRPackedRaw12bpp:
      return std::make_unique<IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor>(p, 0, host);
    default:
      return std::make_unique<GENERIC_MODE_SurfaceProcessor>(p, 0, host);
  }
}

TEST_P(RawFormats, AreRepairedThenCopiedWhole) {
  const RawCase& c = GetParam();
  FakeHost host;
  const TZANTOStreamProfile p = Depth(c.format);
  Frame f(p);
  const size_t bytes = kPixels * c.bytesPerPixelTimesTwo / 2;
  // The comparison below reads `bytes` bytes from the plane, so a shorter plane has to stop the
  // test here.
  ASSERT_EQ(f.depth.size(), bytes);
  std::vector<unsigned char> raw = Pattern(bytes);
  // The expected bytes come from a copy made before the call, so a repair written into the surface
  // itself cannot change what the output is compared with.
  const std::vector<unsigned char> original = raw;
  auto processor = RawProcessor(p, host);
  ASSERT_EQ(processor->ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  for (size_t i = 0; i < c.repaired; ++i) EXPECT_EQ(f.depth[i], original[c.from + i]) << i;
  EXPECT_EQ(
      std::memcmp(f.depth.data() + c.repaired, original.data() + c.repaired, bytes - c.repaired),
      0);
}

// The patch is a whole number of pixels: 4 bytes are two 16-bit pixels or four 8-bit ones, 5 bytes
// are one 40-bit pixel, and 6 bytes are four packed 12-bit pixels or two 24-bit ones. For
// RawUint16, bytes 0 to 3 come from bytes 640 to 643.
INSTANTIATE_TEST_SUITE_P(
    Formats, RawFormats,
    ::testing::Values(RawCase{"RawUint16", DepthFormat_RawUint16, 4, 4, 2 * kW},
                      RawCase{"Calibration40", DepthFormat_Calibration, 10, 5, 5 * kW},
                      RawCase{"Packed12", DepthFormat_IRPackedRaw12bpp, 3, 6, 3 * kW / 2},
                      RawCase{"ZV08", DepthFormat_ZV08, 2, 4, kW},
                      RawCase{"ZV16", DepthFormat_ZV16, 4, 4, 2 * kW},
                      RawCase{"ZV24", DepthFormat_ZV24, 6, 6, 3 * kW},
                      RawCase{"ZV40", DepthFormat_ZV40, 10, 5, 5 * kW}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

TEST(GenericMode, AnotherFormatFailsWith1010) {
  FakeHost host;
  TZANTOStreamProfile p = Depth(DepthFormat_ZV16);
  Frame f(p);
  // Changed only after the Frame is built, so the plane and the surface still have the right size
  // for 16 bits a pixel and the format is what is left to refuse.
  p.depthFormat = DepthFormat_Z;
  GENERIC_MODE_SurfaceProcessor processor(p, 0, host);
  std::vector<unsigned char> raw = Pattern(2 * kPixels);
  EXPECT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoFailure);
  EXPECT_EQ(f.depth[0], 0xEE);
}

// A pixel is three bytes, a signed 16-bit depth code and then an infrared byte. Pixels 0 and 1 of
// row 0 both receive the same mean, and the two kinds of value are averaged separately.
TEST(Repair, NativeDepthInfraredTakesTheMeanOfItsFourNeighbours) {
  FakeHost host;
  const TZANTOStreamProfile p = Depth(DepthFormat_ZI24);
  Frame f(p);
  std::vector<unsigned char> raw(3 * kPixels, 0);
  const size_t row = 3 * kW;
  // Depth codes of pixel 2 of row 0 and pixels 0, 1, 2 of row 1: -3, -2, -1, 0 (sum -6).
  Put16(raw, 6, -3);
  Put16(raw, row + 0, -2);
  Put16(raw, row + 3, -1);
  Put16(raw, row + 6, 0);
  raw[8] = 10;
  raw[row + 2] = 20;
  raw[row + 5] = 30;
  raw[row + 8] = 43;  // sum 103, >> 2 = 25
  Z_R_I_NATIVE_24BIT_SurfaceProcessor processor(p, 0, host);
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  // The negative sum tells a division from a shift: -6 / 4 gives -1, while an arithmetic -6 >> 2
  // would give -2.
  EXPECT_EQ(Get16(f.depth, 0), -1);  // -6 / 4 toward zero
  EXPECT_EQ(Get16(f.depth, 3), -1);
  EXPECT_EQ(f.depth[2], 25);
  EXPECT_EQ(f.depth[5], 25);
}

// At one byte a pixel the patch is bytes 320 to 323. Byte 4 and the last byte show that the repair
// stops after four pixels and the rest is copied unchanged.
TEST(Repair, HighRateInfraredTakesTheStartOfRowOne) {
  FakeHost host;
  const TZANTOStreamProfile p = Depth(DepthFormat_HighFPSIntensity8bpp, Res_320x240, 300);
  Frame f(p);
  std::vector<unsigned char> raw = Pattern(kPixels);
  const std::vector<unsigned char> original = raw;
  HighFPSIntensity8BPP_SurfaceProcessor processor(p, 0, host);
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(f.depth[i], original[kW + i]);
  EXPECT_EQ(f.depth[4], original[4]);
  EXPECT_EQ(f.depth[kPixels - 1], original[kPixels - 1]);
}

// --- What every processor refuses
// -----------------------------------------------------------------

using Maker =
    std::function<std::unique_ptr<SurfaceProcessor>(const TZANTOStreamProfile&, FakeHost&)>;
// The profile sizes the Frame and is handed to `make`, so one test body serves processors whose
// constructors differ.
struct RefusalCase {
  const char* name;
  TZANTOStreamProfile profile;
  Maker make;
};

// Fits processors constructed from a profile, an index and a host. The others in the list need a
// lambda of their own.
template <class P>
Maker Profiled() {
  return [](const TZANTOStreamProfile& p, FakeHost& h) { return std::make_unique<P>(p, 0, h); };
}

std::vector<RefusalCase> Refusals() {
  // Z_R_I_SurfaceProcessor is listed twice because the infrared flag gives it a second plane to
  // fill. The names become test names, so they must be unique and made of letters, digits or
  // underscores.
  std::vector<RefusalCase> cases = {
      {"ZRI", Depth(DepthFormat_Z), Profiled<Z_R_I_SurfaceProcessor>()},
      {"ZRIWithIr", Depth(DepthFormat_Z, Res_320x240, 30, 1), Profiled<Z_R_I_SurfaceProcessor>()},
      {"HighFps", Depth(DepthFormat_HighFPSIntensity8bpp),
       Profiled<HighFPSIntensity8BPP_SurfaceProcessor>()},
      {"RawUint16", Depth(DepthFormat_RawUint16), Profiled<RAW_UINT16_SurfaceProcessor>()},
      {"Calibration", Depth(DepthFormat_Calibration),
       Profiled<CALIBRATION_40BIT_SurfaceProcessor>()},
      {"Packed12", Depth(DepthFormat_IRPackedRaw12bpp),
       Profiled<IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor>()},
      {"Native24", Depth(DepthFormat_ZI24), Profiled<Z_R_I_NATIVE_24BIT_SurfaceProcessor>()},
      {"Generic", Depth(DepthFormat_ZV40), Profiled<GENERIC_MODE_SurfaceProcessor>()},
      {"RelativeIr", Depth(DepthFormat_RelativeIR),
       [](const TZANTOStreamProfile& p, FakeHost& h) {
         // The fourth argument stays null: these refusals are tested without a controller.
         return std::make_unique<RelativeIR_SurfaceProcessor>(p, 0, h, nullptr);
       }},
      {"Color", Color(ColorFormat_BGR32),
       [](const TZANTOStreamProfile&, FakeHost&) {
         return std::make_unique<Color_SurfaceProcessor>(0);
       }},
      {"InvRaw16", Color(ColorFormat_INV_RAW16),
       [](const TZANTOStreamProfile&, FakeHost&) { return std::make_unique<INV_RAW16>(0); }},
  };
  return cases;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// The same surface as both parts of a frame, so that each processor, of depth or of colour, finds
// its part in it.
SurfaceFrame BothParts(unsigned char* data, int64_t size) {
  const VideoSample s = tstest::RawSample(data, size, 0, 0, zantoSuccess);
  return SurfaceFrame{s, s};
}

TEST_P(Refusal, AResolutionWithoutASizeIsNeverRead) {
  FakeHost host;
  TZANTOStreamProfile p = GetParam().profile;
  Frame f(p);
  // The Frame is built first, while the resolution still has a size, so its planes are real and a
  // stray write would have somewhere to land.
  p.depthResolution = p.colorResolution = Res_Count;  // 11: no size
  // The makers for Color and INV_RAW16 ignore the profile they are given, so the wrapper is the
  // only way the bad resolution reaches them.
  f.wrapper.profile = p;
  auto processor = GetParam().make(p, host);
  unsigned char one = 0x42;  // a one-byte surface: any read past it is a fault
  EXPECT_EQ(processor->ProcessFrame(BothParts(&one, 1), &f.wrapper), zantoFailure);
}

TEST_P(Refusal, APlaneTooSmallIsNeverWritten) {
  FakeHost host;
  const TZANTOStreamProfile p = GetParam().profile;
  Frame f(p);
  // Only the stated sizes shrink. The buffers keep their full length, so a write past the stated
  // size lands in memory that the checks below can read.
  f.wrapper.depthImageSize = f.wrapper.depthImageSize ? f.wrapper.depthImageSize / 2 : 0;
  f.wrapper.colorImageSize = f.wrapper.colorImageSize ? f.wrapper.colorImageSize / 2 : 0;
  f.wrapper.irImageSize = f.wrapper.irImageSize ? f.wrapper.irImageSize / 2 : 0;
  // Infrared may be written into the following frame instead of this one, so that frame's plane is
  // made too small as well.
  f.next.irImageSize = f.next.irImageSize / 2;
  auto processor = GetParam().make(p, host);
  // Five bytes a pixel is enough for the widest format in the list, so a short surface cannot be
  // the reason for the failure.
  std::vector<unsigned char> raw = Pattern(5 * kPixels);
  TZANTO_STATUS status =
      processor->ProcessFrame(BothParts(raw.data(), static_cast<int64_t>(raw.size())), &f.wrapper);
  if (status == zantoRelativeIRImageToBeDropped)  // the first of a pair is only held
    status = processor->ProcessFrame(BothParts(raw.data(), static_cast<int64_t>(raw.size())),
                                     &f.wrapper);
  EXPECT_EQ(status, zantoFailure);
  // The last byte lies in the half that the stated size no longer covers. A plane the profile does
  // not have is empty, and the substitute 0xEE avoids calling back() on it.
  EXPECT_EQ(f.depth.empty() ? 0xEE : f.depth.back(), 0xEE);
  EXPECT_EQ(f.color.empty() ? 0xEE : f.color.back(), 0xEE);
}

TEST_P(Refusal, AMissingImageIsPassedOverWithoutTouchingTheFrame) {
  FakeHost host;
  const TZANTOStreamProfile p = GetParam().profile;
  Frame f(p);
  auto processor = GetParam().make(p, host);
  // Neither part holds an image, and that counts as success, unlike the bad sizes above, which
  // fail.
  EXPECT_EQ(processor->ProcessFrame(SurfaceFrame{}, &f.wrapper), zantoSuccess);
  EXPECT_EQ(f.depth.empty() ? 0xEE : f.depth[0], 0xEE);
  EXPECT_EQ(f.color.empty() ? 0xEE : f.color[0], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Processors, Refusal, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

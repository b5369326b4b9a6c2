// The projection object compiled for the older library: the 476-byte record and the older form,
// the focal lengths, the calibration read through this generation's HAL and the thermal flag (the
// thermal loop in a slot: tests/hwlib/legacy/api/thermal_loop_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "camsim/rig.h"
#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/legacy/hal/declining_hal.h"
#include "hwlib/streams/projection/projection.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;

// Calibration data goes into a Projection as serialized bytes or through a hardware layer, and is
// read back as bytes, a size or a focal length. This function builds the good record: four image
// sizes in bytes 0 to 15, the parameter count at 16, the marker at 20, two 16-bit words at 24, and
// from byte 28 the 112 floats of the simulated rig, 28 + 4 * 112 = 476 in all. The tests load it
// whole or spoil one float. Until a load succeeds the projection answers with failure, and a
// refused load leaves the earlier one in place.
std::vector<unsigned char> Record(int marker = calibration::kCalibrationMarker) {
  projection::SerializedProjection r{};
  r.depthWidth = 640;
  r.depthHeight = 480;
  r.colorWidth = 1920;
  r.colorHeight = 1080;
  r.parameterCount = 112;
  r.calibration.marker = static_cast<uint32_t>(marker);
  r.calibration.formWord = 7;
  r.calibration.version = 0x0203;
  std::memcpy(r.calibration.params.p, camsim::rig::Parameters().data(),
              sizeof(r.calibration.params));
  std::vector<unsigned char> bytes(sizeof(r));
  std::memcpy(bytes.data(), &r, sizeof(r));
  return bytes;
}

TEST(LegacyProjection, HoldsNoCalibrationUntilOneIsLoaded) {
  Projection p(1, true);
  EXPECT_TRUE(p.thermal());
  int size = -1;
  EXPECT_EQ(p.GetProjectionSize(size), zantoFailure);
  // A failed call leaves the caller's variable alone.
  EXPECT_EQ(size, -1);
  float value = 0;
  EXPECT_EQ(p.QueryProperty(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, value), zantoFailure);
}

TEST(LegacyProjection, TheSerializedRecordGoesRoundWhole) {
  Projection p(1);
  std::vector<unsigned char> in = Record();
  ASSERT_EQ(p.SetSerializedProjectionData(in.data()), zantoSuccess);
  int size = 0;
  ASSERT_EQ(p.GetProjectionSize(size), zantoSuccess);
  EXPECT_EQ(size, 476);
  std::vector<unsigned char> out(476);
  ASSERT_EQ(p.GetSerializedProjectionData(size, out.data()), zantoSuccess);
  // Compared in three pieces: the image sizes, the count word, then everything from the marker on.
  // The last piece also shows that the form word 7 and version 0x0203 are kept as given.
  EXPECT_EQ(std::memcmp(out.data(), in.data(), 16), 0);
  uint32_t word = 0;
  std::memcpy(&word, out.data() + 16, 4);
  EXPECT_EQ(word, 112u);
  EXPECT_EQ(std::memcmp(out.data() + 20, in.data() + 20, 476 - 20), 0);
  float fx = 0;
  EXPECT_EQ(p.QueryProperty(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, fx), zantoSuccess);
  EXPECT_GT(fx, 0.0f);
  float other = 0;
  // With a calibration loaded, a property the projection does not serve is reported as not
  // implemented, which is distinct from the failure given when nothing is loaded.
  EXPECT_EQ(p.QueryProperty(ZANTO_PROPERTY_COLOR_EXPOSURE, other), zantoNotImplemented);
}

TEST(LegacyProjection, TheOlderFormGetsTheMarkerWithBothWordsZero) {
  Projection p(1);
  std::vector<unsigned char> in(projection::kLegacySerializedBytes, 0);
  const int32_t sizes[4] = {640, 480, 1920, 1080};
  std::memcpy(in.data(), sizes, sizeof(sizes));
  for (int i = 0; i < calibration::kDoubleTableValues; ++i) {
    // The values are finite and above zero, because a focal length of 0 would make the load fail.
    const float v = 0.5f + 0.01f * static_cast<float>(i);
    // In this form the floats start at byte 20, where the newer record has its marker, so reading
    // it back moves them to byte 28.
    std::memcpy(in.data() + 20 + 4 * i, &v, 4);
  }
  ASSERT_EQ(p.SetSerializedProjectionData(in.data()), zantoSuccess);
  std::vector<unsigned char> out(476);
  int size = 0;
  ASSERT_EQ(p.GetSerializedProjectionData(size, out.data()), zantoSuccess);
  // `words` starts at 1, so reading 0 proves that both 16-bit words were taken from the output.
  uint32_t marker = 0, words = 1;
  std::memcpy(&marker, out.data() + 20, 4);
  std::memcpy(&words, out.data() + 24, 4);
  EXPECT_EQ(marker, 0xCAFECAFEu);
  EXPECT_EQ(words, 0u);
}

// A calibration whose lens table cannot be made (a depth focal length of 0, a value that is not
// a number) is refused with 1010; the projection keeps what it had, sizes included.
TEST(LegacyProjection, AnUnusableCalibrationIsRefusedAndTheLoadedOneStays) {
  struct Case {
    const char* name;
    int index;  // the parameter spoilt; -1: the older form with every value 0
    float value;
  } const cases[] = {
      {"depth fx 0", 1, 0.0f},
      {"depth fy 0", 5, 0.0f},
      {"not a number", 40, std::numeric_limits<float>::quiet_NaN()},
      {"infinite", 100, std::numeric_limits<float>::infinity()},
      {"older form all 0", -1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh projection for each case, so every refusal is measured against a newly loaded good
    // record.
    Projection p(1);
    std::vector<unsigned char> good = Record();
    ASSERT_EQ(p.SetSerializedProjectionData(good.data()), zantoSuccess);
    std::vector<unsigned char> bad;
    if (c.index < 0) {
      // All zeros also means a depth focal length of 0, here without a marker in front.
      bad.assign(projection::kLegacySerializedBytes, 0);
    } else {
      bad = Record();
      // Parameters begin at byte 28, so index 1 is at byte 32 and index 100 at byte 428.
      std::memcpy(bad.data() + 28 + 4 * c.index, &c.value, 4);
    }
    // Sizes unlike those of the good record: if a refused load had already stored them, the first
    // 16 bytes read back would differ.
    const int32_t sizes[4] = {320, 240, 640, 480};
    std::memcpy(bad.data(), sizes, sizeof(sizes));
    EXPECT_EQ(p.SetSerializedProjectionData(bad.data()), zantoFailure);
    std::vector<unsigned char> out(476);
    int size = 0;
    ASSERT_EQ(p.GetSerializedProjectionData(size, out.data()), zantoSuccess);
    EXPECT_EQ(std::memcmp(out.data(), good.data(), 16), 0);
    EXPECT_EQ(std::memcmp(out.data() + 20, good.data() + 20, 476 - 20), 0);
  }
}

// A media-less layer that serves the calibration table from camsim's rig.
class CalibrationLayer : public DecliningHal {
 public:
  explicit CalibrationLayer(bool serve) : DecliningHal(0, "CalibrationLayer"), m_serve(serve) {}
  // `raw` must have room for the whole table, since `size` is only an output here. When the layer
  // does not serve, both are left untouched.
  TZANTO_STATUS GetCalibrationAsRawData(unsigned char* raw, int& size) override {
    if (!m_serve) return zantoFailure;
    const std::vector<uint8_t> table = camsim::rig::CalibrationTable(0);
    std::memcpy(raw, table.data(), table.size());
    size = static_cast<int>(table.size());
    return zantoSuccess;
  }

 private:
  bool m_serve;
};

TEST(LegacyProjection, StartThermalLoopReadsTheCalibrationThroughTheHal) {
  for (bool serve : {false, true}) {
    std::vector<std::unique_ptr<ZANTOHal>> layers;
    layers.push_back(std::make_unique<CalibrationLayer>(serve));
    // Declared before the projection, so it is destroyed after it; the source lambda below refers
    // to it by reference.
    CompositeZANTOHal hal(0, std::move(layers));
    Projection p(1, true);
    // This failed start does not prevent the later one from succeeding once a source is set.
    EXPECT_FALSE(p.StartThermalLoop());  // no hardware layer yet
    p.SetHalSource([&] { return &hal; });
    // The start succeeds only if the layer delivers the table, and the same read makes the
    // projection valid. No record was loaded by hand, so a valid state can only come from the
    // hardware layer.
    EXPECT_EQ(p.StartThermalLoop(), serve);
    EXPECT_EQ(p.IsValid(), serve);
  }
}

}  // namespace

// A projection loaded with the simulated camera's calibration (or any parameters) through a
// serialized record, as an importer would load it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camsim/rig.h"
#include "hwlib/streams/projection/projection.h"

namespace projtest {

inline std::vector<unsigned char> Record(const float* params, int depthW = 640, int depthH = 480,
                                         int colorW = 1920, int colorH = 1080) {
  projection::SerializedProjection r{};
  r.depthWidth = depthW;
  r.depthHeight = depthH;
  r.colorWidth = colorW;
  r.colorHeight = colorH;
  r.parameterCount = 112;
  r.calibration.marker = calibration::kCalibrationMarker;
  r.calibration.formWord = 7;
  r.calibration.version = 0x0203;
  std::memcpy(r.calibration.params.p, params, sizeof(r.calibration.params));
  std::vector<unsigned char> bytes(sizeof(r));
  std::memcpy(bytes.data(), &r, sizeof(r));
  return bytes;
}

inline const float* RigParams() { return camsim::rig::Parameters().data(); }

inline void LoadRig(Projection& p, int colorW = 1920, int colorH = 1080) {
  ASSERT_EQ(Zanto::zantoSuccess,
            p.SetSerializedProjectionData(Record(RigParams(), 640, 480, colorW, colorH).data()));
}

}  // namespace projtest

// FaceModeController: the face mode of one camera's stream state machine. The state machine
// enters it when it registers a relative-infrared stream on a camera with the IR LEM flag and
// leaves it when it closes that depth stream; while it is active the relative-infrared processor
// tells indoor from outdoor scenes once per stream and, outdoors, delivers the brighter frame of
// each pair instead of their difference.
//
// Threads: the state machine enters and leaves face mode under the camera mutex; the processor
// reads the flag and the profile on the depth reader thread. The HAL outlives the controller.
#pragma once

#include <atomic>
#include <cstdint>

#include "hwlib/legacy/base/zanto_records.h"
#include "hwlib/legacy/base/zanto_status.h"

namespace Zanto {
class TZANTOStreamWrapper;
}
class ZANTOHal;

class FaceModeController {
 public:
  static constexpr float kBrightnessRatioLimit = 1.3f;
  static constexpr int kMinimumMeanBrightness = 15;

  explicit FaceModeController(ZANTOHal* hal) : m_hal(hal) {}

  // Logs "Enter face mode", keeps the profile and marks face mode active. 0.
  Zanto::TZANTO_STATUS EnterFaceMode(const Zanto::TZANTOStreamProfile& profile);
  void ExitFaceMode() { m_active.store(false); }
  bool IsActive() const { return m_active.load(); }

  // Outdoor when the two frames' mean brightnesses differ by less than the ratio limit and the
  // darker is above the minimum mean: a projector that barely brightens a bright scene. The
  // frames hold the kept profile's depth resolution, one byte a pixel; false without one.
  bool DetectOutdoor(const unsigned char* i0, const unsigned char* i1);
  // Sets motion-versus-range to 0 and copies the brighter frame (sampled one pixel in sixteen;
  // I1 wins a tie) into the wrapper's depth image. 1010 when the image does not fit its plane.
  Zanto::TZANTO_STATUS SelectOutdoorFrame(const unsigned char* i0, const unsigned char* i1,
                                          Zanto::TZANTOStreamWrapper* wrapper);

  int resultCode() const { return m_resultCode; }
  const Zanto::TZANTOStreamProfile& profile() const { return m_profile; }

 private:
  int m_resultCode = 0;
  float m_ratioLimit = kBrightnessRatioLimit;
  int m_minimumMean = kMinimumMeanBrightness;
  Zanto::TZANTOStreamProfile m_profile{};
  ZANTOHal* m_hal;
  std::atomic<bool> m_active{false};
};

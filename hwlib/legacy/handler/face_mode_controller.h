// FaceModeController: the face mode of one stream state machine. A relative-infrared depth stream
// registered on a camera with the low-exposure infrared flag enters it; closing that depth stream
// leaves it. While it is active the motion-versus-range property is locked and the stream's
// relative-infrared processor runs its indoor/outdoor detection.
//
// Threads: entered and left by the state machine under the camera mutex; the active flag is read
// by the depth part's reader thread without it. The profile is written only on entry, before the
// stream that reads it exists. The HAL and the state machine outlive the controller.
#pragma once

#include <atomic>

#include "hwlib/legacy/base/zanto_types.h"

class ZANTOHal;
class StreamsHandlerFSM;

class FaceModeController {
 public:
  FaceModeController(ZANTOHal* hal, StreamsHandlerFSM* owner) : m_hal(hal), m_owner(owner) {}

  // Logs "Enter face mode", keeps the profile and becomes active; returns the result code (0).
  Zanto::TZANTO_STATUS EnterFaceMode(const Zanto::TZANTOStreamProfile& profile);
  void ExitFaceMode() { m_active.store(false); }
  bool IsActive() const { return m_active.load(); }

  const Zanto::TZANTOStreamProfile& Profile() const { return m_profile; }
  float BrightnessRatioLimit() const { return m_brightnessRatioLimit; }
  int MinimumMeanBrightness() const { return m_minimumMeanBrightness; }
  ZANTOHal* Hal() const { return m_hal; }
  StreamsHandlerFSM* Owner() const { return m_owner; }

 private:
  int m_resultCode = 0;
  float m_brightnessRatioLimit = 1.3f;  // a projector that barely brightens the scene
  int m_minimumMeanBrightness = 15;     // ... over a bright background means sunlight
  Zanto::TZANTOStreamProfile m_profile{};
  ZANTOHal* m_hal;             // not owned
  StreamsHandlerFSM* m_owner;  // not owned
  std::atomic<bool> m_active{false};
};

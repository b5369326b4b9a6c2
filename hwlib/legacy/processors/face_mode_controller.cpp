/*
 * Keeps the profile and flag of face mode and makes its outdoor decision for a pair of
 * one-byte-a-pixel frames. Detection compares the mean brightness of the two whole frames;
 * selection adjusts a camera property and copies the brighter frame into the wrapper. Both size
 * the frames by the profile kept on entry, so face mode must be entered before either is called.
 */
#include "hwlib/legacy/processors/face_mode_controller.h"

#include <cstring>
#include <string>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/streams/handler/stream_records.h"

using namespace Zanto;

namespace {

constexpr int kSampleStep = 4;  // every fourth column of every fourth row

}  // namespace

TZANTO_STATUS FaceModeController::EnterFaceMode(const TZANTOStreamProfile& profile) {
  ZantoLog(LogLevel_Debug, "Enter face mode");
  m_profile = profile;
  // The flag is raised after the profile is stored, so a reader thread that sees face mode active
  // also finds its profile.
  m_active.store(true);
  return zantoSuccess;
}

bool FaceModeController::DetectOutdoor(const unsigned char* i0, const unsigned char* i1) {
  int width = 0, height = 0;
  // A missing frame or a resolution without dimensions counts as not outdoor.
  if (!i0 || !i1 || !ResolutionDimensions(m_profile.depthResolution, width, height)) return false;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint64_t sum0 = 0, sum1 = 0;
  for (size_t i = 0; i < pixels; ++i) {
    sum0 += i0[i];
    sum1 += i1[i];
  }
  const float m0 = static_cast<float>(sum0) / static_cast<float>(pixels);
  const float m1 = static_cast<float>(sum1) / static_cast<float>(pixels);
  // Sorting the means keeps the ratio at 1 or above whichever frame is brighter. Means of 100 and
  // 120 give 1.2, below 1.3, so outdoor; 100 and 140 give 1.4, so not; 10 and 12 fail the minimum
  // of 15.
  const float low = m0 < m1 ? m0 : m1;
  const float high = m0 < m1 ? m1 : m0;
  // The minimum first: a dark frame (mean 0) never reaches the ratio.
  return low > static_cast<float>(m_minimumMean) && high / low < m_ratioLimit;
}

TZANTO_STATUS FaceModeController::SelectOutdoorFrame(const unsigned char* i0,
                                                     const unsigned char* i1,
                                                     TZANTOStreamWrapper* wrapper) {
  // A property that cannot be set is only logged; the frame is still chosen and delivered.
  if (!m_hal || m_hal->SetProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, 0) != zantoSuccess) {
    ZantoLog(LogLevel_Error, "set value to motion versus range failed with status");
  }
  int width = 0, height = 0;
  if (!ResolutionDimensions(m_profile.depthResolution, width, height)) {
    ZANTO_FAILURE_LINE("FaceModeController");
    return zantoFailure;
  }
  // At 640 x 480 the grid has 160 x 120 = 19200 samples, at most 4896000 per sum, well within 32
  // bits.
  uint32_t acc0 = 0, acc1 = 0;
  for (int r = 0; r < height; r += kSampleStep) {
    const size_t row = static_cast<size_t>(r) * static_cast<size_t>(width);
    for (int c = 0; c < width; c += kSampleStep) {
      acc0 += i0[row + static_cast<size_t>(c)];
      acc1 += i1[row + static_cast<size_t>(c)];
    }
  }
  ZantoLog(LogLevel_Debug, "accX = " + std::to_string(acc0) + " accY = " + std::to_string(acc1));
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!wrapper || !wrapper->depthImage || wrapper->depthImageSize < bytes) {
    ZANTO_FAILURE_LINE("FaceModeController");
    return zantoFailure;
  }
  std::memcpy(wrapper->depthImage, acc0 > acc1 ? i0 : i1, bytes);
  return zantoSuccess;
}

/*
 * Maps colour and depth stamps onto one 64-bit time by rebuilding the camera's 32-bit tick value,
 * putting a wrap count above it and adding a modelled delay. Colour stamps drive the state:
 * UnwrapColor counts wraps and stores the last tick value, and PlaceDepth reads both to choose a
 * count for its own stamp without changing them. Until a colour stamp has come, depth stamps get
 * only their correction. The corrections are worked out after the wrap lock is released, under the
 * camera mutex, so the two locks are not held together.
 */
#include "hwlib/legacy/sync/time_stamp_corrector.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "hwlib/legacy/base/config_keys.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/sync/sync_camera.h"

using namespace Zanto;

namespace {

// Two clock values further apart than this lie on either side of a wrap.
constexpr uint32_t kHalfClock = 0x7FFFFFFF;
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr int kColorPart = 0;
constexpr int kDepthPart = 1;
// 100-ns units of one second, and of one unit of the colour integration time.
constexpr double kUnitsPerSecond = 100000000.0;
constexpr double kUnitsPerIntegrationStep = 100000.0;
// The depth delay: (motion-versus-range x slope + base) x scale, in 100-ns units.
constexpr double kMotionSlope = 0.082;
constexpr double kMotionBase = 1.8;
constexpr double kMotionScale = 100000.0;

}  // namespace

uint64_t TruncateToU64(double value) {
  // The negated comparison also catches a NaN, which compares false with everything. The upper
  // bound is exclusive because converting 2^64 or more to uint64_t is undefined.
  if (!(value >= 0) || !(value < kTwoTo64)) return 0;
  return static_cast<uint64_t>(value);
}

// A failed read does not stop construction: motion-versus-range stays 0, and the coefficients keep
// their member defaults when no configuration loads.
TimeStampCorrector::TimeStampCorrector(SyncCameraHost& host, int cameraIndex,
                                       const TZANTOStreamProfile& profile)
    : m_host(host), m_cameraIndex(cameraIndex), m_profile(profile) {
  float value = 0;
  if (m_host.QueryProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, value) == zantoSuccess)
    m_motionVsRange = value;
  ReadColorSettings();

  ConfigReader config;
  if (config.Load()) {
    m_coefficients.depthA = ReadOr(config, kCoeffDptA);
    m_coefficients.depthB = static_cast<uint64_t>(ReadOr(config, kCoeffDptB));
    m_coefficients.colorA = ReadOr(config, kCoeffClrA);
    m_coefficients.colorB = ReadOr(config, kCoeffClrB);
    m_coefficients.colorC = static_cast<uint64_t>(ReadOr(config, kCoeffClrC));
  }
  char line[256];
  std::snprintf(line, sizeof(line),
                "SYNC Stream params: Da= %f , Db= %" PRIu64 "l , Ca= %f , Cb = %f , Cc = %" PRIu64
                "l  .\n",
                static_cast<double>(m_coefficients.depthA), m_coefficients.depthB,
                static_cast<double>(m_coefficients.colorA),
                static_cast<double>(m_coefficients.colorB), m_coefficients.colorC);
  ZantoLog(LogLevel_Debug, line);
}

void TimeStampCorrector::ReadColorSettings() {
  // A read that fails keeps what the setting was.
  bool isAuto = m_colorAutoExposure;
  float value = m_colorExposure;
  if (m_host.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_EXPOSURE, isAuto, value) == zantoSuccess)
    m_colorAutoExposure = isAuto;
  // The value from the auto query is dropped; the exposure is taken from this plain query alone.
  value = m_colorExposure;
  if (m_host.QueryProperty(ZANTO_PROPERTY_COLOR_EXPOSURE, value) == zantoSuccess)
    m_colorExposure = value;
}

int32_t TimeStampCorrector::wrapCount() {
  std::lock_guard<std::mutex> lock(m_wrapLock);
  return m_wrapCount;
}

uint64_t TimeStampCorrector::Compose(int32_t wrapCount, uint32_t ticks) {
  // Dividing after the join keeps the fraction of 2^32 / 10: a count of 2 with 0 ticks gives
  // 858993459, where twice the rounded 429496729 would be one short.
  return ((static_cast<uint64_t>(static_cast<uint32_t>(wrapCount)) << 32) + ticks) / 10;
}

uint64_t TimeStampCorrector::UnwrapColor(uint64_t timeStamp) {
  uint64_t unwrapped = 0;
  {
    std::lock_guard<std::mutex> lock(m_wrapLock);
    const uint32_t c = static_cast<uint32_t>(timeStamp * 10);  // modulo 2^32
    // A smaller tick value than the last counts as a wrap, so colour stamps must come in order; an
    // equal one changes nothing. The first stamp is compared with 0 and cannot count.
    if (c < m_lastColorTicks) ++m_wrapCount;
    m_lastColorTicks = c;
    m_colorSeen = true;
    unwrapped = Compose(m_wrapCount, c);
  }
  return unwrapped + ColorCorrection();
}

uint64_t TimeStampCorrector::PlaceDepth(uint64_t timeStamp) {
  uint64_t placed = timeStamp;
  {
    std::lock_guard<std::mutex> lock(m_wrapLock);
    if (m_colorSeen) {
      const uint32_t c = static_cast<uint32_t>(timeStamp * 10);
      const uint32_t b = m_lastColorTicks;
      int32_t count = m_wrapCount;
      // With the colour clock just wrapped to 100 at count 10, a depth value of 4294967000 is more
      // than half the clock ahead, so it belongs to count 9. The initial count of 10 keeps this
      // step back from going below zero.
      if (c > b && c - b >= kHalfClock) {
        count -= 1;  // from before the colour clock's last wrap
      } else if (b > c && b - c >= kHalfClock) {
        count += 1;  // the depth clock has wrapped, the colour clock not yet
      }
      placed = Compose(count, c);
    }
  }
  return placed + DepthCorrection();
}

bool TimeStampCorrector::CameraIdle(std::unique_lock<std::recursive_mutex>& lock) {
  // The lock is handed to the caller, which holds the mutex until it returns and so keeps the idle
  // state while it reads the host. When a part is in use the mutex is given back at once.
  lock = std::unique_lock<std::recursive_mutex>(m_host.CameraMutex());
  if (m_host.IsInUse(kColorPart) || m_host.IsInUse(kDepthPart)) {
    lock.unlock();
    return false;
  }
  return true;
}

uint64_t TimeStampCorrector::ColorCorrection() {
  std::unique_lock<std::recursive_mutex> lock;
  if (!CameraIdle(lock)) return 0;
  // The counter starts at 0 and moves to 1 on the first idle call, so a value has been computed
  // before the stored one is first returned.
  m_colorCounter = (m_colorCounter + 1) % kRecomputePeriod;
  if (m_colorCounter == 0) return m_colorCorrection;
  ReadColorSettings();
  float exposureUnits = 0;
  float frameUnits = 0;
  if (m_colorAutoExposure) {
    int time = 0;
    if (m_host.GetCurrentColorIntegrationTime(time) != zantoSuccess) time = 0;
    // An integration time of 50 becomes 5,000,000, which the default colorA of 0.05 turns into
    // 250,000. A failed read counts as 0 and removes only this term.
    exposureUnits = static_cast<float>(static_cast<double>(time) * kUnitsPerIntegrationStep);
    // A profile without a rate has no frame time.
    frameUnits = m_profile.fps > 0 ? static_cast<float>(kUnitsPerSecond / m_profile.fps) : 0.0f;
  } else {
    const double exposure =
        std::trunc(std::exp2(static_cast<double>(m_colorExposure))) * kUnitsPerSecond;
    exposureUnits = static_cast<float>(exposure);
    frameUnits = static_cast<float>(exposure);
  }
  m_colorCorrection = TruncateToU64(frameUnits * m_coefficients.colorB) +
                      TruncateToU64(exposureUnits * m_coefficients.colorA) + m_coefficients.colorC;
  return m_colorCorrection;
}

uint64_t TimeStampCorrector::DepthCorrection() {
  std::unique_lock<std::recursive_mutex> lock;
  if (!CameraIdle(lock)) return 0;
  m_depthCounter = (m_depthCounter + 1) % kRecomputePeriod;
  if (m_depthCounter == 0) return m_depthCorrection;
  // With motion-versus-range 0 the delay is 1.8 x 100000 = 180000, and the default depthA of 0.5
  // makes the correction 90000.
  const double delay = std::trunc(
      (static_cast<double>(m_motionVsRange) * kMotionSlope + kMotionBase) * kMotionScale);
  m_depthCorrection =
      TruncateToU64(static_cast<float>(delay) * m_coefficients.depthA) + m_coefficients.depthB;
  return m_depthCorrection;
}

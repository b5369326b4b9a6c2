/*
 * Puts the 32-bit clocks of both camera parts on one 64-bit time line so that their stamps can be
 * compared. Colour stamps alone drive the wrap count; a depth stamp is placed relative to the last
 * colour stamp and changes nothing. m_lock guards this shared state, as the two parts may arrive
 * on different threads. The generations differ in the offset: 1.5 shifts the depth stamp before it
 * is placed, 1.0 adds an offset to either stamp afterwards.
 */
#include "hwlib/streams/sync/time_stamp_corrector.h"

#include <cmath>

#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/sync/camera_settings_source.h"
#include "hwlib/streams/sync/depth_delay_reader.h"
#include "hwlib/streams/sync/sync_config.h"

using namespace Zanto;

namespace {

// Half the 32-bit clock: two stamps further apart than this lie on either side of a wrap.
constexpr uint32_t kHalfClock = 0x7FFFFFFF;
// The first double too large for a uint64_t.
constexpr double kTwoTo64 = 18446744073709551616.0;

// 100-ns units per second, as the offsets of the frame time use them.
constexpr int32_t kFrameUnitsPerSecond = 100000000;
constexpr uint32_t kIntegrationUnits = 100000;
// The generation-1.0 depth offset: (motion-versus-range x kMotionSlope + kMotionBase) x
// kMotionScale, in 100-ns units.
constexpr double kMotionSlope = 0.082;
constexpr double kMotionBase = 1.8;
constexpr double kMotionScale = 100000;

// The wrap count forms the upper 32 bits: count 1 with ticks 0 gives 4294967296 / 10 = 429496729.
uint64_t Compose(int32_t wrapCount, uint32_t ticks) {
  return ((static_cast<uint64_t>(static_cast<uint32_t>(wrapCount)) << 32) | ticks) / 10;
}

}  // namespace

// Converting a double outside the target's range is undefined in C++, so such values become 0. The
// negated comparisons also catch NaN, which fails every comparison. 2.9 gives 2.
uint64_t ToU64(double value) {
  if (!(value >= 0) || !(value < kTwoTo64)) return 0;
  return static_cast<uint64_t>(value);
}

int32_t TimeStampCorrectorBase::wrapCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_wrapCount;
}

uint64_t TimeStampCorrectorBase::CorrectColor(uint64_t timeStamp) {
  std::lock_guard<std::mutex> lock(m_lock);
  const uint32_t v = TicksOf(timeStamp);
  // Any step backwards counts as a wrap: 4294967290 followed by 5 raises the count. Colour stamps
  // must therefore come in their order of capture.
  if (v < m_lastColorTicks) ++m_wrapCount;
  m_lastColorTicks = v;
  m_colorSeen = true;
  return Compose(m_wrapCount, v);
}

uint64_t TimeStampCorrectorBase::PlaceDepth(uint64_t timeStamp) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Without a colour stamp there is nothing to place the depth stamp against, so it is returned
  // unchanged.
  if (!m_colorSeen) return timeStamp;
  const uint32_t v = TicksOf(timeStamp);
  const uint32_t last = m_lastColorTicks;
  const uint32_t distance = v > last ? v - last : last - v;
  int32_t high = m_wrapCount;
  // With count 1 and last colour ticks 5, depth ticks 4294967000 belong to count 0. With count 0
  // and last colour ticks 4294967000, depth ticks 5 belong to count 1.
  if (distance >= kHalfClock) {
    // Far apart: the depth stamp is from before the colour clock's last wrap, or the depth clock
    // has wrapped already.
    high = v > last ? m_wrapCount - 1 : m_wrapCount + 1;
  }
  return Compose(high, v);
}

uint64_t TimeStampCorrectorBase::CorrectDepthTimeStamp(uint64_t timeStamp) {
  return PlaceDepth(timeStamp);
}

uint64_t TimeStampCorrectorBase::CorrectColorTimeStamp(uint64_t timeStamp) {
  return CorrectColor(timeStamp);
}

// --- Generation 1.5 -----------------------------------------------------------------------------

uint64_t TimeStampCorrector_1_5::GetDepthOffset() {
  if (!m_depthDelayReader) return 0;
  // Multiplied in 64 bits so that the int cannot overflow. A negative delay wraps as unsigned, and
  // adding it then subtracts: a delay of -2 turns stamp 10000 into 8000.
  return static_cast<uint64_t>(int64_t{m_depthDelayReader->GetDepthDelay()} * 1000);
}

uint64_t TimeStampCorrector_1_5::CorrectDepthTimeStamp(uint64_t timeStamp) {
  // The offset goes in first, so the wrap test sees the shifted stamp.
  return PlaceDepth(timeStamp + GetDepthOffset());
}

// --- Generation 1.0 -----------------------------------------------------------------------------

TimeStampCorrector_1_0::TimeStampCorrector_1_0(int cameraIndex, const TZANTOStreamProfile& profile,
                                               StreamHost& host, CameraSettingsSource* settings)
    : m_cameraIndex(cameraIndex), m_profile(profile), m_host(host), m_settings(settings) {
  const zanto_sync::SyncCoefficients c = zanto_sync::ReadSyncCoefficients();
  m_coeffDptA = c.depthA;
  m_coeffDptB = c.depthB;
  m_coeffClrA = c.colorA;
  m_coeffClrB = c.colorB;
  m_coeffClrC = c.colorC;
  ZLOG_INFO("SYNC Stream params: Da= " << m_coeffDptA << " , Db = " << m_coeffDptB
                                       << " , Ca = " << m_coeffClrA << " , Cb = " << m_coeffClrB
                                       << " , Cc = " << m_coeffClrC << "  .");
  if (!m_settings) return;
  bool isAuto = true;
  float value = 0;
  (void)m_settings->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_EXPOSURE, isAuto, value);
  m_colorAutoExposure = isAuto;
  // A query that fails keeps the value the setting had (0 at first).
  value = m_motionRange;
  // Read at construction only, unlike the exposure, which QueryColorSettings reads again later.
  if (m_settings->QueryProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, value) == zantoSuccess)
    m_motionRange = value;
  value = m_colorExposure;
  if (m_settings->QueryProperty(ZANTO_PROPERTY_COLOR_EXPOSURE, value) == zantoSuccess)
    m_colorExposure = value;
}

// On true the camera mutex stays held through the caller's lock, so the caller can go on using the
// camera's settings and hardware layer until it returns. On false it is already released.
bool TimeStampCorrector_1_0::CameraIdle(std::unique_lock<std::recursive_mutex>& lock) {
  lock = std::unique_lock<std::recursive_mutex>(m_host.CameraMutex());
  if (m_host.IsInUse(CamType_Color) || m_host.IsInUse(CamType_Depth)) {
    lock.unlock();
    return false;
  }
  return true;
}

void TimeStampCorrector_1_0::QueryColorSettings() {
  if (!m_settings) {
    m_colorAutoExposure = true;
    return;
  }
  bool isAuto = true;
  float value = 0;
  (void)m_settings->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_EXPOSURE, isAuto, value);
  m_colorAutoExposure = isAuto;
  value = m_colorExposure;
  if (m_settings->QueryProperty(ZANTO_PROPERTY_COLOR_EXPOSURE, value) == zantoSuccess)
    m_colorExposure = value;
}

uint64_t TimeStampCorrector_1_0::GetDepthOffset() {
  std::unique_lock<std::recursive_mutex> lock;
  // With either part in use the offset is 0, not the value computed last.
  if (!CameraIdle(lock)) return 0;
  if (m_host.Generation() == Generation_1_5) return m_depthOffset;
  // A motion range of 50 gives (4.1 + 1.8) x 100000, about 590000, before the coefficients are
  // applied.
  const uint64_t base =
      ToU64((static_cast<double>(m_motionRange) * kMotionSlope + kMotionBase) * kMotionScale);
  m_depthOffset =
      ToU64(static_cast<float>(base) * m_coeffDptA) + static_cast<uint64_t>(m_coeffDptB);
  return m_depthOffset;
}

uint64_t TimeStampCorrector_1_0::GetColorOffset() {
  std::unique_lock<std::recursive_mutex> lock;
  if (!CameraIdle(lock)) return 0;
  if (m_host.Generation() == Generation_1_5) return m_colorOffset;
  // Asked at each computation, because the exposure can change while the stream lives.
  QueryColorSettings();
  uint64_t frame = 0;
  uint64_t integration = 0;
  if (m_colorAutoExposure) {
    // A profile without a frame rate has no frame time.
    if (m_profile.fps > 0) frame = static_cast<uint64_t>(kFrameUnitsPerSecond / m_profile.fps);
    unsigned int time = 0;
    CompositeZANTOHal* hal = m_host.Hal();
    if (hal) (void)hal->GetCurrentColorIntegrationTime(time);
    // Stays 0 without a hardware layer. The 32-bit product holds times up to 42949.
    integration = static_cast<uint32_t>(time * kIntegrationUnits);
  } else {
    // The manual exposure is an exponent of two: -5 gives 0.03125 x 100000000 = 3125000, used as
    // both frame and integration time.
    const uint64_t exposure =
        ToU64(std::exp2(static_cast<double>(m_colorExposure)) * kFrameUnitsPerSecond);
    frame = exposure;
    integration = exposure;
  }
  m_colorOffset = ToU64(static_cast<float>(integration) * m_coeffClrA) +
                  ToU64(static_cast<float>(frame) * m_coeffClrB) +
                  static_cast<uint64_t>(m_coeffClrC);
  return m_colorOffset;
}

uint64_t TimeStampCorrector_1_0::CorrectDepthTimeStamp(uint64_t timeStamp) {
  // PlaceDepth has released m_lock before it returns, so m_lock and the camera mutex are never
  // held together here.
  return PlaceDepth(timeStamp) + GetDepthOffset();
}

uint64_t TimeStampCorrector_1_0::CorrectColorTimeStamp(uint64_t timeStamp) {
  // The wrap count sees the stamp without its offset, so a changing offset cannot be taken for a
  // wrap.
  const uint64_t corrected = CorrectColor(timeStamp);
  return corrected + GetColorOffset();
}

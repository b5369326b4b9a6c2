// Time-stamp correctors: put the depth and colour stamps of a synchronised stream on one shared
// wrap count of the camera's 32-bit clock and add the camera generation's offsets, so that the
// two parts' stamps can be compared. Stamps are in 100-ns units: the camera clock counts 10-ns
// ticks and the video layer passes the unwrapped clock divided by 10.
//
// One corrector per synchronised stream, made with it and deleted by it. CorrectDepthTimeStamp
// runs on the depth reader thread, CorrectColorTimeStamp on the colour reader thread; they share
// the wrap state under the corrector's lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "hwlib/base/zanto_records.h"

class CameraSettingsSource;
class DepthDelayReader;
class StreamHost;

class TimeStampCorrectorBase {
 public:
  // The wrap count every stream starts from: it adds 2^32 ticks (429.5 s) to every stamp.
  static constexpr int32_t kInitialWrapCount = 10;

  virtual ~TimeStampCorrectorBase() = default;
  // The depth placement: before any colour stamp the stamp comes back unchanged.
  virtual uint64_t CorrectDepthTimeStamp(uint64_t timeStamp);
  // Advances the wrap count when the colour clock came round.
  virtual uint64_t CorrectColorTimeStamp(uint64_t timeStamp);
  virtual uint64_t GetDepthOffset() = 0;

  int32_t wrapCount();

 protected:
  // The camera clock (to a multiple of 10 ticks) of a 100-ns stamp.
  static uint32_t TicksOf(uint64_t timeStamp) {
    return static_cast<uint32_t>(timeStamp) * uint32_t{10};
  }
  uint64_t PlaceDepth(uint64_t timeStamp);
  uint64_t CorrectColor(uint64_t timeStamp);

 private:
  std::mutex m_lock;  // guards the three members below
  uint32_t m_lastColorTicks = 0;
  bool m_colorSeen = false;
  int32_t m_wrapCount = kInitialWrapCount;
};

// Generation 1.5: the depth stamps are moved by the delay the camera reports before they are
// placed.
class TimeStampCorrector_1_5 : public TimeStampCorrectorBase {
 public:
  explicit TimeStampCorrector_1_5(DepthDelayReader* reader) : m_depthDelayReader(reader) {}
  uint64_t CorrectDepthTimeStamp(uint64_t timeStamp) override;
  // The delay (tenths of a millisecond) in 100-ns units; 0 without a reader.
  uint64_t GetDepthOffset() override;

 private:
  DepthDelayReader* m_depthDelayReader;  // the camera slot's; outlives the corrector
};

// Generation 1.0: offsets computed from the colour exposure, the frame rate and the
// motion-versus-range setting with the coefficients of config.xml. The offsets are refreshed only
// while no stream operation has a part of the camera in use (a busy camera gives 0 for that frame)
// and, on a generation-1.5 camera, stay 0.
class TimeStampCorrector_1_0 : public TimeStampCorrectorBase {
 public:
  // Reads the coefficients and the camera's settings once. The host and the settings source
  // outlive the corrector; the source may be null (no settings: automatic exposure, 0 values).
  TimeStampCorrector_1_0(int cameraIndex, const Zanto::TZANTOStreamProfile& profile,
                         StreamHost& host, CameraSettingsSource* settings);
  uint64_t CorrectDepthTimeStamp(uint64_t timeStamp) override;
  uint64_t CorrectColorTimeStamp(uint64_t timeStamp) override;
  uint64_t GetDepthOffset() override;
  uint64_t GetColorOffset();

  float coeffDptA() const { return m_coeffDptA; }
  int64_t coeffDptB() const { return m_coeffDptB; }
  float coeffClrA() const { return m_coeffClrA; }
  float coeffClrB() const { return m_coeffClrB; }
  int64_t coeffClrC() const { return m_coeffClrC; }

 private:
  // True (holding the camera mutex in `lock`) when the offsets may be refreshed now.
  bool CameraIdle(std::unique_lock<std::recursive_mutex>& lock);
  void QueryColorSettings();

  bool m_colorAutoExposure = true;
  float m_motionRange = 0;
  float m_colorExposure = 0;
  uint64_t m_colorOffset = 0;
  uint64_t m_depthOffset = 0;
  int m_cameraIndex;
  Zanto::TZANTOStreamProfile m_profile;
  float m_coeffDptA = 0;
  int64_t m_coeffDptB = 0;
  float m_coeffClrA = 0;
  float m_coeffClrB = 0;
  int64_t m_coeffClrC = 0;
  StreamHost& m_host;
  CameraSettingsSource* m_settings;
};

// Converts to an unsigned 64-bit integer, truncating toward zero; a value that has none (not
// finite, negative, too large) gives 0, so an offset that cannot be formed is left out.
uint64_t ToU64(double value);

// TimeStampCorrector: puts the colour and depth time stamps of a synchronised stream on one
// 64-bit timeline. It extends the camera's 32-bit clock (the stamps arrive in 100-ns units, the
// clock counts ten times as fast) with one wrap count that the colour stamps advance, places each
// depth stamp on the wrap of the colour stamp nearest to it, and adds per-part offsets that model
// the colour exposure and the depth processing delay, with the coefficients of the configuration
// file's RGBSyncCoeff section.
//
// Threads: UnwrapColor on the colour reader thread, PlaceDepth on the depth reader thread; the
// wrap state is guarded by the corrector's lock. The corrections take the camera mutex and give
// 0 instead of waiting while an open or close is running. One corrector per synchronised stream,
// owned by it; the host outlives it.
#pragma once

#include <cstdint>
#include <mutex>

#include "hwlib/legacy/base/zanto_records.h"

class SyncCameraHost;

// The five coefficients, as read from the configuration file (or their defaults).
struct SyncCoefficients {
  float depthA = 0.5f;   // CoeffDptA_float
  uint64_t depthB = 0;   // CoeffDptB_100NS
  float colorA = 0.05f;  // CoeffClrA_float
  float colorB = 0;      // CoeffClrB_float
  uint64_t colorC = 0;   // CoeffClrC_100NS
};

class TimeStampCorrector {
 public:
  static constexpr int32_t kInitialWrapCount = 10;
  // The corrections are recomputed on every call but one in this many.
  static constexpr int kRecomputePeriod = 60;

  // Reads motion-versus-range and the colour exposure through the host, and the coefficients.
  TimeStampCorrector(SyncCameraHost& host, int cameraIndex,
                     const Zanto::TZANTOStreamProfile& profile);

  // The colour stamp on the shared timeline, plus the colour correction.
  uint64_t UnwrapColor(uint64_t timeStamp);
  // The depth stamp on the shared timeline (unchanged before any colour stamp), plus the depth
  // correction.
  uint64_t PlaceDepth(uint64_t timeStamp);
  uint64_t ColorCorrection();
  uint64_t DepthCorrection();

  const SyncCoefficients& coefficients() const { return m_coefficients; }
  int32_t wrapCount();
  float motionVsRange() const { return m_motionVsRange; }

 private:
  // The wrap count placed in the clock's high bits: ((count x 2^32) + ticks) / 10.
  static uint64_t Compose(int32_t wrapCount, uint32_t ticks);
  // True, holding the camera mutex in `lock`, when no part is in use.
  bool CameraIdle(std::unique_lock<std::recursive_mutex>& lock);
  void ReadColorSettings();

  SyncCameraHost& m_host;
  int m_cameraIndex;
  Zanto::TZANTOStreamProfile m_profile;
  SyncCoefficients m_coefficients;
  bool m_colorAutoExposure = true;
  float m_motionVsRange = 0;
  float m_colorExposure = 0;
  // Colour thread only (the colour correction), depth thread only (the depth correction).
  uint64_t m_colorCorrection = 0;
  uint64_t m_depthCorrection = 0;
  int m_colorCounter = 0;
  int m_depthCounter = 0;

  std::mutex m_wrapLock;  // guards the three members below
  uint32_t m_lastColorTicks = 0;
  bool m_colorSeen = false;
  int32_t m_wrapCount = kInitialWrapCount;
};

// An unsigned 64-bit value truncated toward zero; 0 for a value that has none (not finite,
// negative, too large), so a correction that cannot be formed is left out.
uint64_t TruncateToU64(double value);

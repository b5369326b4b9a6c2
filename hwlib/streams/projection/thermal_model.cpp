/*
 * Models how temperature shifts the depth camera's calibration and packs parameters into the
 * coefficient block the camera takes. DeriveTerms computes slopes, offsets and an update threshold
 * from the loaded calibration; Correct applies them to a reading and decides whether the change is
 * large enough to act on. Corrections start from the loaded values, not from the previous
 * correction, so they don't compound. The caller must keep lastAppliedDelta between calls, since
 * the threshold is measured from it.
 */
#include "hwlib/streams/projection/thermal_model.h"

#include "hwlib/streams/projection/thermal_traits.h"

#include <algorithm>
#include <cmath>

using namespace Zanto;

namespace thermal {

ThermalTerms DeriveTerms(const IRThermalLoopParams& p, const TCalibrationParameters& loaded) {
  ThermalTerms t;
  const float F = loaded.p[kFx];
  const float X = loaded.p[kPx];
  t.focalSlope = p.fxSlopeGain * F + p.fxSlopeOffset;
  t.principalPointSlope = p.pxSlopeGainPx * X + p.pxSlopeGainFx * F + p.pxSlopeOffset;
  t.focalOffset = p.fxOffset;
  t.principalPointOffset = p.pxOffset;
  // Dividing by 360 rather than 180 gives the tangent of half the tolerance angle.
  const double tangent = std::tan(static_cast<double>(p.angleToleranceDeg) * 3.14159265 / 360);
  const double f = F;
  // The numerator over the bracketed sum is the drop in f that turns atan(f) by that half angle;
  // the slope converts it to temperature-term units. With f = 1, tangent 0.001 and slope 0.0001, g
  // is about 19.98.
  const float g = static_cast<float>(
      std::fabs((f * f + 1) * tangent / ((f * tangent + 1) * static_cast<double>(t.focalSlope))));
  // A maxThreshold of zero or less means no cap.
  t.updateThreshold = p.maxThreshold > 0 ? std::min(p.maxThreshold, g) : g;
  return t;
}

int CalibrationVersionNumber(uint8_t major, uint8_t minor) {
  int v = major * 10;
  // Version 1.4 gives 14 and 1.10 gives 20, but 1.11 gives 111 and 1.101 gives 1101.
  if (minor > 10) v *= 10;
  if (minor > 100) v *= 10;
  return v + minor;
}

bool ThermalCompensationApplies(const CalibrationDataWithVersion& record) {
  // The major number is the low byte: 0x0401 is version 1.4, which gives 14 and just qualifies.
  const uint8_t major = static_cast<uint8_t>(record.version & 0xFF);
  const uint8_t minor = static_cast<uint8_t>(record.version >> 8);
  return record.formWord == kThermalTableId &&
         CalibrationVersionNumber(major, minor) >= kFirstThermalVersion;
}

Correction Correct(const IRThermalLoopParams& params, const ThermalTerms& terms,
                   const TemperatureData& reference, const TemperatureData& now,
                   const TCalibrationParameters& loaded, float& lastAppliedDelta,
                   TCalibrationParameters& current) {
  Correction c;
  if (params.enabled == 0.0f) {
    c.waitMs = kDisabledWaitMs;
    return c;
  }
  c.waitMs = static_cast<int>(params.periodMs);
  const double y = static_cast<double>(params.memsWeight) *
                       (static_cast<double>(now.memsTemperature) - reference.memsTemperature) +
                   static_cast<double>(params.irWeight) *
                       (static_cast<double>(now.irTemperature) - reference.irTemperature);
  c.delta = y;
  // Measured from the last applied term, not the last reading, so slow drift adds up until it
  // crosses the threshold. The early return still carries delta and waitMs.
  if (std::fabs(y - static_cast<double>(lastAppliedDelta)) < terms.updateThreshold) return c;
  double z = y;
  // Only small positive terms are raised; zero and negative ones pass unchanged.
  if (y > 0 && y < params.minPositiveDelta) z = params.minPositiveDelta;
  const double fx = loaded.p[kFx], fy = loaded.p[kFy], px = loaded.p[kPx];
  const float newFx = static_cast<float>(terms.focalSlope * z + fx + terms.focalOffset);
  // Scaling fy by the same ratio keeps the loaded aspect: fx going from 1.5 to 1.53 takes fy from
  // 2.0 to 2.04. The loaded fx must not be zero.
  const float ratio = static_cast<float>(newFx / fx);
  const float newFy = static_cast<float>(ratio * fy);
  const float newPx =
      static_cast<float>(terms.principalPointSlope * z + px + terms.principalPointOffset);
  current.p[kFx] = newFx;
  current.p[kFy] = newFy;
  current.p[kPx] = newPx;
  // Stores y, not the raised z. With y = 0.5, a minimum of 2 and a threshold of 1, storing 2 would
  // make the same reading trigger an update again.
  lastAppliedDelta = static_cast<float>(y);
  c.updateNeeded = true;
  return c;
}

// The disabled wait of 999999 comes out as 30000, and 0 as 5000.
int ClampWait(int waitMs) { return std::clamp(waitMs, kMinWaitMs, kMaxWaitMs); }

// P must hold at least 75 floats, as index 74 is read. P[0], P[1], P[5], P[32], P[36] and the sums
// M and Y are divisors, so none may be zero.
void ComputeAsicCoefficients(const float* P, bool rangeZ, int width, int height,
                             AsicCoefficiants& out) {
  const bool wide360 = width == 640 && height == 360;
  if (wide360) height = 480;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float d = 65536.0f / P[0];
  const float l = 2.0f / (h * P[5]);
  // Reduces to h * P[5] / (5 * w * P[1]): 0.15 for 640x480 with equal focal lengths.
  const float t = 2.0f / (w * 5.0f * P[1]) / l;
  const float l2 = static_cast<float>(std::pow(static_cast<double>(l), 2));
  const float l4 = static_cast<float>(std::pow(static_cast<double>(l), 4));
  const float l6 = static_cast<float>(std::pow(static_cast<double>(l), 6));
  // For a positive l this is 1 / l, so 480 when h is 480 and P[5] is 2. It scales the terms that
  // carry d.
  const float s = rangeZ ? std::sqrt(1.0f / l2) : 1.0f;

  const float M = P[20] + P[28];
  const float J = P[32];
  const float K = P[31];
  const float L36 = P[36];
  const float E = (P[34] + 1.0f) / J;
  const float L = -((P[37] + 1.0f) / L36);
  const float V = P[28] * 2.0f / M * 0.5f;
  const float Wc = P[29] * 2.0f / M * 0.5f;
  const float X = P[30] * 2.0f / M * 0.5f / l;
  const float N = K * 2.0f / M * d * 0.5f * s;
  const float O =
      static_cast<float>(static_cast<double>((P[23] + K) / M * d) / static_cast<double>(J)) * s;
  const float Q = rangeZ ? 0.0f : (P[27] + K) / M * d / L36;
  const float Y = P[63] + P[71];
  constexpr float k3ff0 = 16368.0f;

  float* c = out.values;
  c[0] = 1.0f;
  c[1] = 3.0f;
  c[2] = t;
  c[3] = 1.0f;
  c[4] = -((P[3] + 1.0f) / P[1]) / l + 2.5f * t;
  c[5] = -((P[6] + 1.0f) / P[5]) / l + 0.5f;
  // The 640x360 case was computed with height 480, so this term is scaled by 360 / 480.
  if (wide360) c[5] *= 0.75f;
  c[6] = 1.0f;
  c[7] = P[15] * l2;
  c[8] = P[16] * l4;
  c[9] = P[17] * l;
  c[10] = P[18] * l;
  c[11] = static_cast<float>(static_cast<double>(P[19]) * static_cast<double>(l6));
  c[12] = 1.0f / l2;
  c[13] = P[31] * d * s;
  c[14] = d * -k3ff0 * (P[27] + P[31]) * s;
  c[15] = -P[28];
  c[16] = -P[29];
  c[17] = -(P[30] / l);
  c[18] = (P[24] + P[28]) * k3ff0;
  c[19] = (P[25] + P[29]) * k3ff0;
  c[20] = (P[26] + P[30]) * k3ff0 / l;
  c[21] = (P[64] + P[72]) / Y;
  c[22] = (P[65] + P[73]) / Y / l;
  c[23] = (P[67] + P[71]) / Y;
  c[24] = (P[68] + P[72]) / Y;
  c[25] = (P[69] + P[73]) / Y / l;
  c[26] = P[71] * 2.0f / Y / 4095.0f;
  c[27] = P[72] * 2.0f / Y / 4095.0f;
  c[28] = P[73] * 2.0f / Y / 4095.0f / l;
  c[29] = (P[66] + P[74]) / Y * d * s;
  c[30] = (P[70] + P[74]) / Y * d * s;
  c[31] = P[74] * 2.0f / Y * d / 4095.0f * s;
  c[32] = 1.0f;
  c[33] = Wc * -E + (P[21] + P[29]) / M / J;
  c[34] = X * -E + (P[22] + P[30]) / M / l / J;
  c[35] = V * L;
  c[36] = Wc * L;
  c[37] = X * L;
  c[38] = V;
  c[39] = Wc;
  c[40] = X;
  c[41] = N * -E + O;
  c[42] = N * L + Q;
  c[43] = N;
  c[44] = V * -E + 1.0f / J;
  c[45] = E;
  c[46] = L;
  c[47] = 6.1094819e-05f / P[36];
  c[48] = 0.0f;
  for (int i = 0; i < 4; ++i) c[49 + i] = P[53 + i];
  c[53] = P[57];
  c[54] = P[36] * k3ff0;
  c[55] = P[58] * k3ff0 * P[36] + (P[37] + 1.0f) * k3ff0;
  for (int i = 0; i < 4; ++i) c[56 + i] = P[59 + i] * k3ff0 * P[36];
  c[60] = 32.0f;
  // The tail is written too, so no earlier content of the block survives.
  c[61] = c[62] = c[63] = 0.0f;
}

}  // namespace thermal

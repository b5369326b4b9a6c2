// The parameters of the linear temperature model of generation-1.0 cameras, as the internal API
// passes them (92 bytes, by value), with their built-in defaults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zanto {

struct IRThermalLoopParams {
  float enabled = 1.0f;  // corrects only while not 0
  float periodMs = 10000.0f;
  int32_t param2 = 0;
  int32_t param3 = 0;
  float minPositiveDelta = 3.0f;
  float maxThreshold = 2.0f;
  float angleToleranceDeg = 0.025f;
  float fxSlopeGain = -0.0036969881f;
  float fxSlopeOffset = 0.0058092391f;
  int32_t param9 = 0;
  float fxOffset = 0.0f;
  float pxSlopeGainPx = -0.00021091801f;
  float pxSlopeGainFx = 3.4253953e-05f;
  float pxSlopeOffset = 0.0f;
  float pxOffset = 0.0f;
  float memsWeight = 1.0f;
  float irWeight = 0.0f;
  int32_t param17 = 0;
  int32_t param18 = 0;
  int32_t param19 = 0;
  int32_t param20 = 0;
  int32_t param21 = 0;
  int32_t param22 = 0;
};
static_assert(sizeof(IRThermalLoopParams) == 92);
static_assert(offsetof(IRThermalLoopParams, minPositiveDelta) == 16);
static_assert(offsetof(IRThermalLoopParams, fxOffset) == 40);
static_assert(offsetof(IRThermalLoopParams, memsWeight) == 60);
static_assert(offsetof(IRThermalLoopParams, param22) == 88);

}  // namespace Zanto

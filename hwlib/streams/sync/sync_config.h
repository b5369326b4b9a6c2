// What the synchronised streams read from config.xml (the file in the current directory, else the
// copy the library carries): the pairing delta of generation 1.5 and the colour-sync coefficients
// of generation 1.0. Read once per stream, when it is made; any thread.
#pragma once

#include <cstdint>

namespace zanto_sync {

// The delta (milliseconds) within which generation 1.5 pairs two frames when the key is missing
// or not a number.
inline constexpr uint32_t kDefaultSyncDeltaMs = 2;

// Sync15Algorithm/Delta, or kDefaultSyncDeltaMs.
uint32_t ReadSyncDeltaMs();

// RGBSyncCoeff: each coefficient stays 0 when its key is missing or does not parse.
struct SyncCoefficients {
  float depthA = 0;    // CoeffDptA_float
  int64_t depthB = 0;  // CoeffDptB_100NS
  float colorA = 0;    // CoeffClrA_float
  float colorB = 0;    // CoeffClrB_float
  int64_t colorC = 0;  // CoeffClrC_100NS
};
SyncCoefficients ReadSyncCoefficients();

}  // namespace zanto_sync

// Kinds both generations' hardware layers tell cameras apart by: the camera parts (0 colour,
// 1 depth, 2 both, 3 none) and the camera generation.
#pragma once

#include <cstdint>

enum TCamType : int32_t {
  CamType_Color = 0,
  CamType_Depth = 1,
  CamType_Both = 2,
  CamType_NoneOrError = 3,
};

namespace Zanto {

// Decided once per camera from the firmware major version (3 and above: generation 1.5).
enum TZANTOGeneration : int32_t {
  Generation_1_0 = 0,
  Generation_1_5 = 1,
};

}  // namespace Zanto

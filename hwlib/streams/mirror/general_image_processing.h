// GeneralImageProcessing: the exported service that writes the left-right mirrored form of one
// image of a delivered frame into a buffer the caller supplies, for a selfie-style view. The
// frame itself is not changed.
//
// A singleton without state: any thread, any number at once.
#pragma once

#include "hwlib/base/generation_status.h"
#include "hwlib/base/zanto_export.h"

namespace Zanto {
class TZANTOStreamWrapper;
}

class ZANTO_EXPORT GeneralImageProcessing {
 public:
  // Made on the first call (which also chooses the primitives' processor level).
  static GeneralImageProcessing* GetInstance();

  // Each reads one image of the wrapper (sizes from its profile) and writes the mirrored image
  // into `output` of `outputSize` bytes.
  Zanto::TZANTO_STATUS MirrorDepth(Zanto::TZANTOStreamWrapper* wrapper, void* output,
                                   int outputSize);
  Zanto::TZANTO_STATUS MirrorIR(Zanto::TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  Zanto::TZANTO_STATUS MirrorUVMap(Zanto::TZANTOStreamWrapper* wrapper, void* output,
                                   int outputSize);
  Zanto::TZANTO_STATUS MirrorYUY2(Zanto::TZANTOStreamWrapper* wrapper, void* output,
                                  int outputSize);
  Zanto::TZANTO_STATUS MirrorVertices(Zanto::TZANTOStreamWrapper* wrapper, void* output,
                                      int outputSize);

 private:
  GeneralImageProcessing();
};

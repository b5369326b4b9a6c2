// What the projection's thermal loop needs of the camera slot it belongs to, handed to the
// projection by the slot that makes it: the slot as an API user (so its teardown waits for the
// loop's work), whether depth streams, the hardware layer and the running depth profile. The slot
// (or an adapter it owns) implements it and outlives the projection's loop.
#pragma once

#include "hwlib/base/generation_records.h"
#include "hwlib/base/generation_status.h"

class CompositeZANTOHal;

class ThermalLoopHost {
 public:
  virtual ~ThermalLoopHost() = default;
  // False when the slot is gone or no longer takes users; each true pairs with a release.
  virtual bool AcquireSlot() = 0;
  virtual void ReleaseSlot() = 0;
  // False only when the slot has a stream handler whose state (read under the camera mutex) is not
  // one of the depth-streaming states.
  virtual bool DepthMayStream() = 0;
  virtual CompositeZANTOHal* Hal() = 0;
  virtual Zanto::TZANTO_STATUS GetDepthStreamProfile(Zanto::TZANTOStreamProfile& profile) = 0;
};

// What the older stream state machine needs of the camera slot it works for, handed to it when it
// is made: the camera's recursive mutex with the per-part in-use protocol, the slot's hardware
// layer, the connected flags of its device record and the projection object's hooks. The slot
// (or an adapter it owns) implements it; the handler never reaches the device manager itself.
//
// Parts: 0 colour, 1 depth, 2 both; any other value names no part (the in-use operations do
// nothing for it). The host outlives the state machine.
#pragma once

#include <mutex>

#include "hwlib/legacy/base/zanto_types.h"

class ZANTOHal;

class HandlerHost {
 public:
  virtual ~HandlerHost() = default;

  // Guards every state read and write of the state machine.
  virtual std::recursive_mutex& CameraMutex() = 0;
  // Locks the camera mutex and waits (without it) while the part is in use; returns holding it.
  virtual void WaitUntilNotInUse(int part) = 0;
  virtual void MarkInUse(int part) = 0;
  // Clears the part's in-use flags and sets their closed events.
  virtual void MarkNotInUse(int part) = 0;
  virtual bool IsInUse(int part) = 0;

  // The slot's composite hardware layer; null while the slot has none.
  virtual ZANTOHal* Hal() = 0;
  // The device record's connected flag of the colour (0) or depth (1) interface; false without
  // a record.
  virtual bool PartConnected(int part) = 0;

  // Projection object of the slot: the thermal loop (started when depth is opened), the
  // depth-started event that wakes it, and the image sizes of the registered streams.
  virtual void StartThermalLoop() = 0;
  virtual void SignalDepthStarted() = 0;
  virtual void SetColorImageSize(int width, int height) = 0;
  virtual void SetDepthImageSize(int width, int height) = 0;
};

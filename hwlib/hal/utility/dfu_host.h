// What the firmware update asks of the device manager: its event callbacks (the update follows
// the camera's return through them and raises FirmwareUpdateRecommended), camera 0's composite
// HAL and the range check of the OEM properties. The device manager implements it and attaches
// itself to the process's DFU object (DFU::AttachHost); it outlives the attachment.
#pragma once

#include "hwlib/base/generation_types.h"

class CompositeZANTOHal;

class DfuHost {
 public:
  using EventCallback = void (*)(Zanto::TZANTOEventDetails*);

  virtual Zanto::TZANTO_STATUS RegisterDfuEventCallback(EventCallback callback) = 0;
  virtual Zanto::TZANTO_STATUS UnRegisterEventCallback(EventCallback callback, void* context) = 0;
  virtual void OnEventCallback(Zanto::TZANTOEventType type, const char16_t* devicePath) = 0;
  // Camera 0's composite HAL, or null without camera 0.
  virtual CompositeZANTOHal* CameraZeroHal() = 0;
  // Range, step, default and auto capability of an OEM property (the stream handler's
  // QueryPropertyInfo of camera 0).
  virtual Zanto::TZANTO_STATUS QueryOemPropertyInfo(Zanto::Property property,
                                                    Zanto::RangeF32& range, float& step,
                                                    float& defaultValue, bool& autoCapable) = 0;

 protected:
  ~DfuHost() = default;
};

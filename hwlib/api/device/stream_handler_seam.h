// What the exported API and the device manager ask of a camera slot's stream handler: opening and
// closing the camera's parts, stream registration and frames. The stream state machine of the
// stream layer answers them once a slot owns one; until then a slot holds UnwiredStreamHandler,
// which refuses every request with zantoNotImplemented, never with success.
#pragma once

#include "hwlib/api/base/stream_callbacks.h"
#include "hwlib/api/base/zanto_records.h"
#include "hwlib/api/base/zanto_status.h"

class StreamHandlerSeam {
 public:
  virtual ~StreamHandlerSeam() = default;
  virtual Zanto::TZANTO_STATUS InitCamera(Zanto::TStreamType type) = 0;
  virtual Zanto::TZANTO_STATUS CloseCamera(Zanto::TStreamType type, bool startPowerTimer) = 0;
  virtual Zanto::TZANTO_STATUS RegisterStream(Zanto::ImageCallback imageCallback,
                                              Zanto::MemoryInitCallback memoryInitCallback,
                                              Zanto::GetBufferCallback getBufferCallback,
                                              Zanto::FreeBufferCallback freeBufferCallback,
                                              Zanto::TZANTOStreamProfile profile, int& handle) = 0;
  virtual Zanto::TZANTO_STATUS UnRegisterStream(int handle) = 0;
  virtual Zanto::TZANTO_STATUS GetFrame(int handle, bool enableTimeStamps) = 0;
  virtual Zanto::TZANTO_STATUS ReleaseFrame(Zanto::TZANTOStreamWrapper* wrapper) = 0;
};

class UnwiredStreamHandler final : public StreamHandlerSeam {
 public:
  Zanto::TZANTO_STATUS InitCamera(Zanto::TStreamType) override { return Unwired(); }
  Zanto::TZANTO_STATUS CloseCamera(Zanto::TStreamType, bool) override { return Unwired(); }
  Zanto::TZANTO_STATUS RegisterStream(Zanto::ImageCallback, Zanto::MemoryInitCallback,
                                      Zanto::GetBufferCallback, Zanto::FreeBufferCallback,
                                      Zanto::TZANTOStreamProfile, int&) override {
    return Unwired();
  }
  Zanto::TZANTO_STATUS UnRegisterStream(int) override { return Unwired(); }
  Zanto::TZANTO_STATUS GetFrame(int, bool) override { return Unwired(); }
  Zanto::TZANTO_STATUS ReleaseFrame(Zanto::TZANTOStreamWrapper*) override { return Unwired(); }

 private:
  static Zanto::TZANTO_STATUS Unwired() { return Zanto::zantoNotImplemented; }
};

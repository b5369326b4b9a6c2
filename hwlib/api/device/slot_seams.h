// SlotSeams: the camera slot as its hardware layers see it. It implements the interfaces the
// layers ask their owner through (CameraContext, VideoContext, DepthFormatSource) by forwarding to
// its slot and the slot's device manager; the manager hands it to every layer it makes for the
// slot (Manager::CreateHal). Part of the slot and destroyed after the slot's hardware layer.
//
// The stream state machine, the projection and the depth-delay reader are not part of the library
// yet; until they are, the depth format, the projection and the depth sync delay answer as
// documented below, never with success.
#pragma once

#include "hwlib/api/base/camera_context.h"
#include "hwlib/hal/command/depth_format_source.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/video/video_context.h"

class CameraObject;
class Manager;

class SlotSeams final : public CameraContext, public VideoContext, public DepthFormatSource {
 public:
  explicit SlotSeams(CameraObject& slot) : m_slot(slot) {}
  SlotSeams(const SlotSeams&) = delete;
  SlotSeams& operator=(const SlotSeams&) = delete;

  // The manager whose event callbacks the slot's layers raise; set when the manager places the
  // slot or makes its layers.
  void SetManager(Manager* manager) { m_manager = manager; }
  HalSeams ForLayers() { return HalSeams{this, this, this}; }

  // CameraContext
  int CameraIndex() const override;
  bool GetDeviceDetails(Zanto::TZANTODeviceDetails& out) override;
  int CameraGeneration() override;
  std::recursive_mutex& GetCameraMutex() override;
  void MarkInUse(int part) override;
  void WaitUntilNotInUse(int part) override;
  Zanto::TZANTO_STATUS GetFWErrorType(float errorNumber, FWErrorType& type) override;
  Zanto::TZANTO_STATUS GetFWData(Zanto::FWRevisionInfo& fw, Zanto::HWRevisionInfo& hw) override;
  void NotifyAllCallbacks(Zanto::TZANTOEventDetails* details) override;

  // VideoContext
  StreamSink* GetStreamSink() override;
  // No projection object is set up yet: zantoNotSupported.
  Zanto::TZANTO_STATUS QueryProjectionProperty(Zanto::Property property, float& value) override;
  // No depth-delay reader yet: zantoFailure.
  Zanto::TZANTO_STATUS UpdateDepthDelay(int* delay) override;

  // DepthFormatSource: no stream state machine yet, so no depth profile is current: zantoFailure.
  Zanto::TZANTO_STATUS GetCurrentDepthFormat(int32_t& depthFormat) override;

 private:
  CameraObject& m_slot;
  Manager* m_manager = nullptr;  // borrowed
};

// SlotSeams: the camera slot as its hardware layers and its stream layer see it. It implements the
// interfaces they ask their owner through (CameraContext, VideoContext, DepthFormatSource,
// StreamHost) by forwarding to its slot and the slot's device manager; the manager hands it to
// every layer it makes for the slot (Manager::CreateHal), the slot to its stream handler. Part of
// the slot and destroyed after the slot's hardware layer and stream handler. It is also the host
// of the slot's projection's thermal loop (ThermalLoopHost).
#pragma once

#include "hwlib/base/camera_context.h"
#include "hwlib/hal/command/depth_format_source.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/video/video_context.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/projection/thermal_host.h"
#include "hwlib/streams/sync/camera_settings_source.h"

class CameraObject;
class Manager;

class SlotSeams final : public CameraContext,
                        public VideoContext,
                        public DepthFormatSource,
                        public StreamHost,
                        public ThermalLoopHost,
                        public CameraSettingsSource {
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
  // The depth focal lengths (225, 226) from the slot's projection once its calibration is
  // available; zantoNotSupported for every other property, without a projection or before that.
  Zanto::TZANTO_STATUS QueryProjectionProperty(Zanto::Property property, float& value) override;
  // The slot's depth-delay reader: an update request (two further reads owed) and the delay.
  Zanto::TZANTO_STATUS UpdateDepthDelay(int* delay) override;

  // DepthFormatSource: the depth format of the stream handler's current depth profile;
  // zantoFailure while none is registered.
  Zanto::TZANTO_STATUS GetCurrentDepthFormat(int32_t& depthFormat) override;

  // StreamHost (MarkInUse and WaitUntilNotInUse as above)
  std::recursive_mutex& CameraMutex() override { return GetCameraMutex(); }
  void MarkNotInUse(int part) override;
  bool IsInUse(int part) override;
  CompositeZANTOHal* Hal() override;  // (ThermalLoopHost's too)
  Zanto::TZANTOGeneration Generation() override;
  bool PartConnected(TCamType part) override;
  // No thermal loop yet: false (a generation-1.0 camera's calibration stays unavailable); the
  // depth-started event reaches nothing.
  // The projection's thermal loop (generation 1.0) and its depth-started event.
  bool StartThermalLoop() override;
  void SignalDepthStarted() override;
  // The slot's projection: the calibration load and its flag, the image sizes of the streams.
  bool LoadCalibrationFromCamera() override;
  void SetCalibrationAvailable() override;
  void SetColorImageSize(int width, int height) override;
  void SetDepthImageSize(int width, int height) override;
  Projection* GetProjection() override;

  // ThermalLoopHost: the slot as an API user of its manager, the stream handler's state and depth
  // profile.
  bool AcquireSlot() override;
  void ReleaseSlot() override;
  bool DepthMayStream() override;
  Zanto::TZANTO_STATUS GetDepthStreamProfile(Zanto::TZANTOStreamProfile& profile) override;
  // From the slot's stream handler; false and 0 without one.
  bool IrLem() override;
  int DynamicFps() override;
  // The synchronised stream from the slot's factory, that of the camera's generation (the slot's
  // depth-delay reader for 1.5, the slot's settings for the 1.0 corrector); zantoFailure for a
  // slot without one (no camera attached), zantoOutOfMemory when it could not be made.
  Zanto::TZANTO_STATUS CreateSyncStream(const StreamSetup& setup,
                                        std::unique_ptr<Stream>& stream) override;

  // CameraSettingsSource: the property operations of the slot's stream handler;
  // zantoNotInitialized without one.
  Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value) override;
  Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto,
                                         float& value) override;

 private:
  CameraObject& m_slot;
  Manager* m_manager = nullptr;  // borrowed
};

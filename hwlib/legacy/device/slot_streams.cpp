#include "hwlib/legacy/device/slot_streams.h"

#include <mutex>

#include "hwlib/legacy/device/camera_streams.h"
#include "hwlib/legacy/processors/processor_factory.h"
#include "hwlib/legacy/processors/processor_host.h"
#include "hwlib/legacy/sync/sync_camera.h"
#include "hwlib/legacy/sync/sync_stream.h"
#include "hwlib/streams/projection/projection.h"
#include "hwlib/streams/projection/thermal_host.h"
#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/stream_maker.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"
#include "hwlib/legacy/video/stream_sink.h"

namespace {

// One slot's stream layer: its projection, the processor factory and pair maker of its streams,
// and its state machine, all working through the slot it was made for (which outlives it). It is
// the host of each: the state machine's, the processors', the synchronised stream's and the
// projection's thermal loop's.
class SlotStreams final : public CameraStreams,
                          public HandlerHost,
                          public ThermalLoopHost,
                          public StreamSink,
                          public ProcessorHost,
                          public SyncCameraHost {
 public:
  explicit SlotStreams(CameraSlot& slot)
      : m_slot(slot),
        m_ownProjection(
            slot.SlotIndex() == 0 ? nullptr : std::make_unique<Projection>(slot.SlotIndex(), true)),
        m_projection(m_ownProjection ? m_ownProjection.get() : Projection::GetInstance()),
        m_processors(*this),
        m_maker(&m_processors,
                [this](const StreamSetup& setup, std::unique_ptr<Stream>& out) {
                  auto pair = std::make_unique<SyncStream>(setup, *this);
                  if (pair->allocationStatus() != zantoSuccess) return pair->allocationStatus();
                  out = std::move(pair);
                  return zantoSuccess;
                }),
        m_fsm(slot.SlotIndex(), *this, m_maker) {
    m_projection->SetHalSource([this] { return m_slot.Hal(); });
    m_projection->SetThermalHost(this);
  }
  // The thermal loop asks the state machine, which goes first: the loop ends before anything.
  // Slot 0's projection stays with the library, so it forgets this layer and its slot.
  ~SlotStreams() override {
    m_projection->StopThermalLoop();
    m_projection->SetThermalHost(nullptr);
    m_projection->SetHalSource(nullptr);
  }

  StreamsHandlerFSM& fsm() { return m_fsm; }

  // --- HandlerHost
  std::recursive_mutex& CameraMutex() override { return m_slot.CameraMutex(); }
  void WaitUntilNotInUse(int part) override { m_slot.WaitUntilNotInUse(part); }
  void MarkInUse(int part) override { m_slot.MarkInUse(part); }
  void MarkNotInUse(int part) override { m_slot.MarkNotInUse(part); }
  bool IsInUse(int part) override { return m_slot.IsInUse(part); }
  // (ThermalLoopHost's too)
  CompositeZANTOHal* Hal() override { return m_slot.Hal(); }
  bool PartConnected(int part) override {
    TZANTODeviceDetails details;
    if (!m_slot.GetDeviceDetails(details)) return false;
    return part == 0 ? details.ColorConnected : part == 1 ? details.DepthConnected : false;
  }
  void StartThermalLoop() override {
    if (m_projection->StartThermalLoop()) m_projection->SetCalibrationAvailable();
  }
  void SignalDepthStarted() override { m_projection->SignalDepthStarted(); }
  void SetColorImageSize(int width, int height) override {
    m_projection->SetColorImageSize(width, height);
  }
  void SetDepthImageSize(int width, int height) override {
    m_projection->SetDepthImageSize(width, height);
  }

  // --- ThermalLoopHost (the loop's thread): the slot as a user, the depth-streaming states
  bool AcquireSlot() override { return m_slot.AcquireUser(); }
  void ReleaseSlot() override { m_slot.ReleaseUser(); }
  bool DepthMayStream() override {
    const unsigned state = m_fsm.GetState();
    return state == StreamsHandlerFSM::kDepthStreaming ||
           state == StreamsHandlerFSM::kDepthStreamingColorSet ||
           state == StreamsHandlerFSM::kBothStreaming;
  }
  TZANTO_STATUS GetDepthStreamProfile(TZANTOStreamProfile& profile) override {
    return m_fsm.GetDepthStreamProfile(profile);
  }
  TZANTO_STATUS GetColorStreamProfile(TZANTOStreamProfile& profile) override {
    return m_fsm.GetColorStreamProfile(profile);
  }

  // --- CameraStreams
  TZANTO_STATUS InitCamera(TStreamType type) override { return m_fsm.InitCamera(type); }
  TZANTO_STATUS CloseCamera(TStreamType type, bool immediate) override {
    return m_fsm.CloseCamera(type, immediate);
  }
  void FinishClose(int part) override {
    if (part == 0) m_fsm.OnColorStreamClosed();
    if (part == 1) m_fsm.OnDepthStreamClosed();
  }
  TZANTO_STATUS SetRestrictedAbilities(bool open) override {
    if (!open) return zantoNotSupported;  // once open they stay open
    m_fsm.OpenRestrictedAbilities();
    return zantoSuccess;
  }
  TZANTO_STATUS RegisterStream(ImageCallback image, MemoryInitCallback memoryInit,
                               GetBufferCallback getBuffer, FreeBufferCallback freeBuffer,
                               const TZANTOStreamProfile& profile, int& handle) override {
    return m_fsm.RegisterStream(image, memoryInit, getBuffer, freeBuffer, profile, handle);
  }
  TZANTO_STATUS UnRegisterStream(int handle) override { return m_fsm.UnRegisterStream(handle); }
  TZANTO_STATUS GetFrame(int handle) override { return m_fsm.GetFrame(handle); }
  TZANTO_STATUS ReleaseFrame(TZANTOStreamWrapper* wrapper) override {
    return m_fsm.ReleaseFrame(wrapper);
  }
  int GetNumberOfCameraProfiles() override { return m_fsm.GetNumberOfCameraProfiles(); }
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* profiles) override {
    return m_fsm.GetListOfCameraProfiles(profiles);
  }
  TZANTO_STATUS SetDynamicFps(int fps) override { return m_fsm.SetDynamicFps(fps); }
  DynamicFpsData GetCurrDynamicFpsData() override { return m_fsm.GetCurrDynamicFpsData(); }
  TZANTO_STATUS QueryProperty(Property property, float& value) override {
    return m_fsm.QueryProperty(property, value);
  }
  TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value) override {
    return m_fsm.QueryPropertyAuto(property, isAuto, value);
  }
  TZANTO_STATUS SetProperty(Property property, float value) override {
    return m_fsm.SetProperty(property, value);
  }
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable) override {
    return m_fsm.QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  }
  TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value) override {
    return m_fsm.SetPropertyAuto(property, isAuto, value);
  }
  TZANTO_STATUS ReadAllProperties(AllProperties& all) override {
    return m_fsm.ReadAllProperties(all);
  }
  TZANTO_STATUS WriteAllProperties(const AllProperties& all) override {
    return m_fsm.WriteAllProperties(all);
  }
  Projection* GetProjection() override { return m_projection; }
  bool ProjectionHasCalibration() override { return m_projection->IsCalibrationAvailable(); }
  TZANTO_STATUS QueryProjectionProperty(Property property, float& value) override {
    return m_projection->QueryProperty(property, value);
  }
  StreamSink* GetStreamSink() override { return this; }

  // --- ProcessorHost (the reader threads)
  bool IrLem() override { return m_fsm.IrLem(); }
  int DynamicFps() override { return m_fsm.DynamicFps(); }

  // --- SyncCameraHost (the reader threads): the corrections read through the property rows
  TZANTO_STATUS GetCurrentColorIntegrationTime(int& time) override {
    ZANTOHal* hal = m_slot.Hal();
    return hal ? hal->GetCurrentColorIntegrationTime(time) : zantoNotInitialized;
  }

  // --- StreamSink (the media layer's reader threads)
  void OnColorSample(const VideoSample& s) override { m_fsm.OnColorSample(s); }
  void OnDepthSample(const VideoSample& s) override { m_fsm.OnDepthSample(s); }
  bool IsColorStreaming() override { return m_fsm.IsColorStreaming(); }
  bool IsDepthStreaming() override { return m_fsm.IsDepthStreaming(); }
  TZANTO_STATUS IsColorProfileAvailableToUser(TColorFormat format) override {
    return m_fsm.IsColorProfileAvailableToUser(format);
  }
  TZANTO_STATUS IsDepthProfileAvailableToUser(TDepthFormat format) override {
    return m_fsm.IsDepthProfileAvailableToUser(format);
  }
  // The streams of this library number their frames from the time stamps; a drop shows there.
  void CountDroppedFrame(TCamType) override {}

 private:
  CameraSlot& m_slot;
  // Declared before the state machine: its streams' processors use it until they go. Slot 0
  // works with the library's slot-0 projection (Projection::GetInstance), every other slot with
  // one of its own.
  std::unique_ptr<Projection> m_ownProjection;
  Projection* m_projection;
  LegacyProcessorFactory m_processors;
  LegacyStreamMaker m_maker;
  StreamsHandlerFSM m_fsm;
};

}  // namespace

std::unique_ptr<CameraStreams> MakeSlotStreams(CameraSlot& slot) {
  return std::make_unique<SlotStreams>(slot);
}

StreamSink* SinkOf(CameraStreams* streams) { return dynamic_cast<SlotStreams*>(streams); }

StreamsHandlerFSM* HandlerOf(CameraStreams* streams) {
  auto* slot = dynamic_cast<SlotStreams*>(streams);
  return slot ? &slot->fsm() : nullptr;
}

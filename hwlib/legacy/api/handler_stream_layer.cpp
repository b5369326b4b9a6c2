/*
 * Builds the stream layer object of each camera slot and installs the factory that makes them. One
 * object faces three ways: calls from the slot's users go down into its state machine, the state
 * machine reaches the slot's locks, in-use marks and hardware layer back through it, and samples
 * from the media layer enter it as a sink. The processor factory and the pair maker are
 * process-wide settings that a slot takes over when its object is made, so they have to be set
 * before that. The state machine does the stream work; the methods here mostly forward.
 */
#include "hwlib/legacy/api/handler_stream_layer.h"

#include <mutex>

#include "hwlib/legacy/device/camera_streams.h"
#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"
#include "hwlib/legacy/video/stream_sink.h"
#include "hwlib/streams/mirror/general_image_processing.h"

namespace {

std::mutex g_wiringLock;  // guards the two below
SurfaceProcessorFactory* g_processors = nullptr;
LegacyStreamMaker::PairMaker g_pairs;

// One slot's stream layer: its state machine, working through the slot it was made for (which
// outlives it).
class SlotStreams final : public CameraStreams, public HandlerHost, public StreamSink {
 public:
  // The state machine receives this object as its host and the maker by reference while both
  // belong to an object still under construction. The pair maker arrives by value and is moved on,
  // so each slot has its own.
  SlotStreams(CameraSlot& slot, SurfaceProcessorFactory* processors,
              LegacyStreamMaker::PairMaker pairs)
      : m_slot(slot),
        m_maker(processors, std::move(pairs)),
        m_fsm(slot.SlotIndex(), *this, m_maker) {}

  StreamsHandlerFSM& fsm() { return m_fsm; }

  // --- HandlerHost
  std::recursive_mutex& CameraMutex() override { return m_slot.CameraMutex(); }
  void WaitUntilNotInUse(int part) override { m_slot.WaitUntilNotInUse(part); }
  void MarkInUse(int part) override { m_slot.MarkInUse(part); }
  void MarkNotInUse(int part) override { m_slot.MarkNotInUse(part); }
  bool IsInUse(int part) override { return m_slot.IsInUse(part); }
  ZANTOHal* Hal() override { return m_slot.Hal(); }
  // Part 0 is colour and part 1 is depth. Another number counts as not connected, and so does a
  // slot that has no device details to give, so a caller can't tell an absent device from an
  // absent part.
  bool PartConnected(int part) override {
    TZANTODeviceDetails details;
    if (!m_slot.GetDeviceDetails(details)) return false;
    return part == 0 ? details.ColorConnected : part == 1 ? details.DepthConnected : false;
  }
  // No projection object stands behind the slot yet.
  void StartThermalLoop() override {}
  void SignalDepthStarted() override {}
  void SetColorImageSize(int, int) override {}
  void SetDepthImageSize(int, int) override {}

  // --- CameraStreams
  TZANTO_STATUS InitCamera(TStreamType type) override { return m_fsm.InitCamera(type); }
  TZANTO_STATUS CloseCamera(TStreamType type, bool immediate) override {
    return m_fsm.CloseCamera(type, immediate);
  }
  // Tells the state machine that a part's stream has closed, with the same numbering as
  // PartConnected: 0 for colour, 1 for depth. Another number does nothing.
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
  Projection* GetProjection() override { return nullptr; }

  // --- StreamSink (the media layer's reader threads)
  void OnColorSample(const VideoSample& s) override {
    // The sample is taken apart here, and rawTimeStamp stays behind: the state machine sees only
    // the unwrapped clock divided by 10. An empty sample is not filtered out; it goes on as null
    // data with size 0, and its status tells why.
    m_fsm.OnColorSample(s.data, s.size, s.buffer, s.timeStamp, s.status);
  }
  void OnDepthSample(const VideoSample& s) override {
    m_fsm.OnDepthSample(s.data, s.size, s.buffer, s.timeStamp, s.status);
  }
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
  // Borrowed. The members below are built in this order and destroyed in reverse, so the maker
  // exists before the state machine takes a reference to it and is still there while the state
  // machine is torn down. Keep m_maker ahead of m_fsm.
  CameraSlot& m_slot;
  LegacyStreamMaker m_maker;
  StreamsHandlerFSM m_fsm;
};

class HandlerStreamLayer final : public StreamLayer {
 public:
  // The lock is held until the new object has its own copy of both settings, so a setter running
  // on another thread can't change the pair maker halfway through the copy. A later setter call
  // does not reach objects made here earlier.
  std::unique_ptr<CameraStreams> MakeCameraStreams(CameraSlot& slot) override {
    std::lock_guard<std::mutex> lock(g_wiringLock);
    return std::make_unique<SlotStreams>(slot, g_processors, g_pairs);
  }
  TZANTO_STATUS Mirror(MirrorKind kind, TZANTOStreamWrapper* wrapper, void* output,
                       int outputSize) override {
    GeneralImageProcessing* mirror = GeneralImageProcessing::GetInstance();
    // Each kind has its own mirror routine, and the wrapper, output and size go to it unchecked by
    // this layer. The switch has no default, so a value outside the listed kinds falls through to
    // zantoNotSupported.
    switch (kind) {
      case MirrorKind::Depth:
        return mirror->MirrorDepth(wrapper, output, outputSize);
      case MirrorKind::IR:
        return mirror->MirrorIR(wrapper, output, outputSize);
      case MirrorKind::UVMap:
        return mirror->MirrorUVMap(wrapper, output, outputSize);
      case MirrorKind::YUY2:
        return mirror->MirrorYUY2(wrapper, output, outputSize);
      case MirrorKind::Vertices:
        return mirror->MirrorVertices(wrapper, output, outputSize);
    }
    return zantoNotSupported;
  }
};

// Has static storage, so the address that InstallHandlerStreamLayer hands out stays valid until
// the process shuts down, and nobody has to free it.
HandlerStreamLayer g_layer;

}  // namespace

void InstallHandlerStreamLayer() { SetStreamLayer(&g_layer); }

// Keeps the bare pointer without taking ownership, so the factory must outlive the slots made with
// it. Slots that already exist stay with the factory they were given.
void SetProcessorFactory(SurfaceProcessorFactory* factory) {
  std::lock_guard<std::mutex> lock(g_wiringLock);
  g_processors = factory;
}

void SetPairMaker(LegacyStreamMaker::PairMaker maker) {
  std::lock_guard<std::mutex> lock(g_wiringLock);
  g_pairs = std::move(maker);
}

// Converts from one base of SlotStreams to another, which needs the run-time cast through the full
// type. Null input, or streams made by a different layer, give null.
StreamSink* SinkOf(CameraStreams* streams) { return dynamic_cast<SlotStreams*>(streams); }

StreamsHandlerFSM* HandlerOf(CameraStreams* streams) {
  auto* slot = dynamic_cast<SlotStreams*>(streams);
  return slot ? &slot->fsm() : nullptr;
}

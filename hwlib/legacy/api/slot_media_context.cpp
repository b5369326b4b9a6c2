/*
 * Connects a camera slot to its hardware layers. The media layer knows the slot only through a
 * context object, which turns its requests for locks, details, projection, firmware data and the
 * sample sink into calls on the slot. A composite made for a real slot owns that context and keeps
 * it alive longer than the layers that point to it, while a composite made without a slot passes a
 * null context.
 */
#include "hwlib/legacy/api/slot_media_context.h"

#include "hwlib/legacy/api/handler_stream_layer.h"
#include "hwlib/legacy/device/camera_objects.h"
#include "hwlib/legacy/hal/file_system_hal.h"
#include "hwlib/legacy/hal/winusb_hal.h"
#include "hwlib/legacy/video/media_context.h"
#include "hwlib/legacy/video/media_foundation_hal.h"
#include "hwlib/streams/projection/projection.h"

namespace {

// The slot as its media layer sees it. The slot owns the composite that owns this context, so
// the slot outlives it.
class SlotMediaContext final : public MediaContext {
 public:
  explicit SlotMediaContext(ZantoCameraObjects& slot) : m_slot(slot) {}

  bool CameraObjectExists() override { return true; }  // the slot holds the composite
  bool GetDeviceDetails(TZANTODeviceDetails& details) override {
    return m_slot.CopyDetails(details);
  }
  // Taken and given back in two separate calls, with no guard object, so each LockCamera needs its
  // own UnlockCamera on the same thread.
  void LockCamera() override { m_slot.CameraMutex().lock(); }
  void UnlockCamera() override { m_slot.CameraMutex().unlock(); }
  void MarkInUse(TStreamType type) override { m_slot.MarkInUse(static_cast<int>(type)); }
  bool LockCameraWhenPartFree(TCamType part) override {
    m_slot.WaitUntilNotInUse(static_cast<int>(part));
    return true;
  }
  bool AcquireCamera() override { return m_slot.Acquire(); }
  void ReleaseCamera() override { m_slot.Release(); }
  bool ProjectionHasCalibration() override {
    Projection* projection = SlotProjection();
    return projection && projection->IsCalibrationAvailable();
  }
  TZANTO_STATUS QueryProjectionProperty(Property property, float& value) override {
    Projection* projection = SlotProjection();
    return projection ? projection->QueryProperty(property, value) : zantoFailure;
  }
  // Goes through the slot's own hardware layer, and answers zantoNotInitialized while the slot has
  // none.
  TZANTO_STATUS GetFWData(FWRevisionInfo& firmware, HWRevisionInfo& hardware) override {
    ZANTOHal* hal = m_slot.CameraHal();
    return hal ? hal->GetFWData(firmware, hardware) : zantoNotInitialized;
  }
  TZANTO_STATUS RaiseEvent(const TZANTOEventDetails& event) override {
    if (event.EventType != DepthCameraHWError && event.EventType != ColorCameraHWError)
      return zantoNotSupported;  // the media layer raises only the hardware errors
    m_slot.ReportHardwareError(event.EventType, event.HWErrorCategory);
    return zantoSuccess;
  }
  // Looked up afresh on each call, and null while the slot has no stream layer.
  StreamSink* GetStreamSink() override { return SinkOf(m_slot.Streams()); }

 private:
  // May be null at two steps, with no streams or with streams that have no projection, so both
  // callers check the result.
  Projection* SlotProjection() {
    CameraStreams* streams = m_slot.Streams();
    return streams ? streams->GetProjection() : nullptr;
  }
  ZantoCameraObjects& m_slot;
};

// Holds the context ahead of the composite, so that it is made first and goes last.
struct ContextHolder {
  explicit ContextHolder(ZantoCameraObjects& slot)
      : context(std::make_unique<SlotMediaContext>(slot)) {}
  std::unique_ptr<SlotMediaContext> context;
};

std::vector<std::unique_ptr<ZANTOHal>> SlotLayers(int cameraIndex, MediaContext* context) {
  std::vector<std::unique_ptr<ZANTOHal>> layers;
  layers.push_back(std::make_unique<FileSystemHal>(cameraIndex));
  layers.push_back(std::make_unique<WinUsbHal>(cameraIndex));
  // Of the three layers only this one gets the context, which it borrows and which may be null.
  layers.push_back(std::make_unique<MediaFoundationHal>(cameraIndex, context));
  return layers;
}

// Bases are built in the order listed, so context.get() is already valid when SlotLayers runs.
// With the two bases swapped, the media layer would be given a pointer read from a holder not yet
// built.
class SlotHal final : private ContextHolder, public CompositeZANTOHal {
 public:
  SlotHal(int cameraIndex, ZantoCameraObjects& slot)
      : ContextHolder(slot),
        CompositeZANTOHal(cameraIndex, SlotLayers(cameraIndex, context.get())) {}
};

}  // namespace

std::unique_ptr<CompositeZANTOHal> MakeSlotHalWithMedia(int cameraIndex, MediaHost* host) {
  // The cast also gives null for a null host. Index 0 with a slot gets a SlotHal; index -1 gets
  // the plain composite even if a slot came along.
  auto* slot = dynamic_cast<ZantoCameraObjects*>(host);
  // The enumeration's composite lists the video devices through a media layer without a slot.
  if (cameraIndex < 0 || !slot)
    return std::make_unique<CompositeZANTOHal>(cameraIndex, SlotLayers(cameraIndex, nullptr));
  return std::make_unique<SlotHal>(cameraIndex, *slot);
}

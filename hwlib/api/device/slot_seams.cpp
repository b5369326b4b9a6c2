/*
 * Answers the questions that a slot's hardware, stream and thermal layers ask about their camera
 * by forwarding them to the slot's members or to its device manager. Work that touches shared
 * manager state, such as copying the details, raising callbacks or acquiring the slot, goes
 * through the manager when one is set. The rest reads the slot's handler, projection, hardware
 * layer, delay reader or stream factory directly. Each of these may be absent, so the forwarders
 * test the pointer first and answer with a failure status, false, zero, null or no action.
 */
#include "hwlib/api/device/slot_seams.h"

#include "hwlib/base/log_service.h"
#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/video/stream_sink.h"
#include "hwlib/streams/handler/stream.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"
#include "hwlib/streams/projection/projection.h"
#include "hwlib/streams/sync/depth_delay_reader.h"
#include "hwlib/streams/sync/sync_stream_factory.h"

using namespace Zanto;

int SlotSeams::CameraIndex() const { return m_slot.m_index; }

bool SlotSeams::GetDeviceDetails(TZANTODeviceDetails& out) {
  // The device notifications change the details on the pump thread.
  if (m_manager) return m_manager->CopySlotDetails(m_slot, out);
  // Without a manager the slot's own record is copied directly; out is left untouched when there
  // is none.
  if (!m_slot.m_deviceDetails) return false;
  out = *m_slot.m_deviceDetails;
  return true;
}

int SlotSeams::CameraGeneration() {
  // A slot without details counts as generation 1.0.
  return m_slot.m_deviceDetails ? m_slot.m_deviceDetails->Generation : Generation_1_0;
}

// The mutex is recursive, so a layer that already holds it can call back into code that locks it
// again on the same thread, as CreateSyncStream does.
std::recursive_mutex& SlotSeams::GetCameraMutex() { return m_slot.m_cameraMutex; }

void SlotSeams::MarkInUse(int part) { m_slot.MarkInUse(part); }

void SlotSeams::WaitUntilNotInUse(int part) { m_slot.WaitUntilNotInUse(part); }

TZANTO_STATUS SlotSeams::GetFWErrorType(float errorNumber, FWErrorType& type) {
  return m_slot.GetFWErrorType(errorNumber, type);
}

TZANTO_STATUS SlotSeams::GetFWData(FWRevisionInfo& fw, HWRevisionInfo& hw) {
  return m_slot.m_hal ? m_slot.m_hal->GetFWData(fw, hw) : zantoFailure;
}

void SlotSeams::NotifyAllCallbacks(TZANTOEventDetails* details) {
  // Without a manager the event is dropped silently.
  if (m_manager) m_manager->NotifyAllCallbacks(details);
}

// The stream handler itself serves as the sink. The pointer is borrowed from the slot and is null
// while the slot has no handler.
StreamSink* SlotSeams::GetStreamSink() { return m_slot.m_streamHandler.get(); }

TZANTO_STATUS SlotSeams::QueryProjectionProperty(Property property, float& value) {
  Projection* projection = m_slot.m_projection.get();
  const bool focalLength = property == ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X ||
                           property == ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_Y;
  // The three refusals share one status, so a caller cannot tell an unsupported property from a
  // calibration that is not available yet.
  if (!focalLength || !projection || !projection->IsCalibrationAvailable()) {
    return zantoNotSupported;
  }
  return projection->QueryProperty(property, value);
}

TZANTO_STATUS SlotSeams::UpdateDepthDelay(int* delay) {
  DepthDelayReader* reader = m_slot.m_depthDelayReader.get();
  if (!reader) {
    ZLOG_RETURNING(zantoNotInitialized);
    return zantoNotInitialized;
  }
  // The request comes first, then the delay is read whatever the request returned. A caller can
  // thus receive a delay together with a failure status, and may pass null when it wants only the
  // request.
  const TZANTO_STATUS status = reader->RequestUpdateDepthDelay();
  if (delay) *delay = reader->GetDepthDelay();
  return status;
}

TZANTO_STATUS SlotSeams::GetCurrentDepthFormat(int32_t& depthFormat) {
  StreamsHandlerFSM* handler = m_slot.StreamHandler();
  TZANTOStreamProfile profile;
  // Both causes give zantoFailure, and depthFormat is written only after the profile has been
  // obtained.
  if (!handler || handler->GetDepthStreamProfile(profile) != zantoSuccess) return zantoFailure;
  depthFormat = profile.depthFormat;
  return zantoSuccess;
}

void SlotSeams::MarkNotInUse(int part) { m_slot.MarkNotInUse(part); }

bool SlotSeams::IsInUse(int part) { return m_slot.IsInUse(part); }

CompositeZANTOHal* SlotSeams::Hal() { return m_slot.m_hal.get(); }

TZANTOGeneration SlotSeams::Generation() {
  // Narrows the integer to the two generations the stream layer is told of: anything other than
  // Generation_1_5 is reported as Generation_1_0.
  return CameraGeneration() == Generation_1_5 ? Generation_1_5 : Generation_1_0;
}

// Works on a copy of the details, so the answer describes the moment of the call and a later
// notification can change it. Parts other than color and depth give false.
bool SlotSeams::PartConnected(TCamType part) {
  TZANTODeviceDetails details;
  if (!GetDeviceDetails(details)) return false;
  if (part == CamType_Color) return details.ColorConnected;
  if (part == CamType_Depth) return details.DepthConnected;
  return false;
}

bool SlotSeams::StartThermalLoop() {
  Projection* projection = m_slot.m_projection.get();
  // False covers both a missing projection and a loop that did not start.
  return projection && projection->StartThermalLoop();
}

void SlotSeams::SignalDepthStarted() {
  if (Projection* projection = m_slot.m_projection.get()) projection->SignalDepthStarted();
}

bool SlotSeams::AcquireSlot() {
  // Through the manager the slot is looked up by its index; a slot without a manager is acquired
  // directly. A successful acquisition has to be paired with ReleaseSlot.
  return m_manager ? m_manager->AcquireCamera(m_slot.m_index) : m_slot.Acquire();
}

// The slot itself, not its table entry: a manager going away takes the slot out of its table
// before it deletes it, and a release through the table would then be lost while the slot's
// teardown waits for it.
void SlotSeams::ReleaseSlot() { m_slot.Release(); }

bool SlotSeams::DepthMayStream() {
  StreamsHandlerFSM* handler = m_slot.StreamHandler();
  // Without a handler the state is unknown, and the answer is then that depth may stream. With
  // one, only the three states that include depth give true.
  if (!handler) return true;
  const int state = handler->GetState();
  return state == StreamsHandlerFSM::kDepthStreaming ||
         state == StreamsHandlerFSM::kColorRegDepthStreaming ||
         state == StreamsHandlerFSM::kBothStreaming;
}

TZANTO_STATUS SlotSeams::GetDepthStreamProfile(TZANTOStreamProfile& profile) {
  StreamsHandlerFSM* handler = m_slot.StreamHandler();
  // Fails with zantoFailure without a handler, otherwise passes on the handler's own status.
  return handler ? handler->GetDepthStreamProfile(profile) : zantoFailure;
}

bool SlotSeams::LoadCalibrationFromCamera() {
  Projection* projection = m_slot.m_projection.get();
  return projection && projection->LoadCalibrationFromCamera();
}

void SlotSeams::SetCalibrationAvailable() {
  // Without a projection the flag is not kept anywhere, so a projection made later does not learn
  // of this call. The image sizes below behave the same way.
  if (Projection* projection = m_slot.m_projection.get()) projection->SetCalibrationAvailable();
}

void SlotSeams::SetColorImageSize(int width, int height) {
  if (Projection* projection = m_slot.m_projection.get())
    projection->SetColorImageSize(width, height);
}

void SlotSeams::SetDepthImageSize(int width, int height) {
  if (Projection* projection = m_slot.m_projection.get())
    projection->SetDepthImageSize(width, height);
}

Projection* SlotSeams::GetProjection() { return m_slot.m_projection.get(); }

bool SlotSeams::IrLem() {
  StreamsHandlerFSM* handler = m_slot.StreamHandler();
  return handler && handler->IrLem();
}

int SlotSeams::DynamicFps() {
  StreamsHandlerFSM* handler = m_slot.StreamHandler();
  return handler ? handler->DynamicFps() : 0;
}

TZANTO_STATUS SlotSeams::CreateSyncStream(const StreamSetup& setup,
                                          std::unique_ptr<Stream>& stream) {
  // Held from the factory lookup to the end of the creation, so code that takes the same camera
  // mutex cannot change the slot in between. The factory may lock it again through this object, as
  // it runs on the same thread.
  std::lock_guard<std::recursive_mutex> lock(m_slot.m_cameraMutex);
  SyncStreamFactoryBase* factory = m_slot.m_syncStreamFactory.get();
  if (!factory) {
    // No camera is attached to the slot, so there is no generation to pair by.
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  // The new stream's ownership passes to the caller through stream. This object goes along as the
  // way back to the slot. When the factory returns nothing, stream is left empty, replacing
  // whatever it held before.
  stream = factory->CreateSyncStream(setup, *this);
  if (!stream) {
    ZLOG_RETURNING(zantoOutOfMemory);
    return zantoOutOfMemory;
  }
  return zantoSuccess;
}

// Goes straight to the handler without acquiring the slot, unlike the call of the same name in
// camera_calls. A missing handler gives zantoNotInitialized here, not zantoDeviceNotConnected, and
// value stays unchanged.
TZANTO_STATUS SlotSeams::QueryProperty(Property property, float& value) {
  StreamsHandlerFSM* handler = m_slot.StreamHandler();
  return handler ? handler->QueryProperty(property, value) : zantoNotInitialized;
}

TZANTO_STATUS SlotSeams::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  StreamsHandlerFSM* handler = m_slot.StreamHandler();
  // As in QueryProperty, isAuto and value are not written when there is no handler.
  return handler ? handler->QueryPropertyAuto(property, isAuto, value) : zantoNotInitialized;
}

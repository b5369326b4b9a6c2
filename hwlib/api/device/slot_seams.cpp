#include "hwlib/api/device/slot_seams.h"

#include "hwlib/api/base/log_service.h"
#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/video/stream_sink.h"

using namespace Zanto;

int SlotSeams::CameraIndex() const { return m_slot.m_index; }

bool SlotSeams::GetDeviceDetails(TZANTODeviceDetails& out) {
  if (!m_slot.m_deviceDetails) return false;
  out = *m_slot.m_deviceDetails;
  return true;
}

int SlotSeams::CameraGeneration() {
  return m_slot.m_deviceDetails ? m_slot.m_deviceDetails->Generation : Generation_1_0;
}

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
  if (m_manager) m_manager->NotifyAllCallbacks(details);
}

StreamSink* SlotSeams::GetStreamSink() { return m_slot.m_streamHandler.get(); }

TZANTO_STATUS SlotSeams::QueryProjectionProperty(Property, float&) { return zantoNotSupported; }

TZANTO_STATUS SlotSeams::UpdateDepthDelay(int*) {
  ZLOG_RETURNING(zantoFailure);
  return zantoFailure;
}

TZANTO_STATUS SlotSeams::GetCurrentDepthFormat(int32_t&) { return zantoFailure; }

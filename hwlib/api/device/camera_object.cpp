#include "hwlib/api/device/camera_object.h"

#include <cmath>

#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/video/fw_error_types.h"
#include "hwlib/hal/video/stream_sink.h"
#include "hwlib/streams/handler/streams_handler_sink.h"
#include "platform/win32/windows.h"

CameraObject::CameraObject(const Zanto::TZANTODeviceDetails* details)
    : m_noUsersEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_colorIdleEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_depthIdleEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
  SetDeviceDetails(details);
}

CameraObject::~CameraObject() {
  // The hardware layer goes before the stream handler and the projection: its devices stop
  // handing frames on when they are released.
  m_depthDelayReader.reset();
  m_fwErrorCodeMapper.reset();
  m_gvdLayout.reset();
  m_deviceDetails.reset();
  m_hal.reset();
  m_projection.reset();
  m_streamHandler.reset();
  if (m_noUsersEvent) CloseHandle(m_noUsersEvent);
  if (m_colorIdleEvent) CloseHandle(m_colorIdleEvent);
  if (m_depthIdleEvent) CloseHandle(m_depthIdleEvent);
}

void CameraObject::SetDeviceDetails(const Zanto::TZANTODeviceDetails* details) {
  if (details) {
    m_deviceDetails = std::make_unique<Zanto::TZANTODeviceDetails>(*details);
  } else {
    m_deviceDetails.reset();
  }
}

void CameraObject::CreateStreamHandler() {
  m_streamHandler.reset();
  m_streamHandler = MakeOwned<StreamSink>(new StreamsHandlerSink(m_index, m_seams));
}

StreamsHandlerFSM* CameraObject::StreamHandler() {
  auto* sink = dynamic_cast<StreamsHandlerSink*>(m_streamHandler.get());
  return sink ? &sink->fsm() : nullptr;
}

void CameraObject::MarkInUse(int part) {
  std::lock_guard<std::recursive_mutex> lock(m_cameraMutex);
  if (part == CamType_Color || part == CamType_Both) {
    m_colorInUse = true;
    ResetEvent(m_colorIdleEvent);
  }
  if (part == CamType_Depth || part == CamType_Both) {
    m_depthInUse = true;
    ResetEvent(m_depthIdleEvent);
  }
}

void CameraObject::MarkNotInUse(int part) {
  std::lock_guard<std::recursive_mutex> lock(m_cameraMutex);
  if (part == CamType_Color || part == CamType_Both) {
    m_colorInUse = false;
    SetEvent(m_colorIdleEvent);
  }
  if (part == CamType_Depth || part == CamType_Both) {
    m_depthInUse = false;
    SetEvent(m_depthIdleEvent);
  }
}

bool CameraObject::IsInUse(int part) {
  std::lock_guard<std::recursive_mutex> lock(m_cameraMutex);
  switch (part) {
    case CamType_Color:
      return m_colorInUse;
    case CamType_Depth:
      return m_depthInUse;
    case CamType_Both:
      return m_colorInUse || m_depthInUse;
    default:
      return false;
  }
}

void CameraObject::WaitUntilNotInUse(int part) {
  m_cameraMutex.lock();
  for (;;) {
    HANDLE idle = nullptr;
    if ((part == CamType_Color || part == CamType_Both) && m_colorInUse) {
      idle = m_colorIdleEvent;
    } else if ((part == CamType_Depth || part == CamType_Both) && m_depthInUse) {
      idle = m_depthIdleEvent;
    }
    if (!idle) return;  // with the mutex held
    m_cameraMutex.unlock();
    WaitForSingleObject(idle, INFINITE);
    m_cameraMutex.lock();
  }
}

Zanto::TZANTO_STATUS CameraObject::GetFWErrorType(float errorNumber, FWErrorType& type) {
  if (!m_fwErrorCodeMapper) return Zanto::zantoFailure;
  const float truncated = std::trunc(errorNumber);
  // A number outside int range names no firmware error.
  if (!(truncated >= -2147483648.0f && truncated < 2147483648.0f)) return Zanto::zantoFailure;
  return m_fwErrorCodeMapper->GetFWErrorType(static_cast<int>(truncated), &type);
}

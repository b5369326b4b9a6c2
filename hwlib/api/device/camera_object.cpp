#include "hwlib/api/device/camera_object.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "hwlib/base/log_service.h"
#include "hwlib/hal/command/gvd_layout.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/video/fw_error_types.h"
#include "hwlib/hal/video/stream_sink.h"
#include "hwlib/streams/handler/streams_handler_sink.h"
#include "hwlib/streams/projection/projection.h"
#include "hwlib/streams/sync/depth_delay_reader.h"
#include "hwlib/streams/sync/sync_stream_factory.h"
#include "platform/win32/windows.h"

using namespace Zanto;

namespace {
constexpr int kMajorVersionByte = 3;
constexpr unsigned kFirstGeneration15Major = 3;
}  // namespace

CameraObject::CameraObject(const TZANTODeviceDetails* details, const FWLogsVersionManager* versions)
    : m_noUsersEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_colorIdleEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_depthIdleEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_fwLogs(versions) {
  SetDeviceDetails(details);
  m_depthDelayReader = MakeOwned(new DepthDelayReader(m_seams));
}

CameraObject::~CameraObject() {
  ZLOG_DEBUG("CameraObject::~CameraObject called.");
  if (m_noUsersEvent) WaitForSingleObject(m_noUsersEvent, INFINITE);
  m_fwLogs.StopLogThread();
  // The hardware layer goes before the stream handler and the projection: its devices stop
  // handing frames on when they are released. The depth-delay reader outlives the synchronised
  // stream and the factory that read it.
  m_fwErrorCodeMapper.reset();
  m_gvdLayout.reset();
  m_deviceDetails.reset();
  m_hal.reset();
  m_projection.reset();
  m_streamHandler.reset();
  m_syncStreamFactory.reset();
  m_depthDelayReader.reset();
  if (m_noUsersEvent) CloseHandle(m_noUsersEvent);
  if (m_colorIdleEvent) CloseHandle(m_colorIdleEvent);
  if (m_depthIdleEvent) CloseHandle(m_depthIdleEvent);
}

void CameraObject::SetDeviceDetails(const TZANTODeviceDetails* details) {
  if (details) {
    m_deviceDetails = std::make_unique<TZANTODeviceDetails>(*details);
  } else {
    m_deviceDetails.reset();
  }
}

TZANTO_STATUS CameraObject::PrepareCameraZero(const HalFactory& factory) {
  m_index = 0;
  m_hal.reset();
  m_hal = factory(0);
  TZANTO_STATUS result = zantoSuccess;
  if (m_deviceDetails) {
    if (m_hal) m_hal->UpdateDeviceId(m_deviceDetails->DeviceID);
    result = PrepareVersionAndGeneration();
    if (result != zantoSuccess)
      ZLOG_ERROR("Could not prepare version and generation of camera zero!");
  }
  CreateCamera(0);
  return result;
}

TZANTO_STATUS CameraObject::AttachDevice(int index, const TZANTODeviceDetails* details,
                                         const HalFactory& factory) {
  auto admitUsers = [this] {
    std::lock_guard<std::mutex> lock(m_usersLock);
    SetEvent(m_noUsersEvent);
    m_live = 1;
    m_userCount = 0;
  };
  if (index != 0) {
    m_index = index;
    // CreateCamera builds them anew when the camera is selected.
    m_streamHandler.reset();
    m_projection.reset();
    m_hal.reset();
    m_hal = factory(index);
    if (m_deviceDetails) {
      if (m_hal) m_hal->UpdateDeviceId(m_deviceDetails->DeviceID);
      m_deviceDetails->Index = index;
    }
    admitUsers();
    return zantoSuccess;
  }
  if (!details) {
    m_deviceDetails.reset();
    return zantoSuccess;
  }
  SetDeviceDetails(details);
  admitUsers();
  if (m_hal) m_hal->UpdateDeviceId(m_deviceDetails->DeviceID);
  return zantoSuccess;
}

TZANTO_STATUS CameraObject::PrepareVersionAndGeneration() {
  if (!m_deviceDetails) {
    ZLOG_WARN("Cannot prepare version and generation, since Camera Details are null!");
    return zantoFailure;
  }
  const TZANTO_STATUS status = UpdateCameraGeneration();
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  const int generation = m_deviceDetails->Generation;
  // Collection asked for while the camera was not known starts now.
  m_fwLogs.ResumeLogThread(generation == Generation_1_5 ? Generation_1_5 : Generation_1_0,
                           m_hal.get());
  auto layout = std::make_unique<GvdLayout>();
  if (!layout->LoadFromCommandsXml(generation)) ZLOG_ERROR("Could not load the GVD layout!");
  m_gvdLayout = MakeOwned(layout.release());
  m_fwErrorCodeMapper = MakeOwned(new FWErrorCodeMapper(generation));
  WriteGvdToLog();
  return zantoSuccess;
}

TZANTO_STATUS CameraObject::UpdateCameraGeneration() {
  ZLOG_DEBUG("Update Camera Generation was called");
  if (!m_hal) {
    ZLOG_ERROR("HAL is absent!");
    return zantoFailure;
  }
  ChangeSetVersion version{};
  if (m_hal->GetFwVersion(version) != zantoSuccess) {
    ZLOG_WARN("Couldn't retrive the FW version. Camera Generation might be wrong!!!");
    return zantoFailure;
  }
  ZLOG_DEBUG("Received proper FW version");
  const auto major = static_cast<unsigned char>(version.bytes[kMajorVersionByte]);
  if (m_deviceDetails) {
    m_deviceDetails->Generation =
        major >= kFirstGeneration15Major ? Generation_1_5 : Generation_1_0;
  }
  return zantoSuccess;
}

void CameraObject::CreateSyncStreamFactory() {
  std::lock_guard<std::recursive_mutex> lock(m_cameraMutex);
  m_syncStreamFactory.reset();
  if (!m_deviceDetails) return;
  if (m_deviceDetails->Generation == Generation_1_5) {
    m_syncStreamFactory =
        MakeOwned<SyncStreamFactoryBase>(new SyncStreamFactory_1_5(m_depthDelayReader.get()));
  } else {
    m_syncStreamFactory = MakeOwned<SyncStreamFactoryBase>(new SyncStreamFactory_1_0(&m_seams));
  }
}

void CameraObject::CreateCamera(int index) {
  ZLOG_INFO("CreateCamera called with index = " << index << ".");
  m_index = index;
  // The old stream handler goes first: its pair stream reads the reader being replaced.
  m_streamHandler.reset();
  m_depthDelayReader = MakeOwned(new DepthDelayReader(m_seams));
  CreateSyncStreamFactory();
  m_projection.reset();
  CreateStreamHandler();
  m_live.exchange(1);
}

void CameraObject::DestroyCamera() {
  ZLOG_INFO("DestroyCamera called.");
  {
    std::lock_guard<std::mutex> lock(m_usersLock);
    if (m_live.exchange(0) == 0) return;
  }
  WaitForSingleObject(m_noUsersEvent, INFINITE);
  m_deviceDetails.reset();
  if (m_index > 0) {
    m_streamHandler.reset();
    m_projection.reset();
    m_hal.reset();
  }
}

bool CameraObject::Acquire() {
  std::lock_guard<std::mutex> lock(m_usersLock);
  if (!m_live) return false;
  ResetEvent(m_noUsersEvent);
  ++m_userCount;
  return true;
}

void CameraObject::Release() {
  std::lock_guard<std::mutex> lock(m_usersLock);
  if (m_userCount > 0 && --m_userCount == 0) SetEvent(m_noUsersEvent);
}

TZANTO_STATUS CameraObject::UpdateMissingCameras() {
  TWinUsbExpectedCamType expected = 0;
  const TZANTO_STATUS status = m_hal ? m_hal->GetExpectedCameras(expected) : zantoFailure;
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  int present = 0;
  if (m_deviceDetails) {
    present = (m_deviceDetails->ColorConnected ? 1 : 0) | (m_deviceDetails->DepthConnected ? 2 : 0);
  }
  const int missing = expected & ~present;
  m_missingCameras = missing >= 1 && missing <= 3 ? missing : 0;
  return zantoSuccess;
}

void CameraObject::WriteGvdToLog() {
  // The firmware's answer holds its generation's record (199 bytes for 1.0, 170 for 1.5), not
  // 1000 bytes: ask for what the layout formats, so that a whole record is not refused as short.
  const int recordBytes = m_gvdLayout ? m_gvdLayout->TotalSize() : 0;
  if (recordBytes <= 0) {
    ZLOG_ERROR("GetGvdString for camera: " << m_index);
    return;
  }
  std::vector<char> gvd(static_cast<size_t>(recordBytes) + 1, 0);
  if (!m_hal || m_hal->GetGVD(static_cast<unsigned>(recordBytes), gvd.data()) != zantoSuccess) {
    ZLOG_ERROR("Fail to get GVD for camera: " << m_index);
    return;
  }
  std::vector<char> text(GvdLayout::kMaxTextChars + 1, 0);
  if (!m_gvdLayout->ToString(reinterpret_cast<const unsigned char*>(gvd.data()), text.data())) {
    ZLOG_ERROR("GetGvdString for camera: " << m_index);
    return;
  }
  ZLOG_INFO("\n\n\nGVD info:\n============\n" << text.data() << "============\n");
}

void CameraObject::InitializeDisconnectingState(int index) {
  if (!m_deviceDetails) return;
  Disconnecting.rgb = !m_deviceDetails->ColorConnected;
  Disconnecting.dpt = !m_deviceDetails->DepthConnected;
  Disconnecting.hwMon = !m_deviceDetails->HWMonitorConnected;
  Disconnecting.any = false;
  ZLOG_DEBUG("InitDisconnectingState: m_ZantoCameraObjectsList["
             << index << "]->Disconnecting = (RGB: " << (Disconnecting.rgb ? 1 : 0) << ", DPT: "
             << (Disconnecting.dpt ? 1 : 0) << ", HwMon: " << (Disconnecting.hwMon ? 1 : 0) << ")");
}

void CameraObject::MarkDisconnecting(int kind) {
  if (kind == 0) Disconnecting.rgb = true;
  if (kind == 2) Disconnecting.dpt = true;
  if (kind == 4) Disconnecting.hwMon = true;
  Disconnecting.any = true;
}

void CameraObject::CreateStreamHandler() {
  m_streamHandler.reset();
  // The stream handler loads the projection and the processors read it; both come with it.
  if (!m_projection) {
    m_projection = MakeOwned(new Projection(m_index));
    m_projection->SetHalSource([this] { return m_hal.get(); });
    m_projection->SetThermalHost(&m_seams);
  }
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

TZANTO_STATUS CameraObject::GetFWErrorType(float errorNumber, FWErrorType& type) {
  if (!m_fwErrorCodeMapper) return zantoFailure;
  const float truncated = std::trunc(errorNumber);
  // A number outside int range names no firmware error.
  if (!(truncated >= -2147483648.0f && truncated < 2147483648.0f)) return zantoFailure;
  return m_fwErrorCodeMapper->GetFWErrorType(static_cast<int>(truncated), &type);
}

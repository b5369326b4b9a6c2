// The camera object's life (the first object starts the device manager, the last tears the
// process-wide objects down), device enumeration and selection, events and the logs.
#include "hwlib/api/zanto15/zanto_dll.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "hwlib/base/device_identification.h"
#include "hwlib/base/log_level_range.h"
#include "hwlib/base/log_service.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/api/zanto15/call_frame.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/paths.h"

namespace Zanto {
namespace {

using zanto15::EntryLevel;
using zanto15::Presence;

std::atomic<int32_t> g_liveObjects{0};
// Objects made and destroyed on several threads at once: the first object's start-up and the last
// object's teardown never overlap another object's.
std::mutex g_lifecycle;

void StartFirstObject(Manager* manager) {
  manager->CompletePartialCameras();
  for (int index : manager->SlotIndices()) {
    if (CameraObject* slot = manager->GetCamera(index)) slot->InitializeDisconnectingState(index);
  }
  // A failure is logged by the manager; the object is made all the same.
  manager->BeginThreads();
}

// The log directory exists, or is made now with its parents. log4cxx would report a directory it
// cannot make only on its own channel and leave the library without a file.
bool LogDirectoryUsable(const char16_t* directory) {
  if (directory == nullptr || *directory == u'\0') return true;  // null is the service's to refuse
  const std::filesystem::path path(platform::TranslatePath(std::u16string_view(directory)));
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

TZANTO_STATUS Refused(TZANTO_STATUS status) {
  ZLOG_RETURNING(status);
  return status;
}

void TearDownLastObject() {
  Manager::DeleteInstance();
  delete ZantoTools::GetInstance();
  DFU::DestroyInstance();
  MFShutdown();
  LogService::DestroyInstance();
}

}  // namespace

CZANTO_DLL::CZANTO_DLL() : m_selectedIndex(0) {
  std::lock_guard<std::mutex> lock(g_lifecycle);
  const int32_t count = ++g_liveObjects;
  ZLOG_DEBUG("CZANTO_DLL::CZANTO_DLL called Number of existing instances " << count);
  m_selectedIndex = 0;
  Manager* manager = Manager::Instance();
  if (g_liveObjects.load() == 1) StartFirstObject(manager);
  ZLOG_DEBUG("CZANTO_DLL::CZANTO_DLL ended");
}

CZANTO_DLL::CZANTO_DLL(const CZANTO_DLL& other) : m_selectedIndex(other.m_selectedIndex) {
  std::lock_guard<std::mutex> lock(g_lifecycle);
  ++g_liveObjects;
  Manager::Instance();
}

CZANTO_DLL& CZANTO_DLL::operator=(const CZANTO_DLL& other) {
  m_selectedIndex = other.m_selectedIndex;
  return *this;
}

CZANTO_DLL::~CZANTO_DLL() {
  std::lock_guard<std::mutex> lock(g_lifecycle);
  if (g_liveObjects.fetch_sub(1) != 1) return;
  TearDownLastObject();
}

int CZANTO_DLL::GetNumberOfConnectedZANTODevices() {
  ZLOG_INFO("CZANTO_DLL::GetNumberOfConnectedZANTODevices called");
  return Manager::Instance()->GetNumberOfConnectedZANTODevices();
}

TZANTO_STATUS CZANTO_DLL::GetListOfZANTODevices(TZANTODeviceDetails* list, int length) {
  // A list too short for the cameras answers "try again"; no list at all is the importer's error.
  if (list == nullptr || length < 0) {
    ZLOG_INFO("CZANTO_DLL::GetListOfZANTODevices called");
    return Refused(list == nullptr ? zantoNullArgument : zantoValueOutOfRange);
  }
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::Checked,
      {EntryLevel::Info, "CZANTO_DLL::GetListOfZANTODevices called",
       "CZANTO_DLL::GetListOfZANTODevices ended"},
      [&](Manager& manager, CameraObject&) { return manager.GetListOfZANTODevices(list, length); });
}

TZANTO_STATUS CZANTO_DLL::SelectZANTODevice(TZANTODeviceDetails* details) {
  ZLOG_INFO("CZANTO_DLL::SelectZANTODevice called");
  int index = -1;
  const TZANTO_STATUS status = Manager::Instance()->SelectZANTODevice(details, index);
  if (index < 0) {
    m_selectedIndex = 0;
    ZLOG_RETURNING(zantoDeviceNotConnected);
    return zantoDeviceNotConnected;
  }
  m_selectedIndex = index;
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  ZLOG_INFO("Camera with index: " << index << " was selected.");
  ZLOG_DEBUG("CZANTO_DLL::SelectZANTODevice ended");
  return zantoSuccess;
}

TZANTO_STATUS CZANTO_DLL::GetSelectedZANTODevice(TZANTODeviceDetails* details) {
  return zanto15::RunCameraFrame(m_selectedIndex, Presence::Checked, {},
                                 [&](Manager& manager, CameraObject&) {
                                   return manager.GetSelectedZANTODevice(m_selectedIndex, details);
                                 });
}

TZANTO_STATUS CZANTO_DLL::RegisterEventCallback(EventCallback callback) {
  return Manager::Instance()->RegisterEventCallback({callback, nullptr});
}

TZANTO_STATUS CZANTO_DLL::RegisterEventCallback(EventCallback callback, void* context) {
  return Manager::Instance()->RegisterEventCallback({callback, context});
}

TZANTO_STATUS CZANTO_DLL::UnRegisterEventCallback(EventCallback callback, void* context) {
  return Manager::Instance()->UnRegisterEventCallback(callback, context);
}

TZANTO_STATUS CZANTO_DLL::SetLogLevel(TLogLevel level, const char16_t* directory) {
  // A level off the scale would leave the logger as it was and still answer success.
  if (!IsLogLevel(level)) return Refused(zantoWrongArgument);
  LogService& log = LogService::Instance();
  if (level != LogLevel_Off) log.StartLogging();
  const TZANTO_STATUS levelStatus = log.SetLogLevel(level);
  const TZANTO_STATUS directoryStatus =
      LogDirectoryUsable(directory) ? log.SetLogDirectory(directory) : zantoWrongArgument;
  if (level == LogLevel_Off) log.StopLogging();
  const TZANTO_STATUS status = levelStatus != zantoSuccess ? levelStatus : directoryStatus;
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}

TZANTO_STATUS CZANTO_DLL::SetLogLevel(TLogLevel level) { return SetLogLevel(level, u"."); }

TZANTO_STATUS CZANTO_DLL::SetLogDirectory(const char16_t* directory) {
  if (!LogDirectoryUsable(directory)) return Refused(zantoWrongArgument);
  return LogService::Instance().SetLogDirectory(directory);
}

TZANTO_STATUS CZANTO_DLL::StopLogging() { return LogService::Instance().StopLogging(); }

void CZANTO_DLL::PrintLineToZantoLog(char* text) {
  if (text) ZLOG_INFO(text);
}

TZANTO_STATUS CZANTO_DLL::EnableFWLogs(int intervalMs, const char16_t* folder) {
  return Manager::Instance()->EnableFWLogs(m_selectedIndex, intervalMs, folder);
}

TZANTO_STATUS CZANTO_DLL::EnableFWLogs(int intervalMs) { return EnableFWLogs(intervalMs, u"."); }

TZANTO_STATUS CZANTO_DLL::DisableFWLogs() {
  return Manager::Instance()->DisableFWLogs(m_selectedIndex);
}

TZANTO_STATUS CZANTO_DLL::GetFlashLogs(const char16_t* folder) {
  return Manager::Instance()->GetFlashLogs(m_selectedIndex, folder);
}

}  // namespace Zanto

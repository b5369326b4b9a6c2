// The camera object's life (the first object starts the device manager, the last one tears the
// process-wide services down), opening, the log, enumeration and selection, and events.
#include "hwlib/legacy/api/zanto_dll.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "hwlib/base/log_level_range.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/legacy/api/call_frame.h"
#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/device/firmware_service.h"
#include "hwlib/legacy/device/manager.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/strings.h"

namespace Zanto {
namespace {

using zantodll::kApiUnit;
using zantodll::Line;
using zantodll::Needs;
using zantodll::RunCameraFrame;
using zantodll::WithStreams;

std::atomic<int32_t> g_instances{0};
// Objects made and destroyed on several threads at once: a first object's start-up and a last
// object's teardown never overlap another object's construction or destruction, so no object
// ever meets a manager that is being torn down.
std::mutex g_lifecycle;

// The list takes no length: importers size it by the count they asked for just before, on the same
// thread. The count can grow before the list is read (a camera arrived), so the list is cut to the
// count this thread was last given for the object; a thread that never asked gets the current one.
struct GivenCount {
  const CZANTO_DLL* object = nullptr;
  int count = -1;
};
thread_local GivenCount t_givenCount;

int ListCapacity(const CZANTO_DLL* object) {
  return t_givenCount.object == object ? std::max(t_givenCount.count, 0) : -1;
}

void TearDownProcessServices() {
  Manager::DeleteInstance();
  ZantoTools::DeleteInstance();
  LogService::DeleteInstance();
  DFU::DestroyInstance();
  MFShutdown();
}

std::string Narrow(const char16_t* text) { return platform::Utf16ToUtf8(text ? text : u""); }

}  // namespace

CZANTO_DLL::CZANTO_DLL() : m_selectedIndex(0) {
  std::lock_guard<std::mutex> lock(g_lifecycle);
  const int32_t count = ++g_instances;
  ZantoLog(LogLevel_Debug,
           FormatBounded("CZANTO_DLL::CZANTO_DLL called Number of existing instances %d", count));
  Manager* manager = Manager::Instance();
  if (g_instances.load() == 1) manager->StartFirstObject();
  Line("CZANTO_DLL::CZANTO_DLL ended");
}

CZANTO_DLL::CZANTO_DLL(const CZANTO_DLL& other) : m_selectedIndex(other.m_selectedIndex) {
  std::lock_guard<std::mutex> lock(g_lifecycle);
  if (++g_instances == 1) {
    Manager::Instance()->StartFirstObject();
  } else {
    Manager::Instance();
  }
}

CZANTO_DLL& CZANTO_DLL::operator=(const CZANTO_DLL& other) {
  m_selectedIndex = other.m_selectedIndex;
  return *this;
}

CZANTO_DLL::~CZANTO_DLL() {
  // A later object at the same address has not been given a count.
  if (t_givenCount.object == this) t_givenCount = {};
  std::lock_guard<std::mutex> lock(g_lifecycle);
  if (g_instances.fetch_sub(1) == 1) TearDownProcessServices();
}

TZANTO_STATUS CZANTO_DLL::InitCamera(TStreamType type, bool handleDeviceEvents) {
  Line("InitCamera called");
  Manager* manager = Manager::Instance();
  if (!manager->AcquireCamera(m_selectedIndex)) {
    LogFailureLine(kApiUnit, __LINE__);
    return zantoObjectNotExist;
  }
  ZantoCameraObjects* slot = manager->HeldCamera(m_selectedIndex);
  if (slot && slot->HasDetails()) {
    manager->SetHandleDeviceEvents(handleDeviceEvents);
    const TZANTO_STATUS status =
        WithStreams(*slot, [&](CameraStreams& streams) { return streams.InitCamera(type); });
    manager->ReleaseCamera(m_selectedIndex);
    if (status == zantoSuccess) {
      Line("InitCamera ended");
      return zantoSuccess;
    }
    LogFailureLine(kApiUnit, __LINE__);
    return status;
  }
  // No camera in the slot: one in DFU mode, or one the ACPI lines could bring there, wants the
  // firmware tool's recovery.
  if (!manager->IsDfuDevicePresent() && GetFirmwareService().AcpiEnterDfuMode() != zantoSuccess) {
    manager->ReleaseCamera(m_selectedIndex);
    return zantoDeviceNotConnected;
  }
  manager->ReleaseCamera(m_selectedIndex);
  LogFailureLine(kApiUnit, __LINE__);
  return zantoCamInRecoveryFlashtoolRecommended;
}

// --- The log.

TZANTO_STATUS CZANTO_DLL::SetLogLevel(TLogLevel level) { return SetLogLevel(level, u"."); }

TZANTO_STATUS CZANTO_DLL::SetLogLevel(TLogLevel level, const char16_t* directory) {
  // A level off the scale would open a log that writes everything (below 1) or nearly nothing.
  if (!IsLogLevel(level)) {
    LogFailureLine(zantodll::kApiUnit, __LINE__);
    return zantoWrongArgument;
  }
  return LogService::Instance().SetLogLevel(level, Narrow(directory ? directory : u"."));
}

TZANTO_STATUS CZANTO_DLL::SetLogDirectory(const char16_t* directory) {
  if (!directory) return zantoNullArgument;
  return LogService::Instance().SetLogDirectory(Narrow(directory));
}

TZANTO_STATUS CZANTO_DLL::StopLogging() { return LogService::Instance().StopLogging(); }

void CZANTO_DLL::PrintLineToZantoLog(char* text) {
  if (text) LogService::Instance().PrintLineToZantoLog(text);
}

// --- Enumeration and selection.

int CZANTO_DLL::GetNumberOfConnectedZANTODevices() {
  Line("CZANTO_DLL::GetNumberOfConnectedZANTODevices called");
  const int count = Manager::Instance()->GetNumberOfConnectedZANTODevices();
  t_givenCount = {this, count};
  return count;
}

TZANTO_STATUS CZANTO_DLL::GetListOfZANTODevices(TZANTODeviceDetails* list) {
  if (!list) {
    Line("CZANTO_DLL::GetListOfZANTODevices called");
    LogFailureLine(zantodll::kApiUnit, __LINE__);
    return zantoNullArgument;
  }
  return RunCameraFrame(
      m_selectedIndex, Needs::Device,
      {"CZANTO_DLL::GetListOfZANTODevices called", "CZANTO_DLL::GetListOfZANTODevices ended"},
      __LINE__, [&](Manager& manager, ZantoCameraObjects&) {
        return manager.GetListOfZANTODevices(list, ListCapacity(this));
      });
}

TZANTO_STATUS CZANTO_DLL::SelectZANTODevice(TZANTODeviceDetails* details) {
  Line("CZANTO_DLL::SelectZANTODevice called");
  int index = -1;
  const TZANTO_STATUS status = Manager::Instance()->SelectZANTODevice(details, index);
  if (status != zantoSuccess) {
    m_selectedIndex = 0;
    LogFailureLine(kApiUnit, __LINE__);
    return status;
  }
  m_selectedIndex = index;
  Line("CZANTO_DLL::SelectZANTODevice ended");
  return zantoSuccess;
}

TZANTO_STATUS CZANTO_DLL::GetSelectedZANTODevice(TZANTODeviceDetails* details) {
  return RunCameraFrame(m_selectedIndex, Needs::Device, {}, __LINE__,
                        [&](Manager& manager, ZantoCameraObjects&) {
                          return manager.GetSelectedZANTODevice(m_selectedIndex, details);
                        });
}

::Projection* CZANTO_DLL::GetCameraProjectionObject() {
  return Manager::Instance()->GetProjection(m_selectedIndex);
}

// --- Events.

TZANTO_STATUS CZANTO_DLL::RegisterEventCallback(EventCallback callback, void* context) {
  return Manager::Instance()->RegisterEventCallback({callback, context});
}

TZANTO_STATUS CZANTO_DLL::RegisterEventCallback(EventCallback callback) {
  return RegisterEventCallback(callback, nullptr);
}

TZANTO_STATUS CZANTO_DLL::UnRegisterEventCallback(EventCallback callback, void* context) {
  return Manager::Instance()->UnRegisterEventCallback(callback, context);
}

}  // namespace Zanto

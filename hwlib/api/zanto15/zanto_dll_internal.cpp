/*
 * Extends the camera object with restricted operations: thermal data of the projection, single
 * fields of the version report, a further firmware command form, frames with optional time stamps,
 * and direct control of the ACPI and DFU lines. Camera calls find their slot through the shared
 * Manager and the selected index inherited from CZANTO_DLL, while the ACPI and DFU calls go to the
 * DFU singleton and ignore the selection. Construction and InitCamera both open the restricted
 * abilities on the selected slot's stream handler, which the other operations do not repeat.
 */
#include "hwlib/api/zanto15/zanto_dll_internal.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hwlib/base/log_service.h"
#include "hwlib/base/text_conversion.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/api/zanto15/hal_frame.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"
#include "hwlib/streams/projection/projection.h"

using namespace Zanto;
using zanto15::EntryLevel;
using zanto15::Presence;

namespace {

// Passes the status through unchanged and logs only failures, so it can wrap a return expression.
TZANTO_STATUS Logged(TZANTO_STATUS status) {
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}

// The projection of the slot when it has calibration loaded.
Projection* CalibratedProjection(int index) {
  // A missing slot, a slot without a projection and a projection that is not valid all give null,
  // which the thermal methods turn into zantoNotInitialized. The slot keeps ownership, so callers
  // must not delete the pointer.
  CameraObject* slot = Manager::Instance()->GetCamera(index);
  Projection* projection = slot ? slot->m_projection.get() : nullptr;
  return projection && projection->IsValid() ? projection : nullptr;
}

}  // namespace

CZANTO_DLL_INTERNAL::CZANTO_DLL_INTERNAL() {
  ZLOG_INFO("CZANTO_DLL_INTERNAL::CZANTO_DLL_INTERNAL called");
  // The base constructor has already run and set the selection to 0, so this addresses the first
  // camera.
  OpenRestrictedAbilities();
  ZLOG_DEBUG("CZANTO_DLL_INTERNAL::CZANTO_DLL_INTERNAL ended");
}

// Only the base part, with its selected index, is copied; unlike the default constructor, this
// does not open the restricted abilities.
CZANTO_DLL_INTERNAL::CZANTO_DLL_INTERNAL(const CZANTO_DLL_INTERNAL& other) : CZANTO_DLL(other) {}

CZANTO_DLL_INTERNAL& CZANTO_DLL_INTERNAL::operator=(const CZANTO_DLL_INTERNAL& other) {
  CZANTO_DLL::operator=(other);
  return *this;
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::OpenRestrictedAbilities() {
  ZLOG_INFO("CZANTO_DLL_INTERNAL::OpenRestrictedAbilities called");
  // Without a slot or a stream handler nothing is opened, yet the method still returns
  // zantoSuccess, so the status does not tell whether a handler was reached.
  if (CameraObject* slot = Manager::Instance()->GetCamera(m_selectedIndex)) {
    if (StreamsHandlerFSM* handler = slot->StreamHandler()) handler->OpenRestrictedAbilities();
  }
  ZLOG_DEBUG("CZANTO_DLL_INTERNAL::OpenRestrictedAbilities ended");
  return zantoSuccess;
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::InitCamera(TStreamType type) {
  ZLOG_INFO("CZANTO_DLL_INTERNAL::InitCamera called");
  // Repeated here because the selection may have moved to another slot since construction. It
  // precedes the base call, so the handler gets it before the part is opened.
  OpenRestrictedAbilities();
  const TZANTO_STATUS status = CZANTO_DLL::InitCamera(type);
  ZLOG_DEBUG("CZANTO_DLL_INTERNAL::InitCamera ended");
  return status;
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::InitializeThermalData(TemperatureData reference,
                                                         IRThermalLoopParams params) {
  Projection* projection = CalibratedProjection(m_selectedIndex);
  if (!projection) return zantoNotInitialized;
  // This call's outcome is not reported: success here means only that a valid projection was
  // found. GetThermalData, in contrast, returns the projection's own status.
  projection->InitializeThermalData(reference, params);
  return zantoSuccess;
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::GetThermalData(TemperatureData& reference,
                                                  IRThermalLoopParams& params) {
  Projection* projection = CalibratedProjection(m_selectedIndex);
  if (!projection) return zantoNotInitialized;
  return projection->GetThermalData(reference, params);
}

void CZANTO_DLL_INTERNAL::StopWaitingForMissingCameras() {
  Manager::Instance()->StopWaitingForMissingCameras();
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::GetGVDFieldByName(const char* name, char* value) {
  // The caller's buffer must hold Manager::kGvdFieldBytes bytes, as no size is passed.
  return GetGVDFieldByName(name, value, static_cast<int>(Manager::kGvdFieldBytes));
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::GetGVDFieldByName(const char* name, char* value, int size) {
  ZLOG_INFO("CZANTO_DLL_INTERNAL::GetGVDFieldByName");
  return Manager::Instance()->GetGVDFieldByName(m_selectedIndex, name, value,
                                                size > 0 ? static_cast<size_t>(size) : 0);
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::GetGVDFieldByName(const char* name, char16_t* value) {
  return GetGVDFieldByName(name, value, static_cast<int>(Manager::kGvdFieldBytes));
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::GetGVDFieldByName(const char* name, char16_t* value, int size) {
  char narrow[Manager::kGvdFieldBytes] = {};
  // The field is read as narrow text into a local buffer first, so a failed query leaves the
  // caller's buffer untouched and its status wins over the check of value and size below.
  const TZANTO_STATUS status = GetGVDFieldByName(name, narrow);
  if (status != zantoSuccess) return status;
  if (!value || size <= 0) return zantoFailure;
  const std::u16string wide = Utf8ToWide(narrow);
  // Here size counts char16_t units, not bytes, and one is kept for the terminator. With size 8
  // and a field of 10 units, 7 are copied and value[7] ends the text; size 1 gives an empty text.
  const size_t units =
      std::min(wide.size(), std::min(static_cast<size_t>(size), Manager::kGvdFieldBytes) - 1);
  std::memcpy(value, wide.data(), units * sizeof(char16_t));
  value[units] = u'\0';
  return zantoSuccess;
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command) {
  Manager* manager = Manager::Instance();
  // A failed acquire returns at once without a release. After a successful one, every path must
  // reach ReleaseCamera, so add no early return in between.
  if (!manager->AcquireCamera(m_selectedIndex)) return zantoObjectNotExist;
  CompositeZANTOHal* hal = manager->GetCameraHal(m_selectedIndex);
  // A missing hardware layer becomes a status instead of a return, so the camera is still
  // released.
  const TZANTO_STATUS status =
      hal ? hal->PerfomAndSendHWmonitorCommand(command) : zantoDeviceNotConnected;
  manager->ReleaseCamera(m_selectedIndex);
  return Logged(status);
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::GetFrame(int handle, bool enableTimeStamps) {
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::Checked, {EntryLevel::Debug, "GetFrame called", "GetFrame ended"},
      [&](Manager&, CameraObject& slot) {
        // A slot without a stream handler answers zantoNotInitialized.
        return slot.StreamHandler() ? slot.StreamHandler()->GetFrame(handle, enableTimeStamps)
                                    : zantoNotInitialized;
      });
}

// Like the four ACPI methods after it, this acts on the machine's camera lines, acquires no camera
// slot and logs a failing status.
TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandResetCamera() {
  return Logged(DFU::GetInstance()->acpi.ResetCamera());
}
TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandEnterDfuMode() {
  return Logged(DFU::GetInstance()->acpi.EnterDfuMode());
}
TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandExitDfuMode() {
  return Logged(DFU::GetInstance()->acpi.ExitDfuMode());
}
TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandSetCameraPowerOff() {
  return Logged(DFU::GetInstance()->acpi.PowerOff());
}
TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandSetCameraPowerOn() {
  return Logged(DFU::GetInstance()->acpi.PowerOn());
}

bool CZANTO_DLL_INTERNAL::IsDFUConnected() { return DFU::GetInstance()->IsDFUConnected(); }

/*
 * Adds the internal calls on top of the camera object and keeps no state beyond the inherited slot
 * index. Calls on the selected camera take its slot from the manager, reach its streams or
 * projection while it is held, and release it before returning. The ACPI, DFU and wait-ending
 * calls go to process-wide services instead and ignore the selected index.
 */
#include "hwlib/legacy/api/zanto_dll_internal.h"

#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/legacy/api/call_frame.h"
#include "hwlib/legacy/device/firmware_service.h"
#include "hwlib/streams/projection/projection.h"

using namespace Zanto;

namespace {

// Passes the status through and adds a failure line when it is not zantoSuccess. The service call
// is the argument, so it has already run by then; `line` is the caller's, so the log tells the
// commands apart.
TZANTO_STATUS Acpi(TZANTO_STATUS status, int line) {
  if (status != zantoSuccess) LogFailureLine(zantodll::kApiUnit, line);
  return status;
}

// Runs `work` on the projection of the slot, with the slot held so that it stays while the work
// runs: zantoObjectNotExist without the slot or its projection, zantoNotInitialized while the
// projection holds no calibration.
template <class Work>
TZANTO_STATUS WithCalibratedProjection(int index, Work work) {
  Manager* manager = Manager::Instance();
  if (!manager->AcquireCamera(index)) return zantoObjectNotExist;
  ZantoCameraObjects* slot = manager->HeldCamera(index);
  CameraStreams* streams = slot ? slot->Streams() : nullptr;
  Projection* projection = streams ? streams->GetProjection() : nullptr;
  TZANTO_STATUS status = zantoObjectNotExist;
  // Validity is tested under the same hold as the work, and `work` must not keep the reference,
  // since the slot is released right after. For example, a slot with streams but no projection
  // leaves the status at zantoObjectNotExist.
  if (projection) status = projection->IsValid() ? work(*projection) : zantoNotInitialized;
  manager->ReleaseCamera(index);
  return status;
}

}  // namespace

CZANTO_DLL_INTERNAL::CZANTO_DLL_INTERNAL() = default;

CZANTO_DLL_INTERNAL::CZANTO_DLL_INTERNAL(const CZANTO_DLL_INTERNAL& other) = default;

CZANTO_DLL_INTERNAL::~CZANTO_DLL_INTERNAL() = default;

CZANTO_DLL_INTERNAL& CZANTO_DLL_INTERNAL::operator=(const CZANTO_DLL_INTERNAL& other) {
  // The index is the only state to copy. A field added to this class would have to be copied here
  // by hand, whereas the defaulted copy constructor would pick it up.
  CZANTO_DLL::operator=(other);
  return *this;
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::InitCamera(TStreamType type) {
  zantodll::Line("CZANTO_DLL_INTERNAL::InitCamera called");
  // The result is dropped on purpose of order only: opening goes on regardless, and the caller
  // sees just the status of the base call below. The slot is taken and released in here, then
  // taken again by that call.
  OpenRestrictedAbilities();
  return CZANTO_DLL::InitCamera(type, true);
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::OpenRestrictedAbilities() {
  zantodll::Line("CZANTO_DLL_INTERNAL::OpenRestrictedAbilities called");
  Manager* manager = Manager::Instance();
  // Stays the answer when the slot cannot be taken, is empty or has no streams.
  TZANTO_STATUS status = zantoObjectNotExist;
  if (manager->AcquireCamera(m_selectedIndex)) {
    ZantoCameraObjects* slot = manager->HeldCamera(m_selectedIndex);
    if (CameraStreams* streams = slot ? slot->Streams() : nullptr)
      status = streams->SetRestrictedAbilities(true);
    manager->ReleaseCamera(m_selectedIndex);
  }
  zantodll::Line("CZANTO_DLL_INTERNAL::OpenRestrictedAbilities ended");
  return status;
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::StopWaitingForMissingCameras() {
  Manager::Instance()->StopWaitingForMissingCameras();
  return zantoSuccess;
}

bool CZANTO_DLL_INTERNAL::IsDFUConnected() { return DFU::GetInstance()->IsDFUConnected(); }

TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandResetCamera() {
  return Acpi(GetFirmwareService().AcpiResetCamera(), __LINE__);
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandSetCameraPowerOff() {
  return Acpi(GetFirmwareService().AcpiPowerOff(), __LINE__);
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandSetCameraPowerOn() {
  return Acpi(GetFirmwareService().AcpiPowerOn(), __LINE__);
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandEnterDfuMode() {
  return Acpi(GetFirmwareService().AcpiEnterDfuMode(), __LINE__);
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::AcpiCommandExitDfuMode() {
  return Acpi(GetFirmwareService().AcpiExitDfuMode(), __LINE__);
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::InitializeThermalData(TemperatureData reference,
                                                         IRThermalLoopParams params) {
  return WithCalibratedProjection(m_selectedIndex, [&](Projection& projection) {
    // The arguments are handed over only once the projection holds a calibration; before that the
    // call stores nothing, so it has to be repeated after calibration.
    projection.InitializeThermalData(reference, params);
    return zantoSuccess;
  });
}

TZANTO_STATUS CZANTO_DLL_INTERNAL::GetThermalData(TemperatureData& reference,
                                                  IRThermalLoopParams& params) {
  return WithCalibratedProjection(m_selectedIndex, [&](Projection& projection) {
    return projection.GetThermalData(reference, params);
  });
}

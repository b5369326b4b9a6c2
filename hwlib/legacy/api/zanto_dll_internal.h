// CZANTO_DLL_INTERNAL: the camera object with the library's internal abilities: the internal
// stream formats, the ACPI lines, the DFU-mode check, the end of the part waits and the thermal
// model of the selected camera's projection.
#pragma once

#include "hwlib/base/zanto_export.h"
#include "hwlib/legacy/api/zanto_dll.h"

class ZANTO_EXPORT CZANTO_DLL_INTERNAL : public Zanto::CZANTO_DLL {
 public:
  // Defined in the library, which exports them with the virtual table: importers built against
  // it call these rather than making their own.
  CZANTO_DLL_INTERNAL();
  CZANTO_DLL_INTERNAL(const CZANTO_DLL_INTERNAL& other);
  // Copies the selected slot, as the base does.
  CZANTO_DLL_INTERNAL& operator=(const CZANTO_DLL_INTERNAL& other);
  ~CZANTO_DLL_INTERNAL() override;

  // Opens the restricted abilities, then CZANTO_DLL::InitCamera(type, true).
  Zanto::TZANTO_STATUS InitCamera(Zanto::TStreamType type);
  Zanto::TZANTO_STATUS OpenRestrictedAbilities();
  // Ends the asynchronous part waits at their next poll.
  Zanto::TZANTO_STATUS StopWaitingForMissingCameras();
  bool IsDFUConnected();
  Zanto::TZANTO_STATUS AcpiCommandResetCamera();
  Zanto::TZANTO_STATUS AcpiCommandSetCameraPowerOff();
  Zanto::TZANTO_STATUS AcpiCommandSetCameraPowerOn();
  Zanto::TZANTO_STATUS AcpiCommandEnterDfuMode();
  Zanto::TZANTO_STATUS AcpiCommandExitDfuMode();
  // The reference temperatures and the thermal model of the selected camera's projection: 0;
  // zantoObjectNotExist without a camera, zantoNotInitialized (outputs untouched) while its
  // projection holds no calibration. Setting them does not wake the loop; it takes them at its
  // next check.
  Zanto::TZANTO_STATUS InitializeThermalData(Zanto::TemperatureData reference,
                                             Zanto::IRThermalLoopParams params);
  Zanto::TZANTO_STATUS GetThermalData(Zanto::TemperatureData& reference,
                                      Zanto::IRThermalLoopParams& params);
};

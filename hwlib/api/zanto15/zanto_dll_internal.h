// CZANTO_DLL_INTERNAL: the camera object of the maker's own tools. It is a Zanto::CZANTO_DLL on
// the same selected camera and adds the internal-only stream formats (opened on construction and
// on every InitCamera), the thermal model of the camera's projection, fields of the version
// report by name, raw firmware commands, direct control of the ACPI lines, a frame request with
// an explicit time-stamp choice and the end of the searches for missing cameras.
#pragma once

#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/base/thermal_records.h"
#include "hwlib/base/zanto_export.h"
#include "hwlib/hal/command/command_records.h"

class ZANTO_EXPORT CZANTO_DLL_INTERNAL : public Zanto::CZANTO_DLL {
 public:
  CZANTO_DLL_INTERNAL();
  CZANTO_DLL_INTERNAL(const CZANTO_DLL_INTERNAL& other);
  CZANTO_DLL_INTERNAL& operator=(const CZANTO_DLL_INTERNAL& other);

  // Lets the selected camera's stream handler accept the internal-only formats; the flag stays
  // for the handler's life. Always zantoSuccess.
  Zanto::TZANTO_STATUS OpenRestrictedAbilities();
  Zanto::TZANTO_STATUS InitCamera(Zanto::TStreamType type) override;

  // The projection's thermal model; zantoNotInitialized while it has no calibration (outputs
  // untouched). No camera is acquired.
  Zanto::TZANTO_STATUS InitializeThermalData(Zanto::TemperatureData reference,
                                             Zanto::IRThermalLoopParams params);
  Zanto::TZANTO_STATUS GetThermalData(Zanto::TemperatureData& reference,
                                      Zanto::IRThermalLoopParams& params);

  void StopWaitingForMissingCameras();

  // One field of the version report by its name: at most 100 bytes (characters for the wide
  // form) with the terminator, cut to fit; the sized forms write at most `size`.
  Zanto::TZANTO_STATUS GetGVDFieldByName(const char* name, char* value);
  Zanto::TZANTO_STATUS GetGVDFieldByName(const char* name, char* value, int size);
  Zanto::TZANTO_STATUS GetGVDFieldByName(const char* name, char16_t* value);
  Zanto::TZANTO_STATUS GetGVDFieldByName(const char* name, char16_t* value, int size);

  // A raw firmware command built from the record; the answer fields are filled in.
  Zanto::TZANTO_STATUS PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command);

  // A frame order; when it starts the stream, `enableTimeStamps` also opens the camera's time
  // stamps.
  Zanto::TZANTO_STATUS GetFrame(int handle, bool enableTimeStamps);
  using Zanto::CZANTO_DLL::GetFrame;

  // The ACPI sequences (no camera acquired); 4200 without the ACPI control device.
  Zanto::TZANTO_STATUS AcpiCommandResetCamera();
  Zanto::TZANTO_STATUS AcpiCommandEnterDfuMode();
  Zanto::TZANTO_STATUS AcpiCommandExitDfuMode();
  Zanto::TZANTO_STATUS AcpiCommandSetCameraPowerOff();
  Zanto::TZANTO_STATUS AcpiCommandSetCameraPowerOn();
  bool IsDFUConnected();
};

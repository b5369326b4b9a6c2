// Process-wide services of the exported object (no slot, no take): mirrors of delivered frames,
// the firmware update and the ACPI lines, the version of the firmware image beside the program,
// and the legacy members.
#include <cstdio>

#include "hwlib/hal/utility/usb_dfu.h"
#include "hwlib/legacy/api/call_frame.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/legacy/device/firmware_service.h"
#include "hwlib/streams/mirror/general_image_processing.h"
#include "platform/win32/paths.h"

namespace Zanto {
namespace {

using zantodll::kApiUnit;

// Passes the status through unchanged, so it can wrap a return expression, and writes a failure
// line for anything but zantoSuccess. The line number is a parameter because __LINE__ has to be
// expanded at the call; used in here, it would give the same number for every caller.
TZANTO_STATUS Logged(TZANTO_STATUS status, int line) {
  if (status != zantoSuccess) LogFailureLine(kApiUnit, line);
  return status;
}

}  // namespace

// The five Mirror calls hand on the wrapper, output pointer and size untested and return the
// status as it comes. They do not go through Logged, so a failure gets no failure line from this
// layer.
TZANTO_STATUS CZANTO_DLL::MirrorDepth(TZANTOStreamWrapper* wrapper, void* output, int outputSize) {
  return GeneralImageProcessing::GetInstance()->MirrorDepth(wrapper, output, outputSize);
}

TZANTO_STATUS CZANTO_DLL::MirrorIR(TZANTOStreamWrapper* wrapper, void* output, int outputSize) {
  return GeneralImageProcessing::GetInstance()->MirrorIR(wrapper, output, outputSize);
}

TZANTO_STATUS CZANTO_DLL::MirrorUVMap(TZANTOStreamWrapper* wrapper, void* output, int outputSize) {
  return GeneralImageProcessing::GetInstance()->MirrorUVMap(wrapper, output, outputSize);
}

TZANTO_STATUS CZANTO_DLL::MirrorYUY2(TZANTOStreamWrapper* wrapper, void* output, int outputSize) {
  return GeneralImageProcessing::GetInstance()->MirrorYUY2(wrapper, output, outputSize);
}

TZANTO_STATUS CZANTO_DLL::MirrorVertices(TZANTOStreamWrapper* wrapper, void* output,
                                         int outputSize) {
  return GeneralImageProcessing::GetInstance()->MirrorVertices(wrapper, output, outputSize);
}

TZANTO_STATUS CZANTO_DLL::InstallACPIDriver() {
  return Logged(GetFirmwareService().InstallDriver(), __LINE__);
}

TZANTO_STATUS CZANTO_DLL::SetCameraPowerOff() {
  return Logged(GetFirmwareService().AcpiPowerOff(), __LINE__);
}

TZANTO_STATUS CZANTO_DLL::SetCameraPowerOn() {
  return Logged(GetFirmwareService().AcpiPowerOn(), __LINE__);
}

TZANTO_STATUS CZANTO_DLL::UpdateFirmware(ProgressCallback progress, OEMInfo info) {
  return Logged(GetFirmwareService().UpdateFirmware(progress, info), __LINE__);
}

// The three outputs are written only after the image has given its version word; on failure they
// keep the caller's values.
TZANTO_STATUS CZANTO_DLL::GetAttachedFirmwareVersionNumber(int& major, int& minor, int& build) {
  // The same check as the update's: an image it would refuse has no version either.
  uint16_t version = 0;
  if (!ReadImageVersionWord(version)) return Logged(zantoFailure, __LINE__);
  // The 16-bit word holds major in the top 4 bits, minor in the next 7 and build in the low 5. For
  // example 0x1234 gives 1, 17 and 20. The ranges are therefore 0 to 15, 0 to 127 and 0 to 31.
  major = static_cast<int>(version >> 12);
  minor = static_cast<int>((version >> 5) & 0x7F);
  build = static_cast<int>(version & 0x1F);
  return zantoSuccess;
}

// Both GetRevision overloads leave their records untouched, so a caller must test the status
// before reading them.
TZANTO_STATUS CZANTO_DLL::GetRevision(FWRevisionInfo&, DLLRevisionInfo&) {
  return zantoNotImplemented;
}

TZANTO_STATUS CZANTO_DLL::GetRevision(VersionInfo&, DLLRevisionInfo&) {
  return zantoNotImplemented;
}

TZANTO_STATUS CZANTO_DLL::GetFWData(VersionInfo&) { return zantoNotImplemented; }

TZANTO_STATUS CZANTO_DLL::GetFrameSync(int) { return zantoNotImplemented; }

int CZANTO_DLL::GetCurrentConfigurationMaxDepthValue() { return zantoNotImplemented; }

int CZANTO_DLL::GetCurrentConfigurationMaxIRValue() { return zantoNotImplemented; }

}  // namespace Zanto

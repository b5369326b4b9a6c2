// The module's export record and create function. The session loads the module by path, finds
// no plain "QVRDLLExportTable" and takes the record at ordinal 1; the information exports follow
// at 2 to 5.
#include <memory>
#include <mutex>

#include "core/qvr_ids.h"
#include "core/qvr_session_service.h"
#include "core/qvr_status.h"
#include "platform/win32/modules.h"
#include "platform/win32/version.h"
#include "primitives/provider/vexa.h"
#include "sdkmodule/qvrcamera_nox_m410/info_exports.h"
#include "sdkmodule/qvrcamera_nox_m410/module.h"

// The module's version; the record carries its first two numbers.
TS_VERSION_RESOURCE(u"libqvrcamera_nox_m410.dll",
                    {{1, 4, 27, 32425},
                     {1, 4, 27, 32425},
                     {{u"FileVersion", u"1.4.27.32425"}, {u"ProductVersion", u"1.4.27.32425"}}});

namespace {

using DLLExportTable = QVRSessionService::DLLExportTable;
using qvrcamera::kProjectionCuid;
using qvrcamera::kSerializableCuid;

constexpr int kCaptureCuid = static_cast<int>(0x83F72A50);

qvrStatus CreateModuleInstance(QVRSession* session, QVRSchedulerService* scheduler,
                               QVRAccelerator* accelerator, DLLExportTable* table, int cuid,
                               QVRBase** instance);

DLLExportTable MakeRecord() {
  DLLExportTable record{};
  record.createFunc = &CreateModuleInstance;
  record.suid = QVRSessionService::kSuid;
  record.desc.group = 4;
  record.desc.subgroup = 2;
  record.desc.version.major = 1;
  record.desc.version.minor = 4;
  record.desc.merit = 301;
  record.desc.vendor = 0x7A3C;
  record.desc.cuids[0] = static_cast<uint32_t>(kCaptureCuid);
  record.desc.cuids[1] = kProjectionCuid;
  record.desc.cuids[2] = kSerializableCuid;
  const char16_t name[] = u"Kolva(R) Tessaview(TM) Nox M410";
  static_assert(sizeof name / sizeof name[0] <= 256);
  for (size_t i = 0; name[i]; ++i) record.desc.friendlyName[i] = name[i];
  return record;
}

}  // namespace

namespace qvrcamera {

// Exported under its namespace-qualified (mangled) name only, so the plain name does not resolve.
__attribute__((visibility("default"))) DLLExportTable QVRDLLExportTable = MakeRecord();

}  // namespace qvrcamera

namespace {

// The samples' primitives (the colour mirror of older sessions) take the processor's level from
// the moment the module is loaded; the status only says whether the processor is the maker's,
// and the level is set either way.
const bool g_primitivesLevelChosen = (static_cast<void>(vexa::provider::vexaInit()), true);

// Before any caller reads the record: the implementation id comes from the camera binding.
const bool g_iuidSet = [] {
  qvrcamera::QVRDLLExportTable.desc.iuid = qvrcamera::GetCameraInstance()->QueryImplementationId();
  return true;
}();

qvrStatus CreateModuleInstance(QVRSession* session, QVRSchedulerService* scheduler, QVRAccelerator*,
                               DLLExportTable*, int cuid, QVRBase** instance) {
  return qvrcamera::CreateInstance(session, scheduler, cuid, instance,
                                   &qvrcamera::GetPlatformClientInstance);
}

}  // namespace

TS_EXPORT_ORDINALS({1, "QVRDLLExportTable", reinterpret_cast<void*>(&qvrcamera::QVRDLLExportTable)},
                   {2, "Info_GetNumberDevices", reinterpret_cast<void*>(&Info_GetNumberDevices)},
                   {3, "Info_QueryGVD", reinterpret_cast<void*>(&Info_QueryGVD)},
                   {4, "Info_QueryProperty", reinterpret_cast<void*>(&Info_QueryProperty)},
                   {5, "Info_SelectDevice", reinterpret_cast<void*>(&Info_SelectDevice)});

/*
 * Answers four C queries about the connected cameras: their number, the choice of one, a text
 * report on the chosen one, and a single property. They share one library object, so a selection
 * made in one call decides what a later report describes. The report and the property query start
 * the camera before reading it. Failures come back as QVR status codes, except in the count, which
 * gives 0 without a library.
 */
#include "sdkmodule/qvrcamera_nox_m410/info_exports.h"

#include <memory>
#include <new>

#include "core/qvr_status.h"
#include "sdkmodule/qvrcamera_nox_m410/info_report.h"

namespace {

constexpr int kOemIdProperty = 0x30874A47;

// Made on first use and kept for the process: the library keeps the selection behind it.
Zanto::CZANTO_DLL* Library() {
  // A failed allocation gives null, and the static keeps that null for later calls too, so callers
  // test the pointer.
  static Zanto::CZANTO_DLL* library = new (std::nothrow) Zanto::CZANTO_DLL();
  return library;
}

bool InitCamera(Zanto::CZANTO_DLL& library) {
  const Zanto::TZANTO_STATUS status = library.InitCamera(Zanto::StreamType_ColorAndDepth, true);
  // A camera that is already running counts as success, because each report or property query
  // comes through here again.
  return status == Zanto::zantoSuccess || status == Zanto::zantoCameraAlreadyInitialized;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int Info_GetNumberDevices() {
  Zanto::CZANTO_DLL* library = Library();
  return library ? library->GetNumberOfConnectedZANTODevices() : 0;
}

__attribute__((visibility("default"))) int Info_SelectDevice(int index) {
  const int count = Info_GetNumberDevices();
  Zanto::CZANTO_DLL* library = Library();
  if (count <= 0 || index < 0 || index >= count || !library) return QVR_STATUS_INIT_FAILED;
  std::unique_ptr<Zanto::TZANTODeviceDetails[]> list(new (std::nothrow)
                                                         Zanto::TZANTODeviceDetails[count]);
  if (!list) return QVR_STATUS_ALLOC_FAILED;
  if (library->GetListOfZANTODevices(list.get()) != Zanto::zantoSuccess ||
      library->SelectZANTODevice(&list[index]) != Zanto::zantoSuccess) {
    return QVR_STATUS_INIT_FAILED;
  }
  return 0;
}

__attribute__((visibility("default"))) int Info_QueryGVD(char16_t* buffer, int capacity) {
  if (!buffer) return QVR_STATUS_HANDLE_INVALID;
  if (capacity < 2) {
    if (capacity == 1) buffer[0] = u'\0';
    return QVR_STATUS_ITEM_UNAVAILABLE;
  }
  Zanto::CZANTO_DLL* library = Library();
  if (!library) return QVR_STATUS_ALLOC_FAILED;
  if (!InitCamera(*library)) return QVR_STATUS_INIT_FAILED;
  Zanto::TZANTODeviceDetails details;
  if (library->GetSelectedZANTODevice(&details) != Zanto::zantoSuccess) {
    return QVR_STATUS_INIT_FAILED;
  }
  qvrcamera::ReportWriter writer(buffer, capacity);
  if (int status = qvrcamera::WriteDeviceEntries(writer, details)) return status;
  Zanto::TGVDInfo gvd{};
  if (library->GetGVD(gvd) != Zanto::zantoSuccess) {
    // The identity entries are already in the buffer; closing them here leaves the caller
    // terminated text beside the error status.
    writer.Finish();
    return QVR_STATUS_INIT_FAILED;
  }
  if (int status = qvrcamera::WriteVersionEntries(writer, gvd)) return status;
  writer.Finish();
  return 0;
}

__attribute__((visibility("default"))) int Info_QueryProperty(int id, int* value) {
  if (!value) return QVR_STATUS_HANDLE_INVALID;
  Zanto::CZANTO_DLL* library = Library();
  if (!library) return QVR_STATUS_ALLOC_FAILED;
  Zanto::TGVDInfo gvd{};
  // The camera is read before the id is checked, so without a camera even an unknown id gives
  // QVR_STATUS_INIT_FAILED.
  if (!InitCamera(*library) || library->GetGVD(gvd) != Zanto::zantoSuccess) {
    return QVR_STATUS_INIT_FAILED;
  }
  if (id != kOemIdProperty) return QVR_STATUS_PARAM_UNSUPPORTED;
  const auto* g = reinterpret_cast<const unsigned char*>(&gvd);
  // These are the two little-endian words the report prints as OemId: bytes 5, 0, 2, 0 from offset
  // 156 give low 5 and high 2, hence 2 * 65536 + 5 = 131077, where the report shows 2.5.
  const int high = g[158] | (g[159] << 8);
  const int low = g[156] | (g[157] << 8);
  *value = high * 65536 + low;
  return 0;
}

}  // extern "C"

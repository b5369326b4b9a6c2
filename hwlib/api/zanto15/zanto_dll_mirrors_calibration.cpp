// The camera object's mirror and calibration rows: the mirrors forward to the mirroring service
// without the call frame; the calibration reads run the frame without the presence check; the
// projection object is looked up without acquiring the slot.
#include "hwlib/api/device/manager.h"
#include "hwlib/api/zanto15/call_frame.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/mirror/general_image_processing.h"
#include "hwlib/streams/projection/projection.h"

namespace Zanto {

namespace {

using zanto15::EntryLevel;
using zanto15::Presence;

// Serves both calibration record types with one body: the type of `out` selects the
// GetCalibrationData overload of the slot's HAL, so a further record type needs only a matching
// HAL overload and a public row that names its entry line.
template <class Calibration>
TZANTO_STATUS ReadCalibration(const int32_t& selected, const char* entry, Calibration& out) {
  return zanto15::RunCameraFrame(selected, Presence::NotChecked, {EntryLevel::Info, entry, nullptr},
                                 [&](Manager&, CameraObject& slot) {
                                   // A slot can be acquired and still have no HAL, so the pointer
                                   // is tested inside the frame; `out` is then left as the caller
                                   // passed it and the row answers zantoFailure.
                                   return slot.m_hal ? slot.m_hal->GetCalibrationData(out)
                                                     : zantoFailure;
                                 });
}

}  // namespace

// The mirror rows never read m_selectedIndex: what they work on comes entirely from the wrapper
// and the output buffer, so the result does not depend on which camera this object has selected.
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

TZANTO_STATUS CZANTO_DLL::GetCalibrationData(TCalibrationData& calibrationData) {
  return ReadCalibration(m_selectedIndex,
                         "CZANTO_DLL::GetCalibrationData(OUT TCalibrationData &CalibrationData)",
                         calibrationData);
}

TZANTO_STATUS CZANTO_DLL::GetCalibrationData(TCalibrationParameters& calibrationData) {
  return ReadCalibration(
      m_selectedIndex,
      "CZANTO_DLL::GetCalibrationData(OUT TCalibrationParameters &CalibrationData)",
      calibrationData);
}

::Projection* CZANTO_DLL::GetCameraProjectionObject() {
  // The pointer is borrowed: the slot's m_projection keeps ownership, so the caller must not
  // delete it. Nothing is held for the caller after the return. Null means either no slot for the
  // selected index or a slot without a projection yet.
  CameraObject* slot = Manager::Instance()->GetCamera(m_selectedIndex);
  return slot ? slot->m_projection.get() : nullptr;
}

}  // namespace Zanto

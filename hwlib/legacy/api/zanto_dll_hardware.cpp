// The hardware-layer rows (the selected camera's composite; no device record needed), the
// version report and the vendor-control checks.
#include <cstring>
#include <iterator>

#include "hwlib/legacy/api/call_frame.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/device/gvd_report.h"

namespace Zanto {
namespace {

using zantodll::kApiUnit;
using zantodll::Lines;
using zantodll::Needs;
using zantodll::RunCameraFrame;
using zantodll::WithHal;

// Joins the two layers a hardware row needs: RunCameraFrame takes the slot and WithHal hands its
// composite to `work`. `line` comes from the member that calls, because __LINE__ written in here
// would be the same number for every row.
template <class Work>
TZANTO_STATUS HalRow(int32_t index, const Lines& lines, int line, Work&& work) {
  return RunCameraFrame(index, Needs::Camera, lines, line,
                        [&](Manager&, ZantoCameraObjects& slot) { return WithHal(slot, work); });
}

// The vendor default values and the properties they are checked against, in checking order.
struct VendorValue {
  Property property;
  // A pointer to member, so one table serves whichever OEMInfo record is passed in; `info.*field`
  // reads the value. A field of another type than int32_t cannot be listed without changing this.
  int32_t OEMInfo::*field;
};
// The order decides the outcome when several values are bad: the status of the first failing row
// is returned and later rows are not looked at. An OEMInfo field without a row here is written to
// the camera unchecked.
constexpr VendorValue kVendorValues[] = {
    {ZANTO_PROPERTY_COLOR_EXPOSURE, &OEMInfo::UvcExposureTimeAbsoluteControl},
    {ZANTO_PROPERTY_COLOR_BRIGHTNESS, &OEMInfo::UvcBrightnessControl},
    {ZANTO_PROPERTY_COLOR_CONTRAST, &OEMInfo::UvcContrastControl},
    {ZANTO_PROPERTY_COLOR_GAIN, &OEMInfo::UvcGainControl},
    {ZANTO_PROPERTY_COLOR_GAMMA, &OEMInfo::UvcGammaControl},
    {ZANTO_PROPERTY_COLOR_HUE, &OEMInfo::UvcHueControl},
    {ZANTO_PROPERTY_COLOR_SATURATION, &OEMInfo::UvcSaturationControl},
    {ZANTO_PROPERTY_COLOR_SHARPNESS, &OEMInfo::UvcSharpnessControl},
    {ZANTO_PROPERTY_COLOR_WHITE_BALANCE, &OEMInfo::UvcWhiteBalanceTemperatureControl},
    {ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, &OEMInfo::UvcPowerLineFrequencyControl},
    {ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION, &OEMInfo::UvcBacklightCompensationControl},
    {ZANTO_PROPERTY_MF_LASER_POWER, &OEMInfo::EuLaserPower},
    {ZANTO_PROPERTY_MF_ACCURACY, &OEMInfo::EuDepthAccuracy},
    {ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, &OEMInfo::EuMotionVsRangeTrade},
    {ZANTO_PROPERTY_MF_FILTER_OPTION, &OEMInfo::EuFilterOption},
    {ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD, &OEMInfo::EuConfidenceThreshold},
};

}  // namespace

TZANTO_STATUS CZANTO_DLL::SendHWmonitorCommand(TZANTOCommandDetails& command) {
  return HalRow(m_selectedIndex, {"CZANTO_DLL::SendHWmonitorCommand", nullptr}, __LINE__,
                [&](CompositeZANTOHal& hal) { return hal.SendHWmonitorCommand(command); });
}

TZANTO_STATUS CZANTO_DLL::SendHWmonitorCommand(TZANTODeviceDetails* details,
                                               TZANTOCommandDetails& command) {
  // Goes through the manager rather than HalRow, because the target is found from `details` and
  // need not be the selected camera. The frame itself still runs on the selected slot.
  return RunCameraFrame(m_selectedIndex, Needs::Camera,
                        {"CZANTO_DLL::SendHWmonitorCommand", nullptr}, __LINE__,
                        [&](Manager& manager, ZantoCameraObjects&) {
                          return manager.SendHWmonitorCommand(details, command);
                        });
}

TZANTO_STATUS CZANTO_DLL::ReadTemperatures(TemperatureData& temperatures) {
  return HalRow(m_selectedIndex, {"CZANTO_DLL::ReadTemperatures", nullptr}, __LINE__,
                [&](CompositeZANTOHal& hal) { return hal.ReadTemperatures(temperatures); });
}

TZANTO_STATUS CZANTO_DLL::CameraHWReset() {
  return HalRow(m_selectedIndex, {"CZANTO_DLL::HWReset", nullptr}, __LINE__,
                [&](CompositeZANTOHal& hal) { return hal.CameraHWReset(); });
}

TZANTO_STATUS CZANTO_DLL::ConnectivityCheck(ConnectivityCheckInfo& info) {
  return HalRow(m_selectedIndex, {"CZANTO_DLL::ConnectivityCheck", nullptr}, __LINE__,
                [&](CompositeZANTOHal& hal) { return hal.ConnectivityCheck(info); });
}

TZANTO_STATUS CZANTO_DLL::GetFWLastError() {
  return HalRow(m_selectedIndex, {"CZANTO_DLL::GetFWLastError", nullptr}, __LINE__,
                [&](CompositeZANTOHal& hal) { return hal.GetFWLastError(); });
}

TZANTO_STATUS CZANTO_DLL::ActivateDebugFormat(bool on) {
  zantodll::Line("CZANTO_DLL::ActivateDebugFormat");
  // This row logs no failure line of its own.
  Manager* manager = Manager::Instance();
  // A failed take returns at once, since there is nothing to give back. From here on each path
  // must reach ReleaseCamera.
  if (!manager->AcquireCamera(m_selectedIndex)) return zantoObjectNotExist;
  ZantoCameraObjects* slot = manager->HeldCamera(m_selectedIndex);
  // An empty slot and a slot without a composite both give zantoObjectNotExist. The call has to
  // finish before the release below, as the slot pointer is used only while the slot is held.
  const TZANTO_STATUS status =
      slot && slot->Hal() ? slot->Hal()->ActivateDebugFormat(on) : zantoObjectNotExist;
  manager->ReleaseCamera(m_selectedIndex);
  return status;
}

TZANTO_STATUS CZANTO_DLL::ReadDefaultVendorControlSet(OEMInfo& info) {
  return HalRow(m_selectedIndex, {"CZANTO_DLL::ReadDefaultVendorControlSet", nullptr}, __LINE__,
                [&](CompositeZANTOHal& hal) { return hal.ReadDefaultVendorControlSet(info); });
}

TZANTO_STATUS CZANTO_DLL::WriteDefaultVendorControlSet(OEMInfo info) {
  zantodll::Line("CZANTO_DLL::WriteDefaultVendorControlSet");
  // The check is complete before the write row starts, so a record with one value out of range
  // changes nothing on the camera. Its status goes back as it is, which tells a failed range query
  // from a value outside its range.
  const TZANTO_STATUS checked = CheckDefaultVendorControlSet(info);
  if (checked != zantoSuccess) return checked;
  // The lines are empty because the call was already logged above, ahead of the check; naming it
  // here would log it twice.
  return HalRow(m_selectedIndex, {}, __LINE__,
                [&](CompositeZANTOHal& hal) { return hal.WriteDefaultVendorControlSet(info); });
}

TZANTO_STATUS CZANTO_DLL::GetCalibrationData(TCalibrationData& data) {
  return HalRow(m_selectedIndex,
                {"CZANTO_DLL::GetCalibrationData(OUT TCalibrationData &CalibrationData)", nullptr},
                __LINE__, [&](CompositeZANTOHal& hal) { return hal.GetCalibrationData(data); });
}

TZANTO_STATUS CZANTO_DLL::GetCalibrationData(TCalibrationParameters& data) {
  return HalRow(
      m_selectedIndex,
      {"CZANTO_DLL::GetCalibrationData(OUT TCalibrationParameters &CalibrationData)", nullptr},
      __LINE__, [&](CompositeZANTOHal& hal) { return hal.GetCalibrationData(data); });
}

TZANTO_STATUS CZANTO_DLL::GetRevision(FWRevisionInfo& firmware, DLLRevisionInfo& library,
                                      HWRevisionInfo& hardware) {
  return HalRow(m_selectedIndex, {"CZANTO_DLL::GetRevision", "CZANTO_DLL::GetRevision ended"},
                __LINE__, [&](CompositeZANTOHal& hal) {
                  const TZANTO_STATUS status = hal.GetFWData(firmware, hardware);
                  // The library's revision is a constant of this build, not something read from
                  // the camera. It is filled in only after the firmware and hardware data were
                  // read, so on failure `library` keeps what the caller had in it.
                  if (status == zantoSuccess) library = kLibraryRevision;
                  return status;
                });
}

TZANTO_STATUS CZANTO_DLL::GetGVD(TGVDInfo& gvd) {
  const TZANTO_STATUS status = HalRow(m_selectedIndex, {"CZANTO_DLL::GetGVD", nullptr}, __LINE__,
                                      [&](CompositeZANTOHal& hal) { return hal.GetGVD(gvd); });
  // The revision is logged from the record just read, so only a successful read may reach this;
  // after a failure the fields need not hold anything meaningful.
  if (status == zantoSuccess) {
    ZantoLog(LogLevel_Debug,
             FormatBounded("DLL Revision  %d.%d.%d.%d ", gvd.DllRevision[0], gvd.DllRevision[1],
                           gvd.DllRevision[2], gvd.DllRevision[3]));
  }
  return status;
}

// Works in two steps, each with its own frame: the other overload reads the record, then a second
// frame turns it into text. The slot is therefore not held across both, and the second step can
// fail after the first succeeded. A null `text` is refused before the camera is touched.
TZANTO_STATUS CZANTO_DLL::GetGVD(char* text) {
  if (!text) return zantoNullArgument;
  TGVDInfo gvd{};
  const TZANTO_STATUS read = GetGVD(gvd);
  if (read != zantoSuccess) {
    LogFailureLine(kApiUnit, __LINE__);
    return read;
  }
  // The report is formatted into a buffer of its own and copied with its bound, so the caller's
  // 1024 bytes are never overrun.
  return RunCameraFrame(m_selectedIndex, Needs::Camera, {"CZANTO_DLL::GVDToString", nullptr},
                        __LINE__, [&](Manager&, ZantoCameraObjects&) {
                          char report[kGvdReportBytes];
                          const TZANTO_STATUS status = GVDToString(gvd, report);
                          // Copies the whole array, not just the text up to its terminator, so the
                          // caller's buffer must have the full size even for a short report. When
                          // formatting fails, `text` is left as it was.
                          if (status == zantoSuccess) std::memcpy(text, report, sizeof(report));
                          return status;
                        });
}

// Has no cheaper way to the length than producing the whole report, so each call reads the camera
// again. The terminator is not counted: a report of 700 characters gives 700. The result must not
// be used to size the buffer for GetGVD, which writes its full fixed size.
int CZANTO_DLL::getGVDStringSize() {
  char text[kGvdReportBytes] = {};
  if (GetGVD(text) != zantoSuccess) return 0;
  return static_cast<int>(strnlen(text, sizeof(text)));
}

TZANTO_STATUS CZANTO_DLL::CheckDefaultVendorControlSet(OEMInfo info) {
  for (const VendorValue& vendor : kVendorValues) {
    // The conversion to float is exact up to 16777216 in magnitude; above that neighbouring
    // integers merge, so 16777217 is compared as 16777216.
    const TZANTO_STATUS status =
        IsValueInPropertyRange(vendor.property, static_cast<float>(info.*vendor.field));
    if (status != zantoSuccess) {
      LogFailureLine(kApiUnit, __LINE__);
      return status;
    }
  }
  return zantoSuccess;
}

// Asks for the property's current limits on each call and keeps none, so the answer follows the
// selected camera. A failed query returns its own status, while zantoFailure from the comparison
// means out of range.
TZANTO_STATUS CZANTO_DLL::IsValueInPropertyRange(Property property, float value) {
  RangeF32 range{};
  float step = 0;
  float defaultValue = 0;
  bool autoCapable = false;
  const TZANTO_STATUS status = QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  if (status != zantoSuccess) {
    LogFailureLine(kApiUnit, __LINE__);
    return status;
  }
  // Both ends belong to the range: with limits 0 and 10, 10 passes and 10.5 gives zantoFailure.
  // The step is not considered, so 3 passes even where the step is 2.
  return value > range.max || value < range.min ? zantoFailure : zantoSuccess;
}

}  // namespace Zanto

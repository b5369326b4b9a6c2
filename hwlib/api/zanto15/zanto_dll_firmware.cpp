// The camera object's rows on the firmware's command channel: raw commands, temperatures, reset,
// connectivity, the last error, the firmware version and revisions, the version report (GVD) in
// both forms, the debug format and the compatibility mode; and the legacy rows that do nothing.
#include <cstring>

#include "hwlib/base/log_service.h"
#include "hwlib/api/zanto15/hal_frame.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/hal/command/command_records.h"

namespace Zanto {
namespace {

using zanto15::EntryLevel;
using zanto15::Presence;

// Shared by both overloads, so a refused record and a sent one leave the same entry line in the
// log.
constexpr const char* kSendEntry = "CZANTO_DLL::SendHWmonitorCommand";

// A record whose packet or answer room lies outside what the record holds is not sent.
bool CommandRecordFits(const TZANTOCommandDetails& command) {
  // Both ends of each range are allowed: a packet of 0 bytes with answer room of 1024 passes,
  // while a packet of 1004 bytes or a size of -1 is refused. Both overloads call this before they
  // touch the manager or the hardware layer.
  return command.packetSize >= 0 && command.packetSize <= kCommandPacketBytes &&
         command.answerSize >= 0 && command.answerSize <= kAnswerReadBytes;
}

// Logs both sizes beside their permitted ranges, so the log shows which one was out of range, and
// hands back zantoFailure for the caller to return directly.
TZANTO_STATUS RefuseRecord(const TZANTOCommandDetails& command) {
  ZLOG_WARN("Command record refused: packet "
            << command.packetSize << " bytes (0.." << kCommandPacketBytes << "), answer room "
            << command.answerSize << " bytes (0.." << kAnswerReadBytes << ")");
  ZLOG_RETURNING(zantoFailure);
  return zantoFailure;
}

}  // namespace

TZANTO_STATUS CZANTO_DLL::SendHWmonitorCommand(TZANTODeviceDetails* details,
                                               TZANTOCommandDetails& command) {
  ZLOG_INFO(kSendEntry);
  if (!CommandRecordFits(command)) return RefuseRecord(command);
  // The manager holds the slot of the camera the record names while it sends; the selected
  // camera plays no part.
  const TZANTO_STATUS status = Manager::Instance()->SendHWmonitorCommand(details, command);
  // This overload goes straight to the manager instead of through RunHalFrame, so it logs its
  // entry and a failing status itself.
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}

TZANTO_STATUS CZANTO_DLL::SendHWmonitorCommand(TZANTOCommandDetails& command) {
  if (!CommandRecordFits(command)) {
    // A refusal returns before RunHalFrame is given the entry text, so the entry line has to be
    // written here.
    ZLOG_INFO(kSendEntry);
    return RefuseRecord(command);
  }
  return zanto15::RunHalFrame(
      m_selectedIndex, Presence::NotChecked, {EntryLevel::Info, kSendEntry},
      [&](CompositeZANTOHal& hal) { return hal.SendHWmonitorCommand(command); });
}

// The lambda captures the record by reference, so the hardware layer writes into the caller's
// object directly.
TZANTO_STATUS CZANTO_DLL::ReadTemperatures(TemperatureData& temperatures) {
  return zanto15::RunHalFrame(
      m_selectedIndex, Presence::NotChecked, {EntryLevel::Info, "CZANTO_DLL::ReadTemperatures"},
      [&](CompositeZANTOHal& hal) { return hal.ReadTemperatures(temperatures); });
}

// The entry text differs from the method name: look for "CZANTO_DLL::HWReset" in the log.
TZANTO_STATUS CZANTO_DLL::CameraHWReset() {
  return zanto15::RunHalFrame(m_selectedIndex, Presence::NotChecked,
                              {EntryLevel::Info, "CZANTO_DLL::HWReset"},
                              [](CompositeZANTOHal& hal) { return hal.CameraHWReset(); });
}

TZANTO_STATUS CZANTO_DLL::ConnectivityCheck(ConnectivityCheckInfo& info) {
  return zanto15::RunHalFrame(m_selectedIndex, Presence::NotChecked,
                              {EntryLevel::Info, "CZANTO_DLL::ConnectivityCheck"},
                              [&](CompositeZANTOHal& hal) { return hal.ConnectivityCheck(info); });
}

// The returned status is itself the answer. There is no output parameter, so the caller reads the
// firmware's error from the return value.
TZANTO_STATUS CZANTO_DLL::GetFWLastError() {
  return zanto15::RunHalFrame(m_selectedIndex, Presence::NotChecked,
                              {EntryLevel::Info, "CZANTO_DLL::GetFWLastError"},
                              [](CompositeZANTOHal& hal) { return hal.GetFWLastError(); });
}

// Passes Presence::Checked, as the three-record GetRevision does; the other frames here that take
// a Presence pass NotChecked.
TZANTO_STATUS CZANTO_DLL::GetFwVersion(ChangeSetVersion& version) {
  return zanto15::RunHalFrame(m_selectedIndex, Presence::Checked,
                              {EntryLevel::Info, "CZANTO_DLL::GetFwVersion"},
                              [&](CompositeZANTOHal& hal) { return hal.GetFwVersion(version); });
}

TZANTO_STATUS CZANTO_DLL::GetRevision(FWRevisionInfo& fw, DLLRevisionInfo& dll,
                                      HWRevisionInfo& hw) {
  return zanto15::RunHalFrame(
      m_selectedIndex, Presence::Checked,
      {EntryLevel::Info, "CZANTO_DLL::GetRevision", "CZANTO_DLL::GetRevision ended"},
      [&](CompositeZANTOHal& hal) {
        // One hardware call fills both the firmware and the hardware record. The library's
        // revision is a constant of this build and is copied only after that call succeeds, so on
        // failure the caller's dll record keeps its old content.
        const TZANTO_STATUS status = hal.GetFWData(fw, hw);
        if (status == zantoSuccess) dll = kLibraryRevision;
        return status;
      });
}

TZANTO_STATUS CZANTO_DLL::GetGVD(TGVDInfo& gvd) {
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::NotChecked, {EntryLevel::Info, "CZANTO_DLL::GetGVD"},
      [&](Manager&, CameraObject& slot) {
        // The generation is a property of the slot, hence RunCameraFrame rather than RunHalFrame.
        // It is tested before m_hal, so a 1.5 slot answers zantoNotSupported even when it has no
        // hardware layer; a slot of the other generation without one answers
        // zantoDeviceNotConnected.
        if (zanto15::IsGeneration15(slot)) {
          ZLOG_WARN("GetGVD(TGVDInfo&) is depricated for Zanto1.5!");
          return zantoNotSupported;
        }
        return slot.m_hal ? slot.m_hal->GetGVD(gvd) : zantoDeviceNotConnected;
      });
}

TZANTO_STATUS CZANTO_DLL::GetGVD(char* text) {
  // No size comes from the caller, so the buffer must have room for the full
  // Manager::kGvdTextBytes.
  return GetGVD(text, static_cast<int>(Manager::kGvdTextBytes));
}

TZANTO_STATUS CZANTO_DLL::GetGVD(char* text, int size) {
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::NotChecked, {EntryLevel::Info, "CZANTO_DLL::GetGvd(string)"},
      [&](Manager& manager, CameraObject&) {
        // A negative size becomes 0 before the conversion to size_t; converted directly, -1 would
        // turn into a huge room. A size of 256 passes through as 256.
        return manager.GetGVDString(m_selectedIndex, text,
                                    size > 0 ? static_cast<size_t>(size) : 0);
      });
}

int CZANTO_DLL::getGVDStringSize() {
  char text[Manager::kGvdTextBytes];
  // The status of the query below is ignored. The zeroed buffer is what makes a query that wrote
  // nothing measure as 0.
  std::memset(text, 0, sizeof(text));
  GetGVD(text);
  // The terminator is not counted: a report of 300 characters returns 300, and a buffer for it
  // needs 301 bytes. Each call fetches the whole report again just to measure it.
  return static_cast<int>(strnlen(text, sizeof(text)));
}

TZANTO_STATUS CZANTO_DLL::ActivateDebugFormat(bool on) {
  // RunQuietHalFrame takes no entry text, so this method and the two compatibility mode methods
  // write their own entry line first.
  ZLOG_INFO("CZANTO_DLL::ActivateDebugFormat");
  return zanto15::RunQuietHalFrame(
      m_selectedIndex, [&](CompositeZANTOHal& hal) { return hal.ActivateDebugFormat(on); });
}

TZANTO_STATUS CZANTO_DLL::SetCompatibilityMode(bool on) {
  ZLOG_INFO("CZANTO_DLL::SetCompatibilityMode");
  return zanto15::RunQuietHalFrame(
      m_selectedIndex, [&](CompositeZANTOHal& hal) { return hal.SetCompatibilityMode(on); });
}

TZANTO_STATUS CZANTO_DLL::GetCompatibilityMode(bool& on) {
  ZLOG_INFO("CZANTO_DLL::GetCompatibilityMode");
  return zanto15::RunQuietHalFrame(
      m_selectedIndex, [&](CompositeZANTOHal& hal) { return hal.GetCompatibilityMode(on); });
}

// --- Kept for the interface.

TZANTO_STATUS CZANTO_DLL::GetFWData(VersionInfo&) { return zantoNotImplemented; }
TZANTO_STATUS CZANTO_DLL::GetFrameSync(int) { return zantoNotImplemented; }
// Leaves both records untouched; the overload that also takes an HWRevisionInfo is the one that
// reads revisions.
TZANTO_STATUS CZANTO_DLL::GetRevision(FWRevisionInfo&, DLLRevisionInfo&) {
  return zantoNotImplemented;
}
TZANTO_STATUS CZANTO_DLL::GetRevision(VersionInfo&, DLLRevisionInfo&) {
  return zantoNotImplemented;
}
// The status code comes back as a plain int, so callers must not use this number, or the one from
// the IR method below, as a range limit.
int CZANTO_DLL::GetCurrentConfigurationMaxDepthValue() { return zantoNotImplemented; }
int CZANTO_DLL::GetCurrentConfigurationMaxIRValue() { return zantoNotImplemented; }

}  // namespace Zanto

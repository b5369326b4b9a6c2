// The camera object's property, profile and dynamic-frame-rate rows: each runs the call frame
// around one call into the selected slot's stream handler. The dynamic-frame-rate rows acquire
// the slot like the others; a rate record that cannot be had is zero-filled, its status logged.
#include <cstring>

#include "hwlib/base/log_service.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/api/zanto15/call_frame.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

namespace Zanto {
namespace {

using zanto15::EntryLevel;
using zanto15::Presence;

// The work of a row on the slot's stream handler; a slot not opened yet has none.
template <class Work>
TZANTO_STATUS OnHandler(const int32_t& selected, Presence presence,
                        const zanto15::FrameLines& lines, Work&& work) {
  return zanto15::RunCameraFrame(selected, presence, lines, [&](Manager&, CameraObject& slot) {
    StreamsHandlerFSM* handler = slot.StreamHandler();
    return handler ? work(*handler) : zantoNotInitialized;
  });
}

}  // namespace

TZANTO_STATUS CZANTO_DLL::ReadAllProperties(AllProperties& all) {
  return OnHandler(m_selectedIndex, Presence::Checked, {},
                   [&](StreamsHandlerFSM& h) { return h.ReadAllProperties(all); });
}

TZANTO_STATUS CZANTO_DLL::WriteAllProperties(AllProperties all) {
  return OnHandler(m_selectedIndex, Presence::Checked, {},
                   [&](StreamsHandlerFSM& h) { return h.WriteAllProperties(all); });
}

TZANTO_STATUS CZANTO_DLL::QueryProperty(Property property, float& value) {
  return OnHandler(m_selectedIndex, Presence::Checked, {},
                   [&](StreamsHandlerFSM& h) { return h.QueryProperty(property, value); });
}

TZANTO_STATUS CZANTO_DLL::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  return OnHandler(m_selectedIndex, Presence::Checked, {}, [&](StreamsHandlerFSM& h) {
    return h.QueryPropertyAuto(property, isAuto, value);
  });
}

TZANTO_STATUS CZANTO_DLL::SetProperty(Property property, float value) {
  return OnHandler(m_selectedIndex, Presence::Checked, {},
                   [&](StreamsHandlerFSM& h) { return h.SetProperty(property, value); });
}

TZANTO_STATUS CZANTO_DLL::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                            float& defaultValue, bool& isAutoCapable) {
  return OnHandler(m_selectedIndex, Presence::Checked, {}, [&](StreamsHandlerFSM& h) {
    return h.QueryPropertyInfo(property, range, step, defaultValue, isAutoCapable);
  });
}

TZANTO_STATUS CZANTO_DLL::SetPropertyAuto(Property property, bool isAuto, float value) {
  return OnHandler(m_selectedIndex, Presence::Checked, {}, [&](StreamsHandlerFSM& h) {
    return h.SetPropertyAuto(property, isAuto, value);
  });
}

int CZANTO_DLL::GetNumberOfCameraProfiles() {
  ZLOG_INFO("CZANTO_DLL::GetNumberOfCameraProfiles called");
  Manager* manager = Manager::Instance();
  const int32_t selected = m_selectedIndex;
  if (!manager->AcquireCamera(selected)) return -1;
  CameraObject* slot = manager->GetCamera(selected);
  StreamsHandlerFSM* handler = slot && slot->m_deviceDetails ? slot->StreamHandler() : nullptr;
  const int n = handler ? handler->GetNumberOfCameraProfiles() : -1;
  manager->ReleaseCamera(selected);
  return n;
}

TZANTO_STATUS CZANTO_DLL::GetListOfCameraProfiles(TZANTOCameraProfile* list) {
  return OnHandler(m_selectedIndex, Presence::Checked,
                   {EntryLevel::Info, "CZANTO_DLL::GetListOfCameraProfiles called",
                    "CZANTO_DLL::GetListOfCameraProfiles ended"},
                   [&](StreamsHandlerFSM& h) { return h.GetListOfCameraProfiles(list); });
}

TZANTO_STATUS CZANTO_DLL::SetDynamicFps(int fps) {
  return OnHandler(m_selectedIndex, Presence::NotChecked, {},
                   [&](StreamsHandlerFSM& h) { return h.SetDynamicFps(fps); });
}

DynamicFpsData CZANTO_DLL::GetCurrDynamicFpsData() {
  DynamicFpsData data;
  std::memset(&data, 0, sizeof(data));
  const TZANTO_STATUS status =
      OnHandler(m_selectedIndex, Presence::NotChecked, {}, [&](StreamsHandlerFSM& h) {
        data = h.GetCurrDynamicFpsData();
        return zantoSuccess;
      });
  // The frame logs a failure of the work; one of its own (no slot to acquire) is logged here.
  if (status == zantoObjectNotExist || status == zantoDeviceNotConnected) ZLOG_RETURNING(status);
  return data;
}

}  // namespace Zanto

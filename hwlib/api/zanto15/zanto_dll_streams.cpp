// The camera object's stream rows: each runs the call frame around one call into the selected
// slot's stream handler. InitCamera alone has logic of its own, the recovery of a camera that is
// not there through DFU mode.
#include "hwlib/base/log_service.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/api/zanto15/call_frame.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

namespace Zanto {
namespace {

using zanto15::EntryLevel;
using zanto15::Presence;

// A slot that has not been opened (selected) has no stream handler yet.
TZANTO_STATUS NoStreamHandler() { return zantoNotInitialized; }

// A format outside its enumeration is refused before the camera is touched: a colour value the
// library has no plane layout for would deliver empty frames as successes, an intensity addition
// other than none or 8 bits would ask the camera for an infrared image no plane carries.
bool ProfileFormatsKnown(const TZANTOStreamProfile& profile) {
  // A combined colour and depth profile sets both flags and has to pass both checks. A field that
  // the stream type does not use is ignored, so a depth-only profile passes with any colorFormat.
  const bool color =
      profile.streamType == StreamType_Color || profile.streamType == StreamType_ColorAndDepth;
  const bool depth =
      profile.streamType == StreamType_Depth || profile.streamType == StreamType_ColorAndDepth;
  // The range test takes in both ends, ColorFormat_None and ColorFormat_INV_RAW16. A colour format
  // added after ColorFormat_INV_RAW16 is refused until this bound moves with it.
  if (color &&
      (profile.colorFormat < ColorFormat_None || profile.colorFormat > ColorFormat_INV_RAW16))
    return false;
  return !depth || profile.intensityAddition == IntensityAddition_None ||
         profile.intensityAddition == IntensityAddition_8BPP_UINT8;
}

}  // namespace

// Written out by hand instead of through RunCameraFrame because a slot without a device record is
// not simply an error here: it leads to the DFU branch. Each path after a successful acquire must
// therefore release the slot itself, exactly once.
TZANTO_STATUS CZANTO_DLL::InitCamera(TStreamType type) {
  ZLOG_INFO("InitCamera called");
  Manager* manager = Manager::Instance();
  // Nothing was acquired on this path, so it returns without a release.
  if (!manager->AcquireCamera(m_selectedIndex)) return zantoObjectNotExist;
  CameraObject* slot = manager->GetCamera(m_selectedIndex);
  if (slot && slot->m_deviceDetails) {
    // The status is kept in a local so that the slot is released before the result is logged and
    // returned, for failure and success alike.
    const TZANTO_STATUS status =
        slot->StreamHandler() ? slot->StreamHandler()->InitCamera(type) : NoStreamHandler();
    manager->ReleaseCamera(m_selectedIndex);
    if (status != zantoSuccess) {
      ZLOG_RETURNING(status);
      return status;
    }
    ZLOG_DEBUG("InitCamera ended");
    return zantoSuccess;
  }
  DFU* dfu = DFU::GetInstance();
  // EnterDfuMode is tried only when no DFU device is connected already, as the short-circuit skips
  // it otherwise. If that attempt fails, the camera counts as not connected.
  if (!dfu->IsDFUConnected() && dfu->acpi.EnterDfuMode() != zantoSuccess) {
    manager->ReleaseCamera(m_selectedIndex);
    return zantoDeviceNotConnected;
  }
  manager->ReleaseCamera(m_selectedIndex);
  ZLOG_RETURNING(zantoCamInRecoveryFlashtoolRecommended);
  // Reached when a DFU device was present or the switch to DFU mode succeeded. The stream is not
  // started in either case, so this branch never yields zantoSuccess; the status tells the caller
  // that the camera is in recovery.
  return zantoCamInRecoveryFlashtoolRecommended;
}

TZANTO_STATUS CZANTO_DLL::CloseCamera(TStreamType type) {
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::Checked,
      {EntryLevel::Info, "CloseCamera called", "CloseCamera ended"},
      [&](Manager&, CameraObject& slot) {
        // Without a stream handler there is nothing to close, so closing counts as done. The other
        // rows that need the handler answer zantoNotInitialized instead.
        return slot.StreamHandler() ? slot.StreamHandler()->CloseCamera(type, true) : zantoSuccess;
      });
}

TZANTO_STATUS CZANTO_DLL::RegisterStream(ImageCallback imageCallback,
                                         MemoryInitCallback memoryInitCallback,
                                         GetBufferCallback getBufferCallback,
                                         FreeBufferCallback freeBufferCallback,
                                         TZANTOStreamProfile profile, int& handle) {
  // The refusal happens outside the call frame, so the entry line and the returned status are
  // logged by hand to keep the log the same shape as for a call that went through. `handle` stays
  // untouched.
  if (!ProfileFormatsKnown(profile)) {
    ZLOG_INFO("RegisterStream called");
    ZLOG_RETURNING(zantoWrongArgument);
    return zantoWrongArgument;
  }
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::Checked,
      {EntryLevel::Info, "RegisterStream called", "RegisterStream ended"},
      [&](Manager&, CameraObject& slot) {
        return slot.StreamHandler() ? slot.StreamHandler()->RegisterStream(
                                          imageCallback, memoryInitCallback, getBufferCallback,
                                          freeBufferCallback, profile, handle)
                                    : NoStreamHandler();
      });
}

TZANTO_STATUS CZANTO_DLL::RegisterStream(ImageCallback imageCallback, TZANTOStreamProfile profile,
                                         int& handle) {
  // The three null callbacks mean that the caller supplies no buffer handling of its own. Going
  // through the full overload keeps the format check in one place.
  return RegisterStream(imageCallback, nullptr, nullptr, nullptr, profile, handle);
}

TZANTO_STATUS CZANTO_DLL::UnRegisterStream(int handle) {
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::Checked,
      {EntryLevel::Info, "UnRegisterStream called", "UnRegisterStream ended"},
      [&](Manager&, CameraObject& slot) {
        return slot.StreamHandler() ? slot.StreamHandler()->UnRegisterStream(handle)
                                    : NoStreamHandler();
      });
}

TZANTO_STATUS CZANTO_DLL::ReleaseAllFrames(int) {
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::Checked,
      {EntryLevel::Info, "ReleaseAllFrames called", "ReleaseAllFrames ended"},
      [](Manager&, CameraObject&) { return zantoSuccess; });
}

TZANTO_STATUS CZANTO_DLL::GetFrame(int handle) {
  // GetFrame and ReleaseFrame log their entry and end at Debug level, unlike the set-up rows at
  // Info, since they run once per frame and would flood the log.
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::Checked, {EntryLevel::Debug, "GetFrame called", "GetFrame ended"},
      [&](Manager&, CameraObject& slot) {
        // The second argument is fixed to true here; CZANTO_DLL_INTERNAL declares an overload in
        // which the caller makes the time-stamp choice.
        return slot.StreamHandler() ? slot.StreamHandler()->GetFrame(handle, true)
                                    : NoStreamHandler();
      });
}

TZANTO_STATUS CZANTO_DLL::ReleaseFrame(int, TZANTOStreamWrapper* wrapper) {
  return zanto15::RunCameraFrame(m_selectedIndex, Presence::Checked,
                                 {EntryLevel::Debug, "ReleaseFrame called", "ReleaseFrame ended"},
                                 [&](Manager&, CameraObject& slot) {
                                   // The wrapper alone identifies the frame to give back; the
                                   // handle parameter is unnamed and has no effect.
                                   return slot.StreamHandler()
                                              ? slot.StreamHandler()->ReleaseFrame(wrapper)
                                              : NoStreamHandler();
                                 });
}

}  // namespace Zanto

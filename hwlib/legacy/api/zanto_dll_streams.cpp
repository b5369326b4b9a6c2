// The stream, frame, profile and property rows: each takes the selected camera and forwards to
// its stream layer.
#include "hwlib/legacy/api/call_frame.h"
#include "hwlib/legacy/api/zanto_dll.h"

namespace Zanto {
namespace {

using zantodll::Lines;
using zantodll::Needs;
using zantodll::RunCameraFrame;
using zantodll::WithStreams;

// A stream-layer row on the selected camera, which must hold a device record.
template <class Work>
TZANTO_STATUS StreamRow(int32_t index, const Lines& lines, int line, Work&& work) {
  // The work runs inside RunCameraFrame and receives the stream layer from WithStreams, so a row
  // never looks up the slot itself. The caller passes its own __LINE__, which keeps the rows
  // distinguishable. Both lambdas capture by reference and use locals of the calling row.
  return RunCameraFrame(index, Needs::Device, lines, line, [&](Manager&, ZantoCameraObjects& slot) {
    return WithStreams(slot, work);
  });
}

// A format outside its enumeration is refused before the camera is touched: a colour value without
// a conversion would deliver empty frames as successes, an infrared flag other than 0 or 1 asks the
// camera for an infrared layout that no plane carries.
bool ProfileFormatsKnown(const TZANTOStreamProfile& profile) {
  // A ColorAndDepth profile sets both flags and has to pass both tests. A stream type outside the
  // three named values sets neither and is accepted here, so this function does not check the type
  // itself.
  const bool color =
      profile.streamType == StreamType_Color || profile.streamType == StreamType_ColorAndDepth;
  const bool depth =
      profile.streamType == StreamType_Depth || profile.streamType == StreamType_ColorAndDepth;
  // Both ends of the range are accepted. A depth-only profile skips this test, so its colorFormat
  // may hold any value.
  if (color &&
      (profile.colorFormat < ColorFormat_None || profile.colorFormat > ColorFormat_INV_RAW16))
    return false;
  // The infrared flag counts only when depth is asked for: a colour profile with irEnabled 2
  // passes, while a depth profile with 2 is refused.
  return !depth || profile.irEnabled == 0 || profile.irEnabled == 1;
}

}  // namespace

TZANTO_STATUS CZANTO_DLL::CloseCamera(TStreamType type) {
  return StreamRow(m_selectedIndex, {"CloseCamera called", "CloseCamera ended"}, __LINE__,
                   [&](CameraStreams& streams) { return streams.CloseCamera(type, true); });
}

TZANTO_STATUS CZANTO_DLL::RegisterStream(ImageCallback image, MemoryInitCallback memoryInit,
                                         GetBufferCallback getBuffer, FreeBufferCallback freeBuffer,
                                         TZANTOStreamProfile profile, int& handle) {
  zantodll::Line("RegisterStream called");
  // The test comes before StreamRow, so a refused profile takes no camera and leaves the handle as
  // the caller set it. The failure line is written here because the row that would otherwise
  // report is never entered.
  if (!ProfileFormatsKnown(profile)) {
    LogFailureLine(zantodll::kApiUnit, __LINE__);
    return zantoWrongArgument;
  }
  const TZANTOStreamProfile copy = profile;
  return StreamRow(m_selectedIndex, {"Starting RegisterStream.\n", "RegisterStream ended"},
                   __LINE__, [&](CameraStreams& streams) {
                     return streams.RegisterStream(image, memoryInit, getBuffer, freeBuffer, copy,
                                                   handle);
                   });
}

TZANTO_STATUS CZANTO_DLL::RegisterStream(ImageCallback image, TZANTOStreamProfile profile,
                                         int& handle) {
  zantodll::Line("sdf");
  // Delegates with null memory callbacks, so the format test and the camera row exist only in the
  // longer overload. A new check on profiles belongs there and then covers both.
  return RegisterStream(image, nullptr, nullptr, nullptr, profile, handle);
}

TZANTO_STATUS CZANTO_DLL::UnRegisterStream(int handle) {
  return StreamRow(m_selectedIndex, {"UnRegisterStream called", "UnRegisterStream ended"}, __LINE__,
                   [&](CameraStreams& streams) { return streams.UnRegisterStream(handle); });
}

TZANTO_STATUS CZANTO_DLL::GetFrame(int handle) {
  return StreamRow(m_selectedIndex, {"GetFrame called", "GetFrame ended"}, __LINE__,
                   [&](CameraStreams& streams) { return streams.GetFrame(handle); });
}

// The stream handle is ignored: the wrapper alone tells the stream layer which frame to release.
TZANTO_STATUS CZANTO_DLL::ReleaseFrame(int, TZANTOStreamWrapper* wrapper) {
  return StreamRow(m_selectedIndex, {"ReleaseFrame called", "ReleaseFrame ended"}, __LINE__,
                   [&](CameraStreams& streams) { return streams.ReleaseFrame(wrapper); });
}

TZANTO_STATUS CZANTO_DLL::ReleaseAllFrames(int) {
  return RunCameraFrame(m_selectedIndex, Needs::Device,
                        {"ReleaseAllFrames called", "ReleaseAllFrames ended"}, __LINE__,
                        [](Manager&, ZantoCameraObjects&) { return zantoSuccess; });
}

int CZANTO_DLL::GetNumberOfCameraProfiles() {
  // The count is the return value, so the status of RunCameraFrame is dropped and -1 is what a
  // caller sees when no count could be read.
  int count = -1;
  RunCameraFrame(m_selectedIndex, Needs::Device,
                 {"CZANTO_DLL::GetNumberOfCameraProfiles called", nullptr}, __LINE__,
                 [&](Manager&, ZantoCameraObjects& slot) {
                   // A slot without a stream layer is no error here: the work still reports
                   // success and the count stays -1. That is why this row tests Streams() itself
                   // and does not use StreamRow.
                   if (CameraStreams* streams = slot.Streams())
                     count = streams->GetNumberOfCameraProfiles();
                   return zantoSuccess;
                 });
  return count;
}

TZANTO_STATUS CZANTO_DLL::GetListOfCameraProfiles(TZANTOCameraProfile* profiles) {
  return StreamRow(
      m_selectedIndex,
      {"CZANTO_DLL::GetListOfCameraProfiles called", "CZANTO_DLL::GetListOfCameraProfiles ended"},
      __LINE__, [&](CameraStreams& streams) { return streams.GetListOfCameraProfiles(profiles); });
}

// The slot is taken for these two as well, so its stream layer cannot go during the call.
TZANTO_STATUS CZANTO_DLL::SetDynamicFps(int fps) {
  Manager* manager = Manager::Instance();
  // A failed acquire returns at once, without a release, because nothing was taken. From here on
  // each path has to reach the one ReleaseCamera below.
  if (!manager->AcquireCamera(m_selectedIndex)) return zantoObjectNotExist;
  ZantoCameraObjects* slot = manager->HeldCamera(m_selectedIndex);
  CameraStreams* streams = slot ? slot->Streams() : nullptr;
  // A missing slot and a missing stream layer both end as zantoObjectNotExist, the same answer as
  // a failed acquire. The result is kept in a local so that the stream layer is not used after the
  // release.
  const TZANTO_STATUS status = streams ? streams->SetDynamicFps(fps) : zantoObjectNotExist;
  manager->ReleaseCamera(m_selectedIndex);
  return status;
}

DynamicFpsData CZANTO_DLL::GetCurrDynamicFpsData() {
  DynamicFpsData data{};
  // Fills the rates with -1 first, so a caller can tell "not read" from a real answer. The record
  // has no status, and this value comes back when the camera cannot be taken or has no stream
  // layer.
  for (int32_t& fps : data.fps) fps = -1;
  Manager* manager = Manager::Instance();
  if (!manager->AcquireCamera(m_selectedIndex)) return data;
  ZantoCameraObjects* slot = manager->HeldCamera(m_selectedIndex);
  // Copies the whole record while the camera is held; the pointer must not be used past
  // ReleaseCamera.
  if (CameraStreams* streams = slot ? slot->Streams() : nullptr)
    data = streams->GetCurrDynamicFpsData();
  manager->ReleaseCamera(m_selectedIndex);
  return data;
}

TZANTO_STATUS CZANTO_DLL::QueryProperty(Property property, float& value) {
  // The property rows pass empty Lines, so they name no start or end text, unlike the stream rows
  // above. They still pass __LINE__ to the frame.
  return StreamRow(m_selectedIndex, {}, __LINE__,
                   [&](CameraStreams& streams) { return streams.QueryProperty(property, value); });
}

TZANTO_STATUS CZANTO_DLL::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  return StreamRow(m_selectedIndex, {}, __LINE__, [&](CameraStreams& streams) {
    return streams.QueryPropertyAuto(property, isAuto, value);
  });
}

TZANTO_STATUS CZANTO_DLL::SetProperty(Property property, float value) {
  return StreamRow(m_selectedIndex, {}, __LINE__,
                   [&](CameraStreams& streams) { return streams.SetProperty(property, value); });
}

TZANTO_STATUS CZANTO_DLL::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                            float& defaultValue, bool& autoCapable) {
  // All four results are references handed straight to the stream layer; nothing is preset here,
  // so a caller should read them only after a success.
  return StreamRow(m_selectedIndex, {}, __LINE__, [&](CameraStreams& streams) {
    return streams.QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  });
}

TZANTO_STATUS CZANTO_DLL::SetPropertyAuto(Property property, bool isAuto, float value) {
  return StreamRow(m_selectedIndex, {}, __LINE__, [&](CameraStreams& streams) {
    return streams.SetPropertyAuto(property, isAuto, value);
  });
}

TZANTO_STATUS CZANTO_DLL::ReadAllProperties(AllProperties& all) {
  return StreamRow(m_selectedIndex, {}, __LINE__,
                   [&](CameraStreams& streams) { return streams.ReadAllProperties(all); });
}

TZANTO_STATUS CZANTO_DLL::WriteAllProperties(AllProperties all) {
  // The record came by value, so the stream layer works on this call's own copy and the caller's
  // record cannot change.
  return StreamRow(m_selectedIndex, {}, __LINE__,
                   [&](CameraStreams& streams) { return streams.WriteAllProperties(all); });
}

}  // namespace Zanto

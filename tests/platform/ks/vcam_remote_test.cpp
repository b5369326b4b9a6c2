// camsim's virtual camera driver seen from a client process: listed among the video-input
// devices over camsim's socket, and its filter's event and methods served by the driver in the
// server, frames copied across.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camsim/simulator.h"
#include "camsim/vcam.h"
#include "platform/ks/camsim_video_inputs.h"
#include "platform/com/objbase.h"
#include "platform/dshow/dshow.h"
#include "platform/ks/vcam_wire.h"
#include "platform/win32/windows.h"

namespace {

// The test holds both ends: it drives the served driver object directly as the server, and as the
// client it finds the driver's entry, binds its filter and talks to it through IKsControl.
// BindDriver has to come first because Enable and Call use the ks pointer it fills, and Enable has
// to precede a queued message whose signal is awaited. Messages, replies and frames sent on one
// side are then compared with what the other side holds.
constexpr GUID kEventSet = platform::GuidFromText("142C1AC0-072A-11D0-A5D6-28DB04C10001");
constexpr GUID kMethodSet = platform::GuidFromText("142C1AC0-072A-11D0-A5D6-28DB04C10002");
// Only bounds the wait, so that a lost signal fails the test instead of blocking it.
constexpr DWORD kHangGuardMs = 10000;

class VcamRemote : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    sim.AddCamera(0x0AA3);
    // Presence and name are set anew for each test because the tests below change both on the
    // driver.
    driver->SetPresent(true);
    driver->SetFriendlyName(camsim::VirtualCameraDriver::kFriendlyName);
    // Manual reset: once signalled, the event stays so, whether or not a wait has already seen it.
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    // Null in a test that never binds. The release has to happen before COM is shut down.
    if (ks) ks->Release();
    CloseHandle(event);
    CoUninitialize();
  }

  // The driver's entry among the video-input devices, or null.
  const platform::dshow::VideoInputDevice* FindDriver(
      const std::vector<platform::dshow::VideoInputDevice>& devices) {
    // The pointer returned leads into the caller's vector and is valid only while that vector is
    // left unchanged.
    for (const auto& d : devices)
      if (d.friendlyName == driver->FriendlyName()) return &d;
    return nullptr;
  }

  void BindDriver() {
    // The first call returns the source function and the second runs it. The list is kept in a
    // member because the entry found points into it.
    devices = platform::ks::CamsimVideoInputs()();
    const auto* entry = FindDriver(devices);
    ASSERT_NE(entry, nullptr);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(entry->bindFilter(&filter), S_OK);
    ASSERT_EQ(filter->QueryInterface(platform::IidOf<IKsControl>(), reinterpret_cast<void**>(&ks)),
              S_OK);
    // QueryInterface gave ks a reference of its own, so the one from the bind can go.
    filter->Release();
  }
  HRESULT Enable() {
    KSEVENT e{kEventSet, 0, KSEVENT_TYPE_ENABLE};
    KSEVENTDATA d{};
    d.NotificationType = KSEVENTF_EVENT_HANDLE;
    d.EventHandle.Event = event;
    ULONG returned = 0;
    return ks->KsEvent(&e, sizeof(e), &d, sizeof(d), &returned);
  }
  // The ids used here are 0 to fetch the server's message, 1 to send a reply, 2 to announce a
  // frame and 3 to hand over its bytes.
  HRESULT Call(ULONG id, void* data, ULONG length, ULONG* returned) {
    KSMETHOD method{kMethodSet, id, 4};
    return ks->KsMethod(&method, sizeof(method), data, length, returned);
  }

  camsim::Simulator sim;
  std::shared_ptr<camsim::VirtualCameraDriver> driver = camsim::VirtualCameraDriver::Served();
  std::vector<platform::dshow::VideoInputDevice> devices;
  IKsControl* ks = nullptr;
  HANDLE event = nullptr;
};

TEST_F(VcamRemote, TheCategoryListsTheCameraFunctionsAndTheDriverWhilePresent) {
  // Asks for the list afresh on each call, so changes to the driver show up without binding again.
  auto names = [&] {
    std::vector<std::u16string> out;
    for (const auto& d : platform::ks::CamsimVideoInputs()()) out.push_back(d.friendlyName);
    return out;
  };
  const std::vector<std::u16string> withDriver = names();
  ASSERT_GE(withDriver.size(), 2u);  // at least one camera function beside the driver
  EXPECT_EQ(withDriver.back(), camsim::VirtualCameraDriver::kFriendlyName);
  driver->SetFriendlyName(u"Renamed Driver");
  EXPECT_EQ(names().back(), u"Renamed Driver");
  driver->SetPresent(false);
  const std::vector<std::u16string> without = names();
  EXPECT_EQ(without.size(), withDriver.size() - 1);
  for (const auto& n : without) EXPECT_NE(n, u"Renamed Driver");
  // With the simulator stopped the listing comes back empty, with no camera functions either.
  sim.Stop();
  EXPECT_TRUE(names().empty());
}

TEST_F(VcamRemote, TheServersMessagesSignalTheClientsEventAndTravelBoth) {
  BindDriver();
  ASSERT_EQ(Enable(), S_OK);
  const uint32_t id = driver->QueueAcquire(640, 480, 30);
  ASSERT_EQ(WaitForSingleObject(event, kHangGuardMs), WAIT_OBJECT_0);
  camsim::VcamMessage m;
  ULONG returned = 0;
  ASSERT_EQ(Call(0, &m, sizeof(m), &returned), S_OK);
  ASSERT_EQ(returned, sizeof(m));
  EXPECT_EQ(m.type, 2u);
  EXPECT_EQ(m.msgId, id);
  int64_t interval = 0;
  // Offset 49 is not aligned for a 64-bit integer, so the field is copied out. It holds the frame
  // interval in 100 ns units: 10000000 / 30, cut to 333333.
  std::memcpy(&interval, reinterpret_cast<uint8_t*>(&m) + 49, 8);
  EXPECT_EQ(interval, 333333);

  // Compared with an earlier count because the driver may already hold replies.
  const size_t repliesBefore = driver->Replies().size();
  m.type = 5;
  m.dataSize = 4;
  ASSERT_EQ(Call(1, &m, sizeof(m), &returned), S_OK);
  const auto replies = driver->Replies();
  ASSERT_EQ(replies.size(), repliesBefore + 1);
  EXPECT_EQ(std::memcmp(&replies.back(), &m, sizeof(m)), 0);

  // A YUY2 frame of 640x480: announced, then copied into the server before DONE returns.
  std::vector<uint8_t> frame(640 * 480 * 2);
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so a shifted or
  // partly copied frame would not compare equal.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  camsim::VcamMessage get;
  const auto size = static_cast<uint32_t>(frame.size());
  // The announced size, 640 * 480 * 2 = 614400, goes into the message data after its first four
  // bytes.
  std::memcpy(get.data + 4, &size, 4);
  const uint64_t framesBefore = driver->FramesReceived();
  ASSERT_EQ(Call(2, &get, sizeof(get), &returned), S_OK);
  EXPECT_EQ(returned, sizeof(get));
  ASSERT_EQ(Call(3, frame.data(), size, &returned), S_OK);
  EXPECT_EQ(driver->FramesReceived(), framesBefore + 1);
  EXPECT_EQ(driver->LastFrame(), frame);
  EXPECT_EQ(driver->LastAnnouncedSize(), size);
}

TEST_F(VcamRemote, ARemovedDriverOrAGoneCamsimFailsEveryCallAtOnce) {
  BindDriver();
  ASSERT_EQ(Enable(), S_OK);
  camsim::VcamMessage get;
  // A value other than 0, so the check below proves that the failing call reset the length.
  ULONG returned = 7;
  driver->SetPresent(false);
  EXPECT_TRUE(FAILED(Call(2, &get, sizeof(get), &returned)));
  EXPECT_EQ(returned, 0u);
  // The driver is made present again so that the next failure is due to the stopped simulator
  // alone.
  driver->SetPresent(true);
  sim.Stop();
  returned = 7;
  EXPECT_EQ(Call(2, &get, sizeof(get), &returned),
            HRESULT_FROM_WIN32(platform::device::wire_error::kDeviceNotConnected));
  EXPECT_EQ(returned, 0u);
}

}  // namespace

// camsim's simulated virtual driver through its filter: the event, the fetch, the GET/DONE pair
// it insists on, failures on request and a lost device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "camsim/vcam.h"
#include "platform/win32/windows.h"

namespace {

// Talks to a simulated virtual camera driver from both sides. The fixture wraps the driver in a
// filter and calls it through IKsControl as a client would, while the tests queue messages, set
// failures and read results on the driver object directly. Messages queued on the driver set the
// client's event and are fetched with method 0. A frame goes the other way in two steps: method 2
// (GET) announces its size and time stamp, then method 3 (DONE) hands over bytes of exactly that
// size. A DONE without a matching GET before it is refused.
constexpr GUID kEventSet = platform::GuidFromText("142C1AC0-072A-11D0-A5D6-28DB04C10001");
constexpr GUID kMethodSet = platform::GuidFromText("142C1AC0-072A-11D0-A5D6-28DB04C10002");

class Vcam : public testing::Test {
 protected:
  // QueryInterface takes a reference of its own, so the base pointer can be released at once and
  // ks alone keeps the filter until TearDown. The event is a manual-reset one and starts unset, so
  // a wait that succeeds does not clear it.
  void SetUp() override {
    IBaseFilter* base = platform::ks::CreateVirtualDriverFilter(driver);
    ASSERT_EQ(base->QueryInterface(platform::IidOf<IKsControl>(), reinterpret_cast<void**>(&ks)),
              S_OK);
    base->Release();
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    ks->Release();
    CloseHandle(event);
  }
  HRESULT Call(ULONG id, void* data, ULONG length, ULONG* returned) {
    KSMETHOD method{kMethodSet, id, 4};
    return ks->KsMethod(&method, sizeof(method), data, length, returned);
  }
  // Asks for notification through an event handle: from here on the driver signals the fixture's
  // event.
  HRESULT Enable() {
    KSEVENT e{kEventSet, 0, KSEVENT_TYPE_ENABLE};
    KSEVENTDATA d{};
    d.NotificationType = KSEVENTF_EVENT_HANDLE;
    d.EventHandle.Event = event;
    ULONG returned = 0;
    return ks->KsEvent(&e, sizeof(e), &d, sizeof(d), &returned);
  }

  // Shared with the filter, so a test can look into the same driver that its calls reach.
  std::shared_ptr<camsim::VirtualCameraDriver> driver =
      std::make_shared<camsim::VirtualCameraDriver>();
  IKsControl* ks = nullptr;
  HANDLE event = nullptr;
};

TEST_F(Vcam, QueuedMessagesSetTheEventAndAreFetchedInOrder) {
  const uint32_t first = driver->QueueAcquire(640, 480, 60);
  const uint32_t second = driver->QueuePropertyRead(0, 0);
  // Both messages were queued before this, so enabling has to set the event for what is already
  // waiting.
  ASSERT_EQ(Enable(), S_OK);
  // A timeout of 0 only asks whether the event is set and does not wait.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  camsim::VcamMessage m;
  ULONG returned = 0;
  ASSERT_EQ(Call(0, &m, sizeof(m), &returned), S_OK);
  EXPECT_EQ(returned, sizeof(m));
  EXPECT_EQ(m.msgId, first);
  int64_t interval = 0;
  // The field is at an odd offset, so it is copied out instead of read through a pointer. It
  // counts units of 100 ns: 10000000 / 60 gives 166666, rounded down.
  std::memcpy(&interval, reinterpret_cast<uint8_t*>(&m) + 49, 8);
  EXPECT_EQ(interval, 166666);
  ASSERT_EQ(Call(0, &m, sizeof(m), &returned), S_OK);
  EXPECT_EQ(m.msgId, second);
  ASSERT_EQ(Call(0, &m, sizeof(m), &returned), S_OK);
  // An empty queue is no error: the call succeeds and returns zero bytes.
  EXPECT_EQ(returned, 0u);
}

TEST_F(Vcam, ADoneIsTakenOnlyAfterAGetOfItsSize) {
  std::vector<uint8_t> frame(1280 * 4, 0x5C);
  camsim::VcamMessage get;
  const uint32_t size = static_cast<uint32_t>(frame.size());
  // The announced size is at byte 4 of the message's data: 5120 here.
  std::memcpy(get.data + 4, &size, 4);
  ULONG returned = 0;
  EXPECT_EQ(Call(3, frame.data(), size, &returned), E_INVALIDARG);  // no GET yet
  ASSERT_EQ(Call(2, &get, sizeof(get), &returned), S_OK);
  EXPECT_EQ(returned, sizeof(get));
  EXPECT_EQ(Call(3, frame.data(), size - 1, &returned), E_INVALIDARG);
  // A new GET follows the refused DONE, so the test leaves open whether the earlier GET would
  // still have counted.
  ASSERT_EQ(Call(2, &get, sizeof(get), &returned), S_OK);
  EXPECT_EQ(Call(3, frame.data(), size, &returned), S_OK);
  EXPECT_EQ(driver->FramesReceived(), 1u);
  EXPECT_EQ(driver->LastFrame(), frame);
  // The GET now succeeds but returns nothing, and a DONE after it is refused like one with no GET
  // at all.
  driver->SetGetBytes(0);
  ASSERT_EQ(Call(2, &get, sizeof(get), &returned), S_OK);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(Call(3, frame.data(), size, &returned), E_INVALIDARG);
}

TEST_F(Vcam, FailuresOnRequestAndALostDevice) {
  camsim::VcamMessage m;
  ULONG returned = 0;
  driver->FailMethod(4, E_ACCESSDENIED);
  EXPECT_EQ(Call(4, &m, sizeof(m), &returned), E_ACCESSDENIED);
  // Setting S_OK takes the failure away again.
  driver->FailMethod(4, S_OK);
  EXPECT_EQ(Call(4, &m, sizeof(m), &returned), S_OK);
  EXPECT_EQ(driver->Panels().size(), 1u);
  driver->FailEvent(E_FAIL);
  EXPECT_EQ(Enable(), E_FAIL);
  driver->FailEvent(S_OK);
  driver->SetLost(true);
  EXPECT_TRUE(FAILED(Enable()));
  EXPECT_TRUE(FAILED(Call(1, &m, sizeof(m), &returned)));
  // The call made while the device was lost must not have been recorded as a reply.
  EXPECT_TRUE(driver->Replies().empty());
  // The event set's GUID is used as a method set here, so the filter does not know it.
  KSMETHOD other{kEventSet, 0, 4};
  driver->SetLost(false);
  EXPECT_EQ(ks->KsMethod(&other, sizeof(other), &m, sizeof(m), &returned), KS_E_NOT_FOUND);
  EXPECT_EQ(Call(1, &m, sizeof(m) - 1, &returned), E_INVALIDARG);
}

// The rate a pin runs at shows in its frames' time stamps: the median step between frames copied
// one after the other, so neither a frame the driver never took nor a few odd stamps move it. Only
// frames copied since the last pin request count.
TEST_F(Vcam, TheMedianStepBetweenCopiedFramesIsKeptUntilTheNextPinRequest) {
  std::vector<uint8_t> frame(8, 0x80);
  const auto size = static_cast<uint32_t>(frame.size());
  // Announces a frame with its time stamp and copies it if asked to. The ASSERTs leave just this
  // lambda, not the test.
  auto deliver = [&](int64_t stamp, bool copied) {
    camsim::VcamMessage get;
    std::memcpy(get.data + 4, &size, 4);
    std::memcpy(get.data + 12, &stamp, 8);
    ULONG returned = 0;
    ASSERT_EQ(Call(2, &get, sizeof(get), &returned), S_OK);
    if (copied) {
      ASSERT_EQ(Call(3, frame.data(), size, &returned), S_OK);
    }
  };
  constexpr int64_t kPeriod = 333333;
  deliver(1000, true);
  EXPECT_EQ(driver->MedianFrameInterval(), 0);  // one frame: no step yet
  deliver(1000 + 200000, true);                 // an early frame stamped afresh
  deliver(1000 + kPeriod, true);
  deliver(1000 + 2 * kPeriod, false);  // announced, never copied
  // The steps are now 200000, 133333, 666666 (across the frame that was not copied) and three
  // times 333333. Sorted, the two in the middle are both 333333, so the odd ones do not matter.
  for (int64_t n : {3, 4, 5, 6}) deliver(1000 + n * kPeriod, true);
  deliver(1000, true);  // a stamp going back is no step
  EXPECT_EQ(driver->MedianFrameInterval(), kPeriod);
  driver->QueuePinRequest(1, 3);
  EXPECT_EQ(driver->MedianFrameInterval(), 0);
  deliver(5000, true);
  deliver(5000 + 166666, true);
  EXPECT_EQ(driver->MedianFrameInterval(), 166666);
}

TEST_F(Vcam, TheLastFrameIsSavedAsAPictureOfTheRequestedSize) {
  const std::string path = testing::TempDir() + "vcam_last.png";
  EXPECT_FALSE(driver->SaveLastFramePng(path));  // no frame yet
  driver->QueueAcquire(4, 2, 30);
  // Two bytes for each of the 4 x 2 pixels.
  std::vector<uint8_t> frame(4 * 2 * 2, 0x80);
  camsim::VcamMessage get;
  const uint32_t size = static_cast<uint32_t>(frame.size());
  std::memcpy(get.data + 4, &size, 4);
  ULONG returned = 0;
  ASSERT_EQ(Call(2, &get, sizeof(get), &returned), S_OK);
  ASSERT_EQ(Call(3, frame.data(), size, &returned), S_OK);
  ASSERT_TRUE(driver->SaveLastFramePng(path));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  unsigned char signature[8] = {};
  EXPECT_EQ(std::fread(signature, 1, 8, file), 8u);
  std::fclose(file);
  const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(std::memcmp(signature, png, 8), 0);
  std::remove(path.c_str());
  // At two bytes a pixel this size needs 24 bytes, and the last frame has 16.
  driver->QueueAcquire(6, 2, 30);  // a size the frame does not have
  EXPECT_FALSE(driver->SaveLastFramePng(path));
}

}  // namespace

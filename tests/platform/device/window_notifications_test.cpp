// Device and power notifications of a hidden window, fed by camsim: the three parts of a camera
// arrive and leave as WM_DEVICECHANGE with their names, device-node changes come once per window,
// power broadcasts come as WM_POWERBROADCAST; refused registrations, withdrawing a registration
// from the window's own thread, sends to a window that is gone, the pump's message range.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "camsim/bus.h"
#include "camsim/simulator.h"
#include "platform/device/client.h"
#include "platform/device/dbt.h"
#include "platform/win32/strings.h"
#include "platform/win32/windows.h"
#include "tests/support/event_recorder.h"

namespace {

// The part whose name contains mi_04 must report this GUID; the first test expects kCapture from
// the other parts.
constexpr GUID kHardwareMonitor = {
    0x175695CD, 0x30D9, 0x4F87, {0x8B, 0xE3, 0x5A, 0x82, 0x70, 0xF4, 0x9A, 0x31}};
constexpr GUID kCapture = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// One notification as the window procedure got it. `name` and `guid` stay empty for messages that
// carry no interface record, such as a device-node change or a power broadcast.
struct Seen {
  UINT message;
  WPARAM code;
  std::u16string name;
  GUID guid{};
};

// Filled on the window's thread and read on the test's. It is global because a window procedure is
// a plain function with no test object to reach.
tstest::EventRecorder<Seen> g_seen;
std::atomic<int> g_blockMs{0};  // the window procedure takes this long per notification

// Work for the window's thread, run on WM_APP + 1. The pointer itself has no lock: a test sets it
// before SendMessageW and clears it after that call has returned, so the job must outlive the
// send.
std::function<void()>* g_job = nullptr;

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP + 1) {
    if (g_job && *g_job) (*g_job)();
    return TRUE;
  }
  // Destroying the window does not end the pump; the quit message does, by making GetMessageW
  // return 0.
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    PostQuitMessage(0);
    return TRUE;
  }
  if (message != WM_DEVICECHANGE && message != WM_POWERBROADCAST)
    return DefWindowProcW(window, message, wParam, lParam);
  Seen seen{message, wParam, {}, {}};
  // A device-node change comes with a zero lParam, so only arrivals and removals of a part have a
  // record to read.
  if (message == WM_DEVICECHANGE && lParam) {
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    seen.name = record->dbcc_name;
    seen.guid = record->dbcc_classguid;
    EXPECT_EQ(record->dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
    // 28 bytes come before the name: three 4-byte fields and the 16-byte GUID. The name follows in
    // 2-byte units with its terminator, so a name of 25 characters gives 28 + 26 * 2 = 80.
    EXPECT_EQ(record->dbcc_size, 28 + (seen.name.size() + 1) * 2);
  }
  // The delay comes before the recording, so a test that waits for an event sees it only once the
  // delay is over.
  if (g_blockMs) std::this_thread::sleep_for(std::chrono::milliseconds(g_blockMs));
  g_seen.Record(seen);
  return TRUE;
}

// A hidden window and its pump, on a thread of their own.
class PumpThread {
 public:
  // `onCreated` runs on the window's thread before `ready_` is set, and the constructor waits for
  // `ready_`. Handles and error codes the callback stores in the test's locals can therefore be
  // read as soon as the constructor returns.
  explicit PumpThread(const std::function<void(HWND)>& onCreated) {
    thread_ = std::thread([this, onCreated] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = u"NOTIFYTEST";
      RegisterClassW(&wc);
      window_ = CreateWindowExW(0, u"NOTIFYTEST", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
      onCreated(window_);
      ready_ = true;
      // The range ends at WM_DEVICECHANGE, which still lets WM_CLOSE and WM_QUIT through. WM_APP +
      // 1 lies above it, so a job has to be sent to the window; posted, it would stay in the
      // queue.
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, WM_DEVICECHANGE) > 0) DispatchMessageW(&msg);
      // Frees the class name for the next PumpThread, which registers the same one.
      UnregisterClassW(u"NOTIFYTEST", nullptr);
    });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The close is posted so that the pump itself handles it; the join then keeps the members alive
  // until the thread has finished with them.
  ~PumpThread() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }

 private:
  // Started in the constructor's body, not in the initializer list: the members below must have
  // their initial values before the thread writes them, or `ready_` could be reset and the
  // constructor wait forever.
  std::thread thread_;
  HWND window_ = nullptr;
  std::atomic<bool> ready_{false};
};

bool WaitSeen(size_t n, int realMs = 5000) {
  return g_seen.WaitForCount(n, static_cast<uint64_t>(realMs));
}

std::vector<Seen> Take() { return g_seen.Take(); }

HDEVNOTIFY Register(HWND window, const GUID& guid) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = guid;
  return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

class WindowNotifications : public testing::Test {
 protected:
  // The recorder and the delay are global and outlive a test: events left over would be counted by
  // the next one, and one test leaves the delay at 200 ms.
  void SetUp() override {
    Take();
    g_blockMs = 0;
  }
  camsim::Simulator sim;
};

TEST_F(WindowNotifications, EachPartArrivesAndLeavesWithItsName) {
  const std::string camera = sim.AddCamera();
  // Unplugged before the window registers, so that the later Plug is an arrival the window is told
  // about.
  sim.Unplug(camera);
  HDEVNOTIFY hwm = nullptr, capture = nullptr;
  PumpThread pump([&](HWND window) {
    hwm = Register(window, kHardwareMonitor);
    capture = Register(window, kCapture);
  });
  ASSERT_NE(hwm, nullptr);
  ASSERT_NE(capture, nullptr);

  sim.Plug(camera);
  // One device-node change (two registrations, one window) and the three parts.
  ASSERT_TRUE(WaitSeen(4));
  // Time for a surplus event to show up; without it a second device-node change could come after
  // Take and go unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto arrived = Take();
  int nodes = 0, parts = 0;
  for (const auto& seen : arrived) {
    if (seen.code == DBT_DEVNODES_CHANGED) ++nodes;
    if (seen.code != DBT_DEVICEARRIVAL) continue;
    ++parts;
    const bool isHwm = seen.name.find(u"mi_04") != std::u16string::npos;
    EXPECT_TRUE(IsEqualGUID(seen.guid, isHwm ? kHardwareMonitor : kCapture));
    EXPECT_EQ(seen.name.substr(0, 25), u"\\\\?\\usb#vid_7a3c&pid_0aa3");
  }
  EXPECT_EQ(nodes, 1);
  EXPECT_EQ(parts, 3);

  sim.Unplug(camera);
  ASSERT_TRUE(WaitSeen(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int removals = 0;
  for (const auto& seen : Take()) removals += seen.code == DBT_DEVICEREMOVECOMPLETE ? 1 : 0;
  EXPECT_EQ(removals, 3);
  EXPECT_TRUE(UnregisterDeviceNotification(hwm));
  EXPECT_TRUE(UnregisterDeviceNotification(capture));
  EXPECT_FALSE(UnregisterDeviceNotification(hwm));
}

TEST_F(WindowNotifications, PowerBroadcastsReachARegisteredWindow) {
  HPOWERNOTIFY power = nullptr;
  PumpThread pump([&](HWND window) {
    power = RegisterPowerSettingNotification(window, &GUID_POWERSCHEME_PERSONALITY,
                                             DEVICE_NOTIFY_WINDOW_HANDLE);
  });
  ASSERT_NE(power, nullptr);
  camsim::bus::Broadcast(sim.model(), {camsim::bus::kSuspend, camsim::bus::kResumeAutomatic});
  ASSERT_TRUE(WaitSeen(2));
  const auto seen = Take();
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_POWERBROADCAST));
  EXPECT_EQ(seen[0].code, PBT_APMSUSPEND);
  EXPECT_EQ(seen[1].code, PBT_APMRESUMEAUTOMATIC);
  EXPECT_TRUE(UnregisterPowerSettingNotification(power));
}

TEST_F(WindowNotifications, RegistrationsFailWhileCamsimRefusesThem) {
  camsim::bus::SetRegistrationRefused(sim.model(), true);
  HDEVNOTIFY device = nullptr;
  HPOWERNOTIFY power = nullptr;
  DWORD deviceError = 0, powerError = 0;
  PumpThread pump([&](HWND window) {
    device = Register(window, kCapture);
    // The last error belongs to the calling thread, so it is read here on the window's thread,
    // before the next registration can overwrite it.
    deviceError = GetLastError();
    power = RegisterPowerSettingNotification(window, &GUID_POWERSCHEME_PERSONALITY,
                                             DEVICE_NOTIFY_WINDOW_HANDLE);
    powerError = GetLastError();
  });
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(deviceError, ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(power, nullptr);
  EXPECT_EQ(powerError, ERROR_SERVICE_NOT_ACTIVE);
  // Not a window: refused whatever camsim says.
  camsim::bus::SetRegistrationRefused(sim.model(), false);
  EXPECT_EQ(Register(nullptr, kCapture), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The window's thread withdraws its registration while the delivery thread waits to send to it
// (as a window does in WM_CLOSE): the delivery is dropped, nothing hangs.
TEST_F(WindowNotifications, UnregisteringFromTheWindowsThreadWithdrawsAWaitingDelivery) {
  const std::string camera = sim.AddCamera();
  HDEVNOTIFY hwm = nullptr;
  PumpThread pump([&](HWND window) { hwm = Register(window, kHardwareMonitor); });
  g_blockMs = 200;
  // On a thread of its own, so that this one is free to send the job while the delivery is under
  // way.
  std::thread unplug([&] { sim.Unplug(camera); });
  ASSERT_TRUE(WaitSeen(1));  // the device node, while the part waits behind it
  BOOL unregistered = FALSE;
  const auto start = std::chrono::steady_clock::now();
  std::function<void()> job = [&] { unregistered = UnregisterDeviceNotification(hwm); };
  g_job = &job;
  SendMessageW(pump.window(), WM_APP + 1, 0, 0);
  g_job = nullptr;
  unplug.join();
  EXPECT_TRUE(unregistered);
  // Each delivery takes 200 ms, so 2 s leaves ample room for a loaded machine and still exposes a
  // wait that does not end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(WindowMessages, ASendToAWindowWhoseThreadEndedAnswersAtOnce) {
  HWND window = nullptr;
  std::thread owner([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"DEADPUMP";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, u"DEADPUMP", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                             nullptr);
  });
  // The thread ends without destroying its window or running a pump, so a send that waited for an
  // answer would wait forever.
  owner.join();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  UnregisterClassW(u"DEADPUMP", nullptr);
}

TEST(WindowMessages, TheRangeFilterLeavesHigherPostedMessagesQueued) {
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 5, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_DEVICECHANGE, 7, 0);
  MSG msg{};
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, WM_DEVICECHANGE), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_DEVICECHANGE));
  // The same range now finds nothing, although the WM_APP + 5 message was posted first; the
  // unfiltered call after it (0, 0) shows that message was kept, not dropped.
  EXPECT_EQ(PeekMessageW(&msg, nullptr, 0, WM_DEVICECHANGE, PM_REMOVE), FALSE);
  EXPECT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 5));
}

}  // namespace

// The camsim process and its control command line, run as the scripts run them.
#include "platform/device/client.h"
#include "platform/winusb/winusb.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <unistd.h>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>

namespace {

struct Result {
  int code;
  std::string output;  // standard output and standard error
};

Result Camsim(const std::string& args) {
  std::string cmd = std::string(CAMSIM_EXECUTABLE) + " " + args + " 2>&1";
  Result r{-1, {}};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf;
  while (std::fgets(buf.data(), buf.size(), p)) r.output += buf.data();
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class CamsimCli : public ::testing::Test {
 protected:
  void TearDown() override { Camsim("stop"); }
};

TEST_F(CamsimCli, StartListUnplugPlugStop) {
  auto start = Camsim("start --cameras 2 --product 0A66");
  ASSERT_EQ(start.code, 0) << start.output;
  auto list = Camsim("list");
  ASSERT_EQ(list.code, 0) << list.output;
  EXPECT_NE(list.output.find("cam0 pid=0A66 generation=1.0 plugged"), std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("cam1 pid=0A66"), std::string::npos) << list.output;

  EXPECT_EQ(Camsim("unplug cam1").code, 0);
  EXPECT_NE(Camsim("list").output.find("cam1 pid=0A66 generation=1.0 unplugged"),
            std::string::npos);
  EXPECT_EQ(platform::device::ListInterfaces().size(), 6u);
  EXPECT_EQ(Camsim("plug cam1").code, 0);
  EXPECT_EQ(platform::device::ListInterfaces().size(), 12u);

  EXPECT_EQ(Camsim("state cam0 firmware_version 2.41.0.0").code, 0);
  EXPECT_NE(Camsim("state cam0").output.find("firmware_version = 2.41.0.0"), std::string::npos);

  auto stop = Camsim("stop");
  EXPECT_EQ(stop.code, 0) << stop.output;
  EXPECT_TRUE(platform::device::ListInterfaces().empty());

  // The state outlives the process.
  ASSERT_EQ(Camsim("start").code, 0);
  EXPECT_NE(Camsim("state cam0").output.find("firmware_version = 2.41.0.0"), std::string::npos);
}

TEST_F(CamsimCli, SubscribersSeeTheCommandLineUnplugAndPlug) {
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  std::mutex m;
  std::condition_variable cv;
  std::vector<platform::device::DeviceEvent> events;
  uint64_t id =
      platform::device::SubscribeDeviceEvents([&](const platform::device::DeviceEvent& e) {
        std::lock_guard lock(m);
        events.push_back(e);
        cv.notify_all();
      });
  auto waitFor = [&](size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= n; });
  };
  ASSERT_EQ(Camsim("unplug cam0").code, 0);
  ASSERT_TRUE(waitFor(6));
  ASSERT_EQ(Camsim("plug cam0").code, 0);
  ASSERT_TRUE(waitFor(12));
  platform::device::UnsubscribeDeviceEvents(id);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, i < 6 ? platform::device::DeviceEventKind::Removal
                                    : platform::device::DeviceEventKind::Arrival);
    EXPECT_EQ(events[i].iface.camera, "cam0");
  }
}

// Sends GVD on the first camera's command interface; the echo, or 0 when nothing came.
int32_t GvdEcho() {
  std::string path;
  for (auto& r : platform::device::ListInterfaces()) {
    if (r.interfaceNumber == 4) path = r.path;
  }
  std::u16string wide = platform::Utf8ToUtf16(path);
  HANDLE device = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return 0;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  int32_t echo = 0;
  if (WinUsb_Initialize(device, &usb)) {
    UCHAR packet[24] = {20, 0, 0xAB, 0xCD, 59};
    UCHAR answer[1024] = {};
    ULONG n = 0;
    if (WinUsb_WritePipe(usb, 0x01, packet, sizeof(packet), &n, nullptr) &&
        WinUsb_ReadPipe(usb, 0x81, answer, sizeof(answer), &n, nullptr) && n >= 4) {
      std::memcpy(&echo, answer, 4);
    }
    WinUsb_Free(usb);
  }
  CloseHandle(device);
  return echo;
}

TEST_F(CamsimCli, FaultsAndReenumerationFromTheCommandLine) {
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  auto r = Camsim("fault cam0 refused --opcode 59 --count 1 --arg 5");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(Camsim("state cam0").output.find("faults = refused(opcode 59, count 1, arg 5)"),
            std::string::npos);
  EXPECT_EQ(GvdEcho(), -5);
  EXPECT_EQ(GvdEcho(), 59);
  ASSERT_EQ(Camsim("fault cam0 refused").code, 0);
  ASSERT_EQ(Camsim("clear-faults cam0").code, 0);
  EXPECT_EQ(GvdEcho(), 59);

  ASSERT_EQ(Camsim("reenumerate cam0 dfu").code, 0);
  auto list = platform::device::ListInterfaces();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].productId, 0x0A95);
  EXPECT_NE(Camsim("list").output.find("cam0 pid=0A95 generation=1.5 plugged mode=dfu"),
            std::string::npos);
  ASSERT_EQ(Camsim("reenumerate cam0 normal").code, 0);
  EXPECT_EQ(platform::device::ListInterfaces().size(), 6u);
}

TEST_F(CamsimCli, ServeInTheForegroundEndsCleanlyOnSigterm) {
  auto server = tstest::ChildProcess::Exec(CAMSIM_EXECUTABLE, {"serve", "--cameras", "1"});
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = !platform::device::ListInterfaces().empty();
    if (!up) ::usleep(10000);
  }
  ASSERT_TRUE(up);
  ::kill(server.Pid(), SIGTERM);
  auto code = server.WaitFor(5000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(platform::device::Connection::Open(), nullptr);
}

TEST_F(CamsimCli, ClearErrors) {
  struct Case {
    const char* args;
    int code;
    const char* message;
  };
  // Without a running camsim.
  for (const Case& c :
       {Case{"list", 1, "camsim is not running"}, Case{"unplug cam0", 1, "camsim is not running"},
        Case{"bogus", 2, "usage:"}, Case{"add", 2, "usage:"}}) {
    auto r = Camsim(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
  }
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  for (const Case& c :
       {Case{"unplug cam5", 1, "no camera \"cam5\""},
        Case{"plug nosuch", 1, "no camera \"nosuch\""}, Case{"state cam9", 1, "no camera \"cam9\""},
        Case{"fault cam9 refused", 1, "no camera"},
        Case{"fault cam0 melt", 1, "unknown fault \"melt\""}, Case{"add 0A69", 1, "not one of"},
        Case{"reenumerate cam0 sideways", 1, "mode is normal or dfu"},
        Case{"start", 1, "already running"}}) {
    auto r = Camsim(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
  }
}

}  // namespace

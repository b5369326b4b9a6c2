// The camsim process and its control command line, run as the scripts run them.
#include "platform/device/client.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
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
  EXPECT_NE(list.output.find("cam0 pid=0A66 generation=1.0 plugged"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("cam1 pid=0A66"), std::string::npos) << list.output;

  EXPECT_EQ(Camsim("unplug cam1").code, 0);
  EXPECT_NE(Camsim("list").output.find("cam1 pid=0A66 generation=1.0 unplugged"), std::string::npos);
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
  uint64_t id = platform::device::SubscribeDeviceEvents([&](const platform::device::DeviceEvent& e) {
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

TEST_F(CamsimCli, ClearErrors) {
  struct Case {
    const char* args;
    int code;
    const char* message;
  };
  // Without a running camsim.
  for (const Case& c : {Case{"list", 1, "camsim is not running"}, Case{"unplug cam0", 1, "camsim is not running"},
                        Case{"bogus", 2, "usage:"}, Case{"add", 2, "usage:"}}) {
    auto r = Camsim(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
  }
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  for (const Case& c : {Case{"unplug cam5", 1, "no camera \"cam5\""}, Case{"plug nosuch", 1, "no camera \"nosuch\""},
                        Case{"state cam9", 1, "no camera \"cam9\""}, Case{"fault cam9 refused", 1, "no camera"},
                        Case{"fault cam0 melt", 1, "unknown fault \"melt\""}, Case{"add 0A69", 1, "not one of"},
                        Case{"reenumerate cam0 sideways", 1, "mode is normal or dfu"},
                        Case{"start", 1, "already running"}}) {
    auto r = Camsim(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
  }
}

}  // namespace

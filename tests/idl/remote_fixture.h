// A fixture for the two-process tests: the proxy/stub library registered, the test server
// registered as the local server of Jv3dCamera, the test thread in the multithreaded apartment
// and one camera object of the server (launched by the first activation).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/modules.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "tests/idl/com_registration.h"
#include "tests/idl/server/test_server_protocol.h"
#include "tests/support/event_recorder.h"

namespace remote {

using platform::ComPtr;

inline std::u16string TestServerCommand() {
  return u"\"" + platform::Utf8ToUtf16(TS_TEST_SERVER) + u"\"";
}

// The pid the running test server wrote, or -1.
inline pid_t ServerPid() {
  std::ifstream in(platform::SystemRoot() + "/" + testserver::kPidFile);
  int pid = -1;
  in >> pid;
  return pid;
}

// Polls (real time) until `done` or `ms` pass.
using tstest::Eventually;

class RemoteTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(RegisterProxyStubs(), S_OK);
    ASSERT_EQ(SetLocalServer(TestServerCommand()), 0);
    ASSERT_EQ(
        CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&camera_)),
        S_OK);
    ASSERT_EQ(camera_->GetDevice(testserver::kDeviceIndex, 0, &device_), S_OK);
  }
  void TearDown() override {
    device_.Reset();
    camera_.Reset();
    CoUninitialize();
  }

  // What the server counts now (testserver::kLiveObjects or kHeldCallbacks).
  int ServerCount(int what) {
    INT n = -1;
    EXPECT_EQ(camera_->QueryDeviceNum(what, &n), S_OK);
    return n;
  }

  ComPtr<IJv3dCamera> camera_;
  ComPtr<IJv3dDevice> device_;
};

}  // namespace remote

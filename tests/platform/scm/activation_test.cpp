// Activating a class whose AppID names a "LocalService" starts that service and reaches the
// class object it registers; a service that cannot start, or none at all, fails the activation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/strings.h"
#include "tests/platform/scm/scm_test_daemon.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace {

// Names the service both to the service manager and in the LocalService value. Activation finds
// the service only if the two agree.
constexpr char16_t kName[] = u"TestService";
// Joins the two registry entries: the class's AppID value holds this text, and the key under AppID
// is named by it.
constexpr char16_t kAppId[] = u"{5E1D7C94-2B4A-4F6E-8D0C-9A8B7C6D5E4F}";
constexpr uint64_t kBoundMs = 10000;

// Creates the key under HKEY_CLASSES_ROOT if needed and stores the text with its terminator. A
// failed ASSERT returns from this function only, so the caller carries on with the test marked as
// failed.
void SetString(const std::u16string& key, const char16_t* value, const std::u16string& data) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &handle, nullptr),
            static_cast<LSTATUS>(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(char16_t))),
            static_cast<LSTATUS>(ERROR_SUCCESS));
  RegCloseKey(handle);
}

// The class's registration as a service's script writes it, with the AppID's LocalService.
void RegisterClass(const std::u16string& service) {
  // A GUID in braces is 38 characters, and the terminator makes 39.
  OLECHAR text[39];
  StringFromGUID2(kDaemonClass, text, 39);
  SetString(u"CLSID\\" + std::u16string(text), u"AppID", kAppId);
  SetString(u"AppID\\" + std::u16string(kAppId), u"LocalService", service);
}

// Gives each test COM and a service manager handle. The service itself is created by the test,
// because its mode differs or, in one case, it must not exist.
class LocalServiceActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    // Null when the test created no service.
    if (service_) {
      SERVICE_STATUS status{};
      // The result is ignored, since the service may have stopped already or never have run.
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs);
      CloseServiceHandle(service_);
    }
    CloseServiceHandle(manager_);
    CoUninitialize();
  }
  void Create(const std::string& mode) {
    // The quotes keep a daemon path with spaces in one piece, and the mode follows as arguments.
    const std::u16string path =
        u"\"" + platform::Utf8ToUtf16(TS_SCM_TEST_DAEMON) + u"\" " + platform::Utf8ToUtf16(mode);
    // A demand-start service stays stopped until something starts it, which leaves that step to
    // the activation.
    service_ = CreateServiceW(manager_, kName, nullptr, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr) << GetLastError();
  }
  // Only the status matters to the tests, so the object is let go on return. CLSCTX_LOCAL_SERVER
  // rules out a server inside this process.
  HRESULT Activate() {
    platform::ComPtr<IUnknown> object;
    return CoCreateInstance(kDaemonClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object));
  }

  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(LocalServiceActivation, StartsTheStoppedServiceAndReachesItsClass) {
  Create("com");
  RegisterClass(kName);
  // Checked first, so that the running state afterwards can be put down to the activation.
  ASSERT_EQ(tstest::ServiceState(service_), SERVICE_STOPPED);
  EXPECT_EQ(Activate(), S_OK);
  EXPECT_EQ(tstest::ServiceState(service_), SERVICE_RUNNING);
  // A second activation finds the running service.
  EXPECT_EQ(Activate(), S_OK);
}

TEST_F(LocalServiceActivation, AServiceAlreadyStartedIsUsed) {
  Create("com");
  RegisterClass(kName);
  // The test does not wait for the running state, so the activation may meet a service that is
  // still starting.
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  EXPECT_EQ(Activate(), S_OK);
}

struct Failure {
  const char* name;
  const char* mode;  // the daemon's, or null for no such service
};

class LocalServiceActivationFails : public LocalServiceActivation,
                                    public ::testing::WithParamInterface<Failure> {};

TEST_P(LocalServiceActivationFails, WithServerExecFailure) {
  // Without a mode no service is created, and LocalService then names one the manager does not
  // know.
  if (GetParam().mode) Create(GetParam().mode);
  RegisterClass(kName);
  EXPECT_EQ(Activate(), CO_E_SERVER_EXEC_FAILURE);
}

// The names contain spaces, which GoogleTest does not allow in test names, so they pass through
// ReadableName.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalServiceActivationFails,
    ::testing::Values(Failure{"no such service", nullptr},
                      Failure{"ends without a dispatcher", "exit"},
                      // Starts, then stops for a failed class registration: never serves.
                      Failure{"stops before serving", "com stop-at-start"}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace

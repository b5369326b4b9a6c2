// Class objects registered for local-server activation: the endpoint opens only while the class
// is registered and not suspended, with the camera group's modes, and another process reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/com/objbase.h"
#include "platform/com/peer_access.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "platform/win32/strings.h"
#include "tests/support/test_support.h"

namespace {

using platform::ComObject;
using platform::ComPtr;

constexpr CLSID kClass = platform::GuidFromText("7D2E4F60-1A3B-4C5D-8E9F-A0B1C2D3E4F5");

class Plain final : public ComObject<Plain, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto object = ComPtr<IClassFactory>::Attach(new Plain);  // any object will do
    return object->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

std::string SocketPath() {
  OLECHAR text[39];
  StringFromGUID2(kClass, text, 39);
  return platform::SystemRoot() + "/com/" + platform::Utf16ToUtf8(text) + ".sock";
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Activates the class once; the exit code tells the result.
TS_CHILD_MAIN(activate_once) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object));
  if (hr == S_OK) return 0;
  return hr == REGDB_E_CLASSNOTREG ? 2 : 3;
}

int ActivateFromAnotherProcess() { return tstest::ChildProcess("activate_once").Wait(); }

TEST(LocalServer, EndpointFollowsRegistrationSuspensionAndRevocation) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  auto factory = ComPtr<IClassFactory>::Attach(new Plain);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kClass, factory.Get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
            S_OK);
  EXPECT_FALSE(Exists(SocketPath()));
  EXPECT_EQ(ActivateFromAnotherProcess(), 2);  // not served yet, and no server registered

  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  ASSERT_TRUE(Exists(SocketPath()));
  struct stat info {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(info.st_gid, platform::CameraGroup());
  ASSERT_EQ(::stat((platform::SystemRoot() + "/com").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01770u);
  EXPECT_EQ(ActivateFromAnotherProcess(), 0);

  ASSERT_EQ(CoSuspendClassObjects(), S_OK);
  EXPECT_FALSE(Exists(SocketPath()));
  EXPECT_EQ(ActivateFromAnotherProcess(), 2);
  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_EQ(ActivateFromAnotherProcess(), 0);

  // The last server-process reference suspends the class objects.
  EXPECT_EQ(CoAddRefServerProcess(), 1u);
  EXPECT_EQ(CoReleaseServerProcess(), 0u);
  EXPECT_FALSE(Exists(SocketPath()));
  ASSERT_EQ(CoResumeClassObjects(), S_OK);

  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_FALSE(Exists(SocketPath()));
  EXPECT_EQ(ActivateFromAnotherProcess(), 2);
  // In-process-only registrations are not served to other processes.
  ASSERT_EQ(CoRegisterClassObject(kClass, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  EXPECT_FALSE(Exists(SocketPath()));
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  CoUninitialize();
}

TEST(LocalServer, CameraGroupSetting) {
  ::setenv("TESSAVIEW_CAMERA_GROUP", "no-such-group-here", 1);
  EXPECT_EQ(platform::CameraGroup(), getegid());  // falls back to the process's own group
  ::unsetenv("TESSAVIEW_CAMERA_GROUP");
}

}  // namespace

// Class objects registered for local-server activation: the endpoint opens only while the class
// is registered and not suspended, with the camera group's modes, and another process reaches it.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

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

// Becomes user args[0] with primary group args[1] and the supplementary groups args[2..] (none
// when there are no more), then activates the class: the exit code tells the result.
TS_CHILD_MAIN(activate_as) {
  const auto uid = static_cast<uid_t>(std::stoul(args.at(0)));
  const auto gid = static_cast<gid_t>(std::stoul(args.at(1)));
  std::vector<gid_t> groups;
  for (size_t i = 2; i < args.size(); ++i)
    groups.push_back(static_cast<gid_t>(std::stoul(args[i])));
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    return 10;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 11;
  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object));
  if (hr == S_OK) return 0;
  return hr == E_ACCESSDENIED ? 20 : 21;
}

struct PeerGroups {
  const char* what;
  bool primaryIsCamera;      // the peer's primary group is the camera group
  bool supplementaryCamera;  // the camera group is among its supplementary groups
  int expected;              // activate_as's exit code
};
void PrintTo(const PeerGroups& c, std::ostream* os) { *os << c.what; }

// A server of this process serves the class; the path to its socket is open to everyone, so only
// the server's credential check decides.
class PeerCredentials : public testing::TestWithParam<PeerGroups> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: the test drops a child process to another user and group";
    }
    nobody_ = getpwnam("nobody");
    camera_ = getgrnam("video");
    if (!nobody_ || !camera_) GTEST_SKIP() << "needs the user nobody and the group video";
    ASSERT_NE(nobody_->pw_gid, camera_->gr_gid);
    ::setenv("TESSAVIEW_CAMERA_GROUP", "video", 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    factory_ = ComPtr<IClassFactory>::Attach(new Plain);
    ASSERT_EQ(CoRegisterClassObject(kClass, factory_.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    ASSERT_EQ(::chmod(platform::SystemRoot().c_str(), 0711), 0);
    ASSERT_EQ(::chmod((platform::SystemRoot() + "/com").c_str(), 01771), 0);
    ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);
  }
  void TearDown() override {
    if (cookie_) CoRevokeClassObject(cookie_);
    if (factory_) CoUninitialize();
    ::unsetenv("TESSAVIEW_CAMERA_GROUP");
  }

  passwd* nobody_ = nullptr;
  group* camera_ = nullptr;
  ComPtr<IClassFactory> factory_;
  DWORD cookie_ = 0;
};

TEST_P(PeerCredentials, CameraGroupCountsByThePeersOwnGroups) {
  const PeerGroups& c = GetParam();
  const gid_t camera = camera_->gr_gid;
  std::vector<std::string> args = {std::to_string(nobody_->pw_uid),
                                   std::to_string(c.primaryIsCamera ? camera : nobody_->pw_gid)};
  if (c.supplementaryCamera) args.push_back(std::to_string(camera));
  EXPECT_EQ(tstest::ChildProcess("activate_as", args).Wait(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerCredentials,
    testing::Values(PeerGroups{"outside the group", false, false, 20},
                    PeerGroups{"primary group", true, false, 0},
                    // As systemd's SupplementaryGroups= or setpriv --groups give it.
                    PeerGroups{"supplementary group only", false, true, 0}),
    [](const testing::TestParamInfo<PeerGroups>& info) {
      return tstest::ReadableName(info.param.what);
    });

TEST(LocalServer, CameraGroupSetting) {
  ::setenv("TESSAVIEW_CAMERA_GROUP", "no-such-group-here", 1);
  EXPECT_EQ(platform::CameraGroup(), getegid());  // falls back to the process's own group
  ::unsetenv("TESSAVIEW_CAMERA_GROUP");
}

}  // namespace

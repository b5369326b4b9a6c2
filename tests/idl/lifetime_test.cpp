// Activation, peer death and rundown, the global interface table with proxies, and a caller
// outside the camera group.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com/objidl.h"
#include "tests/idl/remote_fixture.h"
#include "tests/support/test_support.h"

namespace {

using platform::ComObject;
using platform::ComPtr;
using remote::RemoteTest;
using namespace testserver;

constexpr HRESULT kUnavailable = static_cast<HRESULT>(0x800706BAu);
constexpr CLSID kOtherClass = platform::GuidFromText("5C1F7E20-8A3B-4D6E-9F10-2B3C4D5E6F70");

class StatusCallback final : public ComObject<StatusCallback, IJv3dClientsStreamingStatusCb> {
 public:
  HRESULT STDMETHODCALLTYPE OnClientStreamingUpdate(_JvDeviceStreamingInfo) override {
    return S_OK;
  }
};

HRESULT SetServerOf(REFCLSID clsid, const std::u16string& command) {
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  std::u16string path = u"CLSID\\" + std::u16string(text) + u"\\LocalServer32";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr)) {
    return E_FAIL;
  }
  LSTATUS status =
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status ? E_FAIL : S_OK;
}

TEST_F(RemoteTest, ActivationReusesTheRunningServer) {
  const pid_t first = remote::ServerPid();
  ASSERT_GT(first, 0);
  ComPtr<IJv3dCamera> second;
  ASSERT_EQ(CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER | 0x40000,
                             IID_PPV_ARGS(&second)),
            S_OK);
  EXPECT_NE(second.Get(), camera_.Get());  // each activation makes a new object
  EXPECT_EQ(remote::ServerPid(), first);
  ComPtr<IJv3dDevice> device;
  EXPECT_EQ(second->GetDevice(kDeviceIndex, 0, &device), S_OK);
}

TEST(Activation, ClassNotRegisteredAndServerThatCannotStart) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object)),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(SetServerOf(kOtherClass, u"\"/nonexistent/server\" -x"), S_OK);
  EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object)),
            CO_E_SERVER_EXEC_FAILURE);
  // A server that ends without registering the class.
  ASSERT_EQ(SetServerOf(kOtherClass, u"/bin/false"), S_OK);
  EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object)),
            CO_E_SERVER_EXEC_FAILURE);
  CoUninitialize();
}

TEST_F(RemoteTest, KilledServerFailsCallsAtOnceAndANewOneIsLaunched) {
  const pid_t server = remote::ServerPid();
  ASSERT_GT(server, 0);
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  INT n = 0;
  // The first call may still be on its way when the kernel closes the socket.
  EXPECT_TRUE(remote::Eventually([&] { return camera_->QueryDeviceNum(1, &n) == kUnavailable; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device_->GetSerializedProjectionSize(&n), kUnavailable);
  BSTR name = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(device_->GetName(&name), kUnavailable);
  EXPECT_EQ(name, nullptr);
  // A call that waited for an answer from the dead server would never return; the bound is
  // wide so that a loaded machine does not trip it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  device_.Reset();  // releasing proxies of a dead server is quiet

  ComPtr<IJv3dCamera> fresh;
  ASSERT_EQ(CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&fresh)),
            S_OK);
  EXPECT_EQ(fresh->QueryDeviceNum(1, &n), S_OK);
  EXPECT_EQ(n, 2);
  EXPECT_NE(remote::ServerPid(), server);
}

// A client that takes objects of the server and hands it a callback, then waits to be killed.
TS_CHILD_MAIN(holding_client) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  ComPtr<IJv3dCamera> camera;
  if (FAILED(CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER,
                              IID_PPV_ARGS(&camera)))) {
    return 2;
  }
  ComPtr<IJv3dDevice> device;
  ComPtr<IJv3dDataEnum> profiles;
  ComPtr<IJv3dClientStreamingUpdatesSubscription> subscription;
  auto status = ComPtr<StatusCallback>::Attach(new StatusCallback);
  if (FAILED(camera->GetDevice(kDeviceIndex, 0, &device)) ||
      FAILED(device->GetDataEnum(0, 1, &profiles)) ||
      FAILED(device->SubscribeClientStreamingUpdate(status.Get(), &subscription))) {
    return 3;
  }
  tstest::child::Signal("holding");
  tstest::child::WaitFor("never", 60000);
  return 0;
}

TEST_F(RemoteTest, KilledClientsReferencesAreReleasedWithinASecond) {
  const int objects = ServerCount(kLiveObjects);
  tstest::ChildProcess client("holding_client");
  ASSERT_TRUE(client.WaitForMessage("holding"));
  EXPECT_EQ(ServerCount(kLiveObjects),
            objects + 4);  // a camera with its device, an enumerator, a subscription
  EXPECT_EQ(ServerCount(kHeldCallbacks), 1);
  client.Kill(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(remote::Eventually(
      [&] { return ServerCount(kLiveObjects) == objects && ServerCount(kHeldCallbacks) == 0; },
      1000));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
}

TEST_F(RemoteTest, GlobalInterfaceTableHandsProxiesToOtherApartments) {
  ComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&git)),
            S_OK);
  const int objects = ServerCount(kLiveObjects);
  ComPtr<IJv3dDataEnum> profiles;
  ASSERT_EQ(device_->GetDataEnum(0, 2, &profiles), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(profiles.Get(), IID_IJv3dDataEnum, &cookie), S_OK);
  profiles.Reset();
  std::thread([&] {
    // A thread already in a single-threaded apartment: the multithreaded join is refused, and
    // the pointer still works there.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    ComPtr<IJv3dDataEnum> fetched;
    ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&fetched)), S_OK);
    _JvProfileInfo p{};
    EXPECT_EQ(fetched->GetNext(&p), S_OK);
    EXPECT_EQ(p.width, 640u);
    fetched.Reset();
    CoUninitialize();
  }).join();
  std::thread([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ComPtr<IJv3dDataEnum> fetched;
    ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&fetched)), S_OK);
    _JvProfileInfo p{};
    EXPECT_EQ(fetched->GetNext(&p), S_OK);
    EXPECT_EQ(p.width, 641u);
    CoUninitialize();
  }).join();
  EXPECT_EQ(ServerCount(kLiveObjects), objects + 1);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(ServerCount(kLiveObjects), objects);
}

// Drops to the given user and group (no supplementary groups), then activates the class.
TS_CHILD_MAIN(other_user_client) {
  const uid_t uid = static_cast<uid_t>(std::stoul(args.at(0)));
  const gid_t gid = static_cast<gid_t>(std::stoul(args.at(1)));
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 10;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 11;
  ComPtr<IUnknown> object;
  HRESULT hr =
      CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object));
  if (hr == S_OK) return 0;
  return hr == E_ACCESSDENIED ? 20 : 21;
}

TEST_F(RemoteTest, CallerOutsideTheCameraGroupIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the test drops a child process to another user and group";
  }
  passwd* nobody = getpwnam("nobody");
  group* camera = getgrnam("video");
  if (!nobody || !camera) GTEST_SKIP() << "needs the user nobody and the group video";
  ASSERT_NE(nobody->pw_gid, camera->gr_gid);
  // Open the path to everyone, so only the credential check stands between the caller and the
  // server.
  const std::string root = platform::SystemRoot();
  ASSERT_EQ(::chmod(root.c_str(), 0711), 0);
  ASSERT_EQ(::chmod((root + "/com").c_str(), 01771), 0);
  OLECHAR text[39];
  StringFromGUID2(CLSID_Jv3dCamera, text, 39);
  const std::string socket = root + "/com/" + platform::Utf16ToUtf8(text) + ".sock";
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);

  tstest::ChildProcess outsider("other_user_client",
                                {std::to_string(nobody->pw_uid), std::to_string(nobody->pw_gid)});
  EXPECT_EQ(outsider.Wait(), 20);  // E_ACCESSDENIED
  tstest::ChildProcess member("other_user_client",
                              {std::to_string(nobody->pw_uid), std::to_string(camera->gr_gid)});
  EXPECT_EQ(member.Wait(), 0);
  // With the modes as the server made them, the outsider does not even reach the socket.
  ASSERT_EQ(::chmod(socket.c_str(), 0660), 0);
  tstest::ChildProcess blocked("other_user_client",
                               {std::to_string(nobody->pw_uid), std::to_string(nobody->pw_gid)});
  EXPECT_EQ(blocked.Wait(), 20);
}

}  // namespace

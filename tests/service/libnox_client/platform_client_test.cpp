// The interface-table pointer and the platform client over scripted in-process service objects.
#include "service/libnox_client/platform_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/objbase.h"
#include "tests/service/sync_helpers.h"

namespace {

using CameraPtr = nox::com::CComGitPtr<IJv3dCamera, IID_IJv3dCamera>;

// A camera that counts its references and answers QueryDeviceNum as scripted. `answers` > 0
// limits how often it admits to IJv3dCamera.
class FakeCamera final : public IJv3dCamera {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const bool asCamera = IsEqualIID(riid, IID_IJv3dCamera);
    if (!IsEqualIID(riid, IID_IUnknown) && !asCamera) return E_NOINTERFACE;
    // A negative count leaves camera queries unlimited. With 1, the first query reads 1, is
    // granted and leaves 0; the second reads 0 and is refused. Queries for IID_IUnknown never
    // touch the count, since asCamera is tested first.
    if (asCamera && answers.load() >= 0 && answers.fetch_sub(1) <= 0) return E_NOINTERFACE;
    *ppv = static_cast<IJv3dCamera*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Reports the new count and deletes nothing: the cameras are locals or fixture members, so a
  // count of 0 frees no memory.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Counts the call before running the hook, so a call held up in onCall is already in `calls`.
  // The number is written whatever `result` says; an argument of 4 gives 7.
  HRESULT STDMETHODCALLTYPE QueryDeviceNum(int unblock, int* count) override {
    ++calls;
    if (onCall) onCall();
    *count = unblock + 3;
    return result.load();
  }
  HRESULT STDMETHODCALLTYPE GetDevice(ULONG, int, IJv3dDevice** device) override {
    *device = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback*) override {
    return result.load();
  }
  HRESULT STDMETHODCALLTYPE
  UnsubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback*) override {
    return result.load();
  }

  // Starts at 1 for the test itself: 1 means nobody else holds the camera, 2 that one registration
  // does.
  std::atomic<ULONG> refs{1};
  std::atomic<int> answers{-1};
  std::atomic<HRESULT> result{S_OK};
  std::atomic<int> calls{0};
  std::function<void()> onCall;
};

std::shared_ptr<IJv3dCamera> Share(FakeCamera& camera) {
  return nox::AddRefShared<IJv3dCamera>(&camera);
}

// A retired worker revokes its registration on its own thread once signalled: wait, bounded, for
// the count to settle.
bool RefsBecome(const FakeCamera& camera, ULONG refs) {
  const auto end = std::chrono::steady_clock::now() + tstest::kHangGuard;
  while (camera.refs.load() != refs) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The test thread in the multithreaded apartment, as the module's callers are.
class GitPtr : public ::testing::Test {
 protected:
  // S_OK rather than S_FALSE shows that this is the thread's first initialisation, so the single
  // CoUninitialize in TearDown balances it.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(GitPtr, CopiesShareOneRegistrationUntilTheLast) {
  FakeCamera camera;
  {
    CameraPtr pointer;
    pointer.reset(Share(camera));
    EXPECT_EQ(camera.refs.load(), 2u);  // the table's one reference; the temporary is gone
    CameraPtr copy = pointer;
    {
      auto [p, guard] = copy.get();
      EXPECT_EQ(p.get(), &camera);
      EXPECT_EQ(camera.refs.load(), 3u);
    }
    EXPECT_EQ(camera.refs.load(), 2u);
    pointer = CameraPtr();
    auto [p, guard] = copy.get();  // the copy still reaches it
    int n = 0;
    EXPECT_EQ(p->QueryDeviceNum(1, &n), S_OK);
  }
  EXPECT_TRUE(RefsBecome(camera, 1));  // nothing registered after the last copy
}

TEST_F(GitPtr, ResetHandsOverAndAnOldCopyKeepsTheOld) {
  FakeCamera first, second;
  CameraPtr pointer;
  pointer.reset(Share(first));
  {
    CameraPtr old = pointer;
    // reset() gives `pointer` a registration of its own instead of changing the one it shares with
    // `old`, so both cameras stand at 2: the test's reference and the table's.
    pointer.reset(Share(second));
    EXPECT_EQ(first.refs.load(), 2u);  // the old copy's keeper holds the first worker
    EXPECT_EQ(second.refs.load(), 2u);
    EXPECT_EQ(old.get().first.get(), &first);
    EXPECT_EQ(pointer.get().first.get(), &second);
  }
  EXPECT_TRUE(RefsBecome(first, 1));
  pointer.reset(Share(first));
  EXPECT_TRUE(RefsBecome(second, 1));  // no copy: the previous worker revoked at the hand-over
  pointer = CameraPtr();
  EXPECT_TRUE(RefsBecome(first, 1));
}

TEST_F(GitPtr, FailingRegistrationThrowsAndKeepsTheOld) {
  struct Case {
    int answers;  // 0: refused on the caller's thread; 1: refused in the worker
  };
  for (const Case c : {Case{0}, Case{1}}) {
    SCOPED_TRACE(c.answers);
    FakeCamera good, bad;
    // With 0 the first camera query is refused. With 1 the first, on the caller's thread, is
    // granted and uses the count up, so the second, in the worker, is refused and its error must
    // travel back to reset().
    bad.answers = c.answers;
    CameraPtr pointer;
    pointer.reset(Share(good));
    try {
      pointer.reset(Share(bad));
      ADD_FAILURE() << "reset passed";
    } catch (const kolva::win32::Win32Exception& e) {
      EXPECT_EQ(e.Code(), static_cast<uint32_t>(E_NOINTERFACE));
      // rfind(prefix, 0) == 0 tests that the name starts with the prefix. The prefixes tell which
      // step threw, as both cases give the same code.
      EXPECT_EQ(e.ApiName().rfind(c.answers == 0 ? "void nox::com::CComGitPtr" : "lambda []", 0),
                0u)
          << e.ApiName();
    }
    EXPECT_EQ(pointer.get().first.get(), &good);
    EXPECT_TRUE(RefsBecome(bad, 1));
    pointer = CameraPtr();
    EXPECT_TRUE(RefsBecome(good, 1));
  }
}

TEST_F(GitPtr, EmptyGetThrowsAndSingleThreadedApartmentGets) {
  CameraPtr empty;
  EXPECT_THROW(empty.get(), kolva::win32::Win32Exception);
  FakeCamera camera;
  CameraPtr pointer;
  pointer.reset(Share(camera));
  std::thread sta([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      // The block ends p and guard before CoUninitialize, since interface pointers are to be
      // released while the thread's apartment still exists.
      auto [p, guard] = pointer.get();
      EXPECT_LT(guard.Result(), 0);  // the thread stays in its own apartment
      EXPECT_EQ(p.get(), &camera);
    }
    // Still initialised once: this is the matching call.
    CoUninitialize();
  });
  sta.join();
  EXPECT_EQ(camera.refs.load(), 2u);
}

TEST_F(GitPtr, ManyThreadsGetAtOnce) {
  FakeCamera camera;
  CameraPtr pointer;
  pointer.reset(Share(camera));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // These threads never call CoInitializeEx themselves, so get() has to work on a thread that
    // has not initialised COM.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto [p, guard] = pointer.get();
        int n = 0;
        EXPECT_EQ(p->QueryDeviceNum(0, &n), S_OK);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(camera.calls.load(), 400);
  EXPECT_EQ(camera.refs.load(), 2u);
}

// {6E0B0C55-1C62-4B67-9B0E-3A8B6D2B6A11}: the scripted service class of these tests.
constexpr CLSID kTestClass = platform::GuidFromText("6E0B0C55-1C62-4B67-9B0E-3A8B6D2B6A11");

// Hands out the scripted cameras in turn, counting the creations.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
      return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Counts refused creations too. With one camera, the first creation takes index 0 and the
  // second, at index 1, gets E_OUTOFMEMORY while `creations` goes to 2. The lock keeps concurrent
  // callers from taking the same index. The camera's QueryInterface adds the reference the caller
  // receives.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    std::lock_guard<std::mutex> lock(mutex);
    const size_t i = static_cast<size_t>(creations++);
    if (i >= cameras.size()) return E_OUTOFMEMORY;
    return cameras[i]->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  std::atomic<ULONG> refs{1};
  std::mutex mutex;
  int creations = 0;
  std::vector<FakeCamera*> cameras;
};

class PlatformClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // A second retry would reach the third camera, which answers S_OK, so the case where the first
    // two both fail would then miss its expected exception.
    factory_.cameras = {&cameras_[0], &cameras_[1], &cameras_[2]};
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &registration_),
              S_OK);
  }
  void TearDown() override {
    // Revoked while COM is still initialised and factory_ still exists, so the class table keeps
    // no pointer to a destroyed member.
    CoRevokeClassObject(registration_);
    CoUninitialize();
  }
  int Creations() {
    std::lock_guard<std::mutex> lock(factory_.mutex);
    return factory_.creations;
  }

  FakeCamera cameras_[3];
  Factory factory_;
  DWORD registration_ = 0;
};

struct RetryCase {
  const char* name;
  HRESULT first;   // the first object's answer
  HRESULT second;  // the re-created object's answer
  HRESULT thrown;  // S_OK: the call succeeds
  int creations;
};

// The low 16 bits decide on the retry: 0x800706BA ends in 0x06BA, which is 1722, so the plain 1722
// is retried too, while 0x06BB, 1723, is not. Only S_OK counts as success; S_FALSE and 2 throw
// although their sign bit is clear.
const RetryCase kRetryCases[] = {
    {"Success", S_OK, S_OK, S_OK, 1},
    {"RpcUnavailableThenSuccess", static_cast<HRESULT>(0x800706BA), S_OK, S_OK, 2},
    {"RpcUnavailableTwice", static_cast<HRESULT>(0x800706BA), static_cast<HRESULT>(0x800706BA),
     static_cast<HRESULT>(0x800706BA), 2},
    {"RpcUnavailableThenOtherFailure", static_cast<HRESULT>(0x800706BA), E_ACCESSDENIED,
     E_ACCESSDENIED, 2},
    {"PlainLowWordRetried", 1722, S_OK, S_OK, 2},
    {"OtherLowWordNotRetried", static_cast<HRESULT>(0x800706BB), S_OK,
     static_cast<HRESULT>(0x800706BB), 1},
    {"SFalseIsAFailure", S_FALSE, S_OK, S_FALSE, 1},
    {"OtherSuccessCodeIsAFailure", 2, S_OK, 2, 1},
};

class RetryRule : public PlatformClientTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryRule, RetriesOnceOnlyWhenTheServiceWentAway) {
  const RetryCase& c = GetParam();
  cameras_[0].result = c.first;
  cameras_[1].result = c.second;
  nox::com::PlatformClient client(&kTestClass);
  if (c.thrown == S_OK) {
    EXPECT_EQ(client.QueryDeviceNum(4), 7);
  } else {
    try {
      client.QueryDeviceNum(4);
      ADD_FAILURE() << "passed";
    } catch (const kolva::win32::Win32Exception& e) {
      EXPECT_EQ(e.Code(), static_cast<uint32_t>(c.thrown));
      // The whole text is compared, up to its trailing space, and is the same whether the first
      // call or the retry failed.
      EXPECT_EQ(e.ApiName(),
                "void nox::com::PlatformClient::TryAgainIfRpcServerUnavaiable(std::function<long "
                "()>) @ \"PlatformClient\"(64) ");
    }
  }
  EXPECT_EQ(Creations(), c.creations);
  EXPECT_EQ(cameras_[0].calls.load(), 1);
  EXPECT_EQ(cameras_[1].calls.load(), c.creations == 2 ? 1 : 0);
}

// The case name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Results, RetryRule, ::testing::ValuesIn(kRetryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformClientTest, ThrowingCallLeavesWithoutRetryAndFailedCreationThrows) {
  nox::com::PlatformClient client(&kTestClass);
  // An exception from the callable is no HRESULT to judge: it passes through unchanged, and the
  // constructor's creation stays the only one.
  EXPECT_THROW(
      client.TryAgainIfRpcServerUnavaiable([]() -> long { throw std::runtime_error("x"); }),
      std::runtime_error);
  EXPECT_EQ(Creations(), 1);
  // The service refuses the re-creation: its HRESULT comes out.
  factory_.cameras.resize(1);
  cameras_[0].result = static_cast<HRESULT>(0x800706BA);
  try {
    client.QueryDeviceNum(0);
    ADD_FAILURE() << "passed";
  } catch (const kolva::win32::Win32Exception& e) {
    EXPECT_EQ(e.ApiName(), "CoCreateInstance");
    EXPECT_EQ(e.Code(), static_cast<uint32_t>(E_OUTOFMEMORY));
  }
}

TEST_F(PlatformClientTest, ConstructionFailsWithTheCreationsResult) {
  factory_.cameras.clear();
  EXPECT_THROW(nox::com::PlatformClient client(&kTestClass), kolva::win32::Win32Exception);
}

// Threads that meet the gone service together re-create it once and all go on with the new one.
TEST_F(PlatformClientTest, ThreadsMeetingAGoneServiceRecreateItOnce) {
  constexpr int kThreads = 6;
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  cameras_[0].result = static_cast<HRESULT>(0x800706BA);
  // Holds each failing call until all six are inside the first camera, so every thread has met the
  // old object before any can re-create it. Without this a late thread could go straight to the
  // new object and the race would go untested. wait_for gives up the mutex while waiting, letting
  // the others arrive.
  cameras_[0].onCall = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lock, tstest::kHangGuard, [&] { return arrived >= kThreads; });
  };
  nox::com::PlatformClient client(&kTestClass);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      try {
        if (client.QueryDeviceNum(0) == 3) ++ok;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(arrived, kThreads);
  EXPECT_EQ(ok.load(), kThreads);
  // One creation in the constructor and one shared by the six threads; a retry of each thread for
  // itself would make 7.
  EXPECT_EQ(Creations(), 2);
  EXPECT_EQ(cameras_[1].calls.load(), kThreads);
}

}  // namespace

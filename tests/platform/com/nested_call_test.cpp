// Calls a peer makes within one of our calls (a callback calling back) are served on the thread
// that waits for that call; any other call of the peer goes to the pool as before, and so does a
// nested one whose caller waits under a CallLimit. Two connections of one socket pair in this
// process play the service and its client; each exports a probe whose stub runs `Probe::Run`.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/call_limit.h"
#include "platform/com/connection.h"
#include "platform/com/frame.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "tests/support/event_recorder.h"

namespace {

struct IProbe : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
};

}  // namespace

TS_DECLARE_IID(IProbe, "5E0C1A7D-2B44-4C19-8F3A-6D1E9B0C7A21");
inline constexpr IID IID_IProbe = platform::IidOf<IProbe>();

namespace {

namespace rpc = platform::com::rpc;
using platform::ComObject;
using platform::ComPtr;
using platform::com::CallLimit;
using platform::com::Connection;

constexpr CLSID kProbeStubClass = platform::GuidFromText("5E0C1A7D-2B44-4C19-8F3A-6D1E9B0C7A22");
constexpr auto kBound = std::chrono::seconds(10);  // a hang guard

// Runs what the test gives it, and records the threads it ran on.
class Probe final : public ComObject<Probe, IProbe> {
 public:
  std::function<void()> body;
  HRESULT STDMETHODCALLTYPE Run() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      threads_.push_back(std::this_thread::get_id());
    }
    if (body) body();
    return S_OK;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
  }

 private:
  std::mutex lock_;  // guards threads_
  std::vector<std::thread::id> threads_;
};

class ProbeStub final : public rpc::InterfaceStub {
 public:
  explicit ProbeStub(ComPtr<IProbe> probe) : probe_(std::move(probe)) {}
  HRESULT Invoke(uint16_t, rpc::Reader& request, rpc::Writer& reply) override {
    if (FAILED(request.Finish())) return request.status();
    reply.PutScalar<int32_t>(probe_->Run());
    return S_OK;
  }

 private:
  ComPtr<IProbe> probe_;
};

class ProbeStubFactory final : public ComObject<ProbeStubFactory, IPSFactoryBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE CreateProxy(REFIID, IUnknown*, rpc::ProxyChannel*,
                                        rpc::InterfaceProxy** proxy) override {
    *proxy = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* server,
                                       rpc::InterfaceStub** stub) override {
    *stub = nullptr;
    ComPtr<IProbe> probe;
    if (!IsEqualIID(riid, IID_IProbe) || FAILED(server->QueryInterface(IID_PPV_ARGS(&probe)))) {
      return E_NOINTERFACE;
    }
    *stub = new ProbeStub(std::move(probe));
    return S_OK;
  }
};

// The service's connection and its client's over one socket pair, a probe exported by each.
class NestedCalls : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    OLECHAR iid[39], clsid[39];
    StringFromGUID2(IID_IProbe, iid, 39);
    StringFromGUID2(kProbeStubClass, clsid, 39);
    const std::u16string path = u"Interface\\" + std::u16string(iid) + u"\\ProxyStubClsid32";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string value(clsid);
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    auto factory = ComPtr<IPSFactoryBuffer>::Attach(new ProbeStubFactory);
    ASSERT_EQ(CoRegisterClassObject(kProbeStubClass, factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientSocket_ = fds[1];
    service_ = Connection::Start(fds[0], /*server=*/true);
    client_ = Connection::Start(fds[1], /*server=*/false);
    ASSERT_TRUE(service_ && client_);
    ASSERT_EQ(client_->Hello(), S_OK);
    serviceProbeId_ = Export(*service_, serviceProbe_.Get());
    clientProbeId_ = Export(*client_, clientProbe_.Get());
  }
  void TearDown() override {
    // The client goes: both readers end, each side's rundown releases the probe it exported.
    if (clientSocket_ >= 0) ::shutdown(clientSocket_, SHUT_RDWR);
    EXPECT_TRUE(tstest::Eventually(
        [&] { return service_.use_count() <= 1 && client_.use_count() <= 1; }, 10000, 1));
    CoRevokeClassObject(cookie_);
    CoUninitialize();
  }

  // Exports `probe` on `connection`: the id the peer calls it by.
  static uint64_t Export(Connection& connection, Probe* probe) {
    rpc::Writer out(&connection);
    EXPECT_EQ(connection.MarshalInterface(out, probe, IID_IProbe), S_OK);
    out.Sent();  // the peer holds the reference from now on
    rpc::Reader in(out.bytes().data(), out.bytes().size());
    in.GetScalar<uint8_t>();
    return in.GetScalar<uint64_t>();
  }
  // Calls the probe `objectId` of the peer of `connection`.
  static HRESULT CallProbe(Connection& connection, uint64_t objectId) {
    rpc::Frame frame;
    frame.kind = rpc::FrameKind::kRequest;
    frame.objectId = objectId;
    frame.iid = IID_IProbe;
    frame.method = 3;
    std::vector<uint8_t> reply;
    HRESULT hr = connection.Call(frame, {}, reply);
    if (FAILED(hr)) return hr;
    rpc::Reader in(reply.data(), reply.size());
    hr = in.GetScalar<int32_t>();
    return FAILED(in.Finish()) ? in.status() : hr;
  }
  // The service's call of the client's probe, on a thread of its own (under `limit` when
  // set); its outcome and thread once it is joined.
  struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    std::thread::id thread;
  };
  std::thread CallClient(Outcome& outcome, bool bounded = false) {
    return std::thread([this, &outcome, bounded] {
      outcome.thread = std::this_thread::get_id();
      std::optional<CallLimit> limit;
      if (bounded) limit.emplace(std::chrono::duration_cast<std::chrono::milliseconds>(kBound));
      outcome.hr = CallProbe(*service_, clientProbeId_);
    });
  }

  DWORD cookie_ = 0;
  int clientSocket_ = -1;  // owned by client_
  std::shared_ptr<Connection> service_, client_;
  ComPtr<Probe> serviceProbe_ = ComPtr<Probe>::Attach(new Probe);
  ComPtr<Probe> clientProbe_ = ComPtr<Probe>::Attach(new Probe);
  uint64_t serviceProbeId_ = 0, clientProbeId_ = 0;
};

// The client's callback calls the service three times, as a frame's lock, context and unlock do.
TEST_F(NestedCalls, ACallbacksCallsBackAreServedOnTheThreadThatWaitsForIt) {
  std::mutex lock;  // guards nested
  std::vector<HRESULT> nested;
  clientProbe_->body = [&] {
    for (int i = 0; i < 3; ++i) {
      const HRESULT hr = CallProbe(*client_, serviceProbeId_);
      std::lock_guard<std::mutex> guard(lock);
      nested.push_back(hr);
    }
  };
  for (int frame = 0; frame < 2; ++frame) {
    Outcome outcome;
    CallClient(outcome).join();
    EXPECT_EQ(outcome.hr, S_OK);
    const auto served = serviceProbe_->threads();
    ASSERT_EQ(served.size(), 3u * (frame + 1));
    for (size_t i = 3 * frame; i < served.size(); ++i) EXPECT_EQ(served[i], outcome.thread) << i;
  }
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(nested, std::vector<HRESULT>(6, S_OK));
}

// A caller under a CallLimit never reads nor serves: what its callback calls back runs on the
// pool, and both calls complete.
TEST_F(NestedCalls, UnderACallLimitACallbacksCallBackGoesToThePool) {
  std::atomic<HRESULT> nested{E_UNEXPECTED};
  clientProbe_->body = [&] { nested = CallProbe(*client_, serviceProbeId_); };
  Outcome outcome;
  CallClient(outcome, /*bounded=*/true).join();
  EXPECT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(nested, S_OK);
  const auto served = serviceProbe_->threads();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_NE(served[0], outcome.thread);
}

// While the service's caller waits, another thread of the client calls the service: that call is
// no call back, and is not served on the waiting thread (which may hold what it needs). The
// callback waits for it, so served there it would never end.
TEST_F(NestedCalls, AnotherThreadsCallIsNotServedOnTheWaitingThread) {
  std::atomic<std::future_status> unrelated{std::future_status::deferred};
  std::atomic<HRESULT> unrelatedResult{E_UNEXPECTED};
  clientProbe_->body = [&] {
    auto call =
        std::async(std::launch::async, [&] { return CallProbe(*client_, serviceProbeId_); });
    unrelated = call.wait_for(kBound);
    if (unrelated == std::future_status::ready) unrelatedResult = call.get();
  };
  Outcome outcome;
  CallClient(outcome).join();
  EXPECT_EQ(outcome.hr, S_OK);
  ASSERT_EQ(unrelated.load(), std::future_status::ready);
  EXPECT_EQ(unrelatedResult, S_OK);
  const auto served = serviceProbe_->threads();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_NE(served[0], outcome.thread);
}

}  // namespace

// The service client's per-call costs. A property query through the capture-device client beside
// the bare empty call over the same path: the service's process reached through the generated
// proxies (the test server answers the query from a table; meant to stay within 1.3 at the
// median), and, to show the client's own share, an in-process device. A frame found through a
// buffer proxy mapped for it (map, find, read once, unmap), and through the pool views that keep
// its pool mapped (meant to stay within 1.5), beside a memcpy of its bytes from an already mapped
// pool.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/proxy_stubs.h"
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/win32/sections.h"
#include "service/libnox_client/buffer_proxy.h"
#include "service/libnox_client/capture_device_client.h"

namespace {

// Answers the property query; every other call fails.
class QuietDevice final : public IJv3dDevice {
 public:
  // The out pointer is cleared before the test, so a refused interface leaves null behind. A match
  // hands out this same object without counting a reference, because the counts below are
  // constants.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IJv3dDevice)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // The device lives on a benchmark's stack, so the counts are fixed numbers and Release never
  // deletes. Whoever holds a pointer must let go of it before the scope ends.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetDataEnum(LONG, UINT, IJv3dDataEnum**) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE AddClient(ULONGLONG, LONG, LONG, VARIANT, IJv3dBufferCb*, UINT,
                                      IJv3dActiveStream**) override {
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE IsStreamProfileSetValid(VARIANT, LONG, LONG*) override {
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetPowerState(ULONGLONG, UINT, UINT) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE QueryPowerState(UINT, UINT*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE QueryPropertyInfo(INT, FLOAT*, FLOAT*, FLOAT*, FLOAT*, INT*) override {
    return E_FAIL;
  }
  // The answer is the property's own number as a float, 2 giving 2.0, so almost nothing but the
  // call itself is timed.
  HRESULT STDMETHODCALLTYPE QueryProperty(INT prop, FLOAT* value) override {
    *value = static_cast<FLOAT>(prop);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPropertyAuto(INT, INT, FLOAT) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE QueryPropertyAuto(INT, INT*, FLOAT*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SetProperty(INT, FLOAT) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionSize(INT*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionData(INT*, VARIANT*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetName(BSTR*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(_DeviceBaseInfo*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE SubscribeClientStreamingUpdate(
      IJv3dClientsStreamingStatusCb*, IJv3dClientStreamingUpdatesSubscription**) override {
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE QueryDeviceStreamingInfo(_JvDeviceStreamingInfo*) override {
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE QueryPlatformCameraInfo(_JvPlatformCameraInfo*) override {
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetPlatformCameraResolution(LONG, _JvResolution) override {
    return E_FAIL;
  }
};

void BM_PropertyBareCall(benchmark::State& state) {
  QuietDevice device;
  IJv3dDevice* p = &device;
  // Hides where the pointer came from. Otherwise the compiler could see the concrete class behind
  // it, call the method directly or inline it, and leave no virtual call to measure.
  benchmark::DoNotOptimize(p);
  for (auto _ : state) {
    FLOAT value = 0;
    benchmark::DoNotOptimize(p->QueryProperty(2, &value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_PropertyBareCall);

void BM_PropertyThroughClient(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // The inner block ends the client and its pointer before CoUninitialize. Within it the device
    // is declared first, so it is destroyed last, after the client that refers to it.
    QuietDevice device;
    nox::com::DeviceGitPtr pointer;
    pointer.reset(nox::AddRefShared<IJv3dDevice>(&device));
    nox::com::CaptureDeviceClient client(std::move(pointer));
    for (auto _ : state) benchmark::DoNotOptimize(client.QueryProperty(2));
  }
  CoUninitialize();
}
BENCHMARK(BM_PropertyThroughClient);

// The test server's device, reached through the proxy/stub library as the service is.
struct Remote {
  platform::ComPtr<IJv3dCamera> camera;
  platform::ComPtr<IJv3dDevice> device;
};
// Null unless main reached the test server. The remote benchmarks test it and skip themselves,
// while those that need no server still run.
Remote* g_remote = nullptr;

// The order matters: the proxies and the server must be registered before the activation that
// relies on them. The && asks for device 0 only once the camera pointer is set.
bool SetUpRemote(Remote& remote) {
  if (!benchsupport::RegisterProxyStubs()) return false;
  if (!benchsupport::RegisterTestServer()) return false;
  // CLSCTX_LOCAL_SERVER asks for an object in another process, so each later call on the device
  // crosses the process boundary.
  return SUCCEEDED(CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER,
                                    IID_PPV_ARGS(&remote.camera))) &&
         SUCCEEDED(remote.camera->GetDevice(0, 0, &remote.device));
}

void BM_PropertyRemoteBareCall(benchmark::State& state) {
  if (!g_remote) return state.SkipWithError("no test server");
  for (auto _ : state) {
    FLOAT value = 0;
    if (g_remote->device->QueryProperty(2, &value) != S_OK) state.SkipWithError("QueryProperty");
    benchmark::DoNotOptimize(value);
  }
}
// Five repetitions with only the aggregates reported: a single cross-process timing is noisy, and
// the median is the figure to compare.
BENCHMARK(BM_PropertyRemoteBareCall)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PropertyRemoteThroughClient(benchmark::State& state) {
  if (!g_remote) return state.SkipWithError("no test server");
  nox::com::DeviceGitPtr pointer;
  // The client is given the very device the bare remote call uses, and is set up before the loop,
  // so the gap between the two results is the client's own work per call.
  pointer.reset(nox::AddRefShared<IJv3dDevice>(g_remote->device.Get()));
  nox::com::CaptureDeviceClient client(std::move(pointer));
  for (auto _ : state) benchmark::DoNotOptimize(client.QueryProperty(2));
}
BENCHMARK(BM_PropertyRemoteThroughClient)->Repetitions(5)->ReportAggregatesOnly(true);

// Bytes that precede the pixels in each buffer of the pool. Every copy below starts past them, and
// every buffer is kHeader plus the frame's bytes long.
constexpr uint32_t kHeader = 2112;
constexpr uint32_t kBuffers = 4;

// Width times height at two bytes a pixel: 640 x 480 gives 614400 and 1920 x 1080 gives 4147200.
uint32_t FrameBytes(const benchmark::State& state) {
  return static_cast<uint32_t>(state.range(0) * state.range(1) * 2);
}

// Describes one named pool of kBuffers buffers.
class PoolBuffer final : public IJv3dBuffer {
 public:
  // The size is that of one buffer with its header, not of the whole pool. It must equal the size
  // given to Pool, or the description no longer fits the section.
  PoolBuffer(std::u16string name, ULONG size) : name_(std::move(name)), size_(size) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The name is a new BSTR on each call, which the caller has to free. The two identifiers are
  // both 1, the values the pool view benchmark puts in its metadata.
  HRESULT STDMETHODCALLTYPE GetContext(LONG* id, LONG* ctx, BSTR* name, ULONG* size,
                                       ULONG* count) override {
    *id = 1;
    *ctx = 1;
    *name = SysAllocString(name_.c_str());
    *size = size_;
    *count = kBuffers;
    return S_OK;
  }
  // Locking succeeds at once, so no waiting for a lock enters the frame timings.
  HRESULT STDMETHODCALLTYPE Lock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnLock() override { return S_OK; }

 private:
  std::u16string name_;
  ULONG size_;
};

struct Pool {
  explicit Pool(uint32_t bufferSize) {
    // INVALID_HANDLE_VALUE makes a section with no file of the caller's behind it. For 640 x 480
    // the size is (2112 + 614400) * 4 = 2466048 bytes.
    section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 bufferSize * kBuffers, name.c_str());
    view = static_cast<unsigned char*>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bufferSize * kBuffers));
    // Writing the whole pool gives its pages contents before the timed loop, so the first copy
    // does not pay for creating them.
    std::memset(view, 0x5A, bufferSize * kBuffers);
  }
  // Every pool uses the same name, and creating a section whose name exists opens the old one at
  // its old size. Both the view and the handle must therefore go before the next pool is made.
  ~Pool() {
    UnmapViewOfFile(view);
    CloseHandle(section);
  }
  std::u16string name = u"Local\\bench-client-pool";
  HANDLE section = nullptr;
  unsigned char* view = nullptr;
};

void BM_FrameThroughProxy(benchmark::State& state) {
  const uint32_t bytes = FrameBytes(state);
  Pool pool(kHeader + bytes);
  PoolBuffer buffer(pool.name, kHeader + bytes);
  std::vector<unsigned char> out(bytes);
  for (auto _ : state) {
    // Constructed inside the loop so that each frame pays for the proxy's whole life, its
    // destruction included.
    BufferProxy proxy;
    if (FAILED(proxy.Map(&buffer))) state.SkipWithError("map");
    std::memcpy(out.data(), proxy.GetData(1) + kHeader, bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_FrameThroughProxy)->Args({640, 480})->Args({1920, 1080});

void BM_FrameThroughPoolViews(benchmark::State& state) {
  const uint32_t bytes = FrameBytes(state);
  Pool pool(kHeader + bytes);
  PoolBuffer buffer(pool.name, kHeader + bytes);
  std::vector<unsigned char> out(bytes);
  _JvSampleMetaData meta{};
  meta.bufId = 1;
  meta.ctxId = 1;
  meta.streamTypeScope = 2;
  // Kept outside the loop so that mappings can be reused from one frame to the next. Declared
  // after the pool and the buffer, it is destroyed before them.
  PoolViews views;
  for (auto _ : state) {
    const PoolViews::Frame frame = views.Find(&buffer, meta);
    if (!frame.buffer) state.SkipWithError("find");
    std::memcpy(out.data(), frame.buffer + kHeader, bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_FrameThroughPoolViews)->Args({640, 480})->Args({1920, 1080});

void BM_FrameMemcpyFromMappedPool(benchmark::State& state) {
  const uint32_t bytes = FrameBytes(state);
  Pool pool(kHeader + bytes);
  std::vector<unsigned char> out(bytes);
  for (auto _ : state) {
    // The source is the second buffer's pixels: one whole buffer is skipped, then a header. At 640
    // x 480 that is 616512 + 2112 = 618624 bytes into the view.
    std::memcpy(out.data(), pool.view + (kHeader + bytes) + kHeader, bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_FrameMemcpyFromMappedPool)->Args({640, 480})->Args({1920, 1080});

}  // namespace

int main(int argc, char** argv) {
  // A system root of its own, removed at the end (the test server ends with it).
  char pattern[] = "/tmp/tsbench-XXXXXX";
  // mkdtemp replaces the X characters in place, so the array must be writable, and it holds the
  // real path for the removal at the end.
  if (!::mkdtemp(pattern)) return 1;
  ::setenv("TESSAVIEW_ROOT", pattern, 1);
  // This initialisation lasts for the whole run. The property benchmark's own CoInitializeEx and
  // CoUninitialize nest within it and leave COM up for the benchmarks after it.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  {
    // The block releases the remote pointers before CoUninitialize, since proxies must not outlive
    // COM.
    Remote remote;
    if (SetUpRemote(remote)) {
      g_remote = &remote;
    } else {
      std::fprintf(stderr, "cannot reach the test server\n");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The global points at a local of this block, so it is cleared before that local is destroyed.
    g_remote = nullptr;
  }
  CoUninitialize();
  std::error_code ignored;
  // The overload with an error code does not throw when the removal fails, so leftovers do not
  // change the exit status.
  std::filesystem::remove_all(pattern, ignored);
  return 0;
}

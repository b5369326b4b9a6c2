// The capture-device client and the buffer proxy over a service whose answers come from the
// input: names, projection sizes and counts (and a replaced array), the streaming picture's
// stream count, profile records, and pool descriptions against a real section. Each call either
// returns a result inside what the service handed over or throws one of the client's kinds.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/win32/sections.h"
#include "service/libnox_client/buffer_proxy.h"
#include "service/libnox_client/capture_device_client.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

// Drives the client with fake COM objects that draw their answers from the same fuzz input as the
// driver, so one byte string fixes both the calls made and what they return, in the order it is
// consumed. The device block makes up to eight client calls; two pool blocks then map what a fake
// buffer describes and check the result against a named section of known size. The fakes are
// locals or members of locals, so their reference counts never free anything, and each is declared
// before the client code that uses it.
class Enum final : public IJv3dDataEnum {
 public:
  explicit Enum(tsfuzz::FuzzInput& in) : in_(in) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetNext(_JvProfileInfo* record) override {
    // The count is never reset, so the limit of 16 answers covers all enumerations of one run: the
    // seventeenth call ends the list even with input left.
    if (in_.empty() || ++given > 16) return S_FALSE;
    const uint8_t answer = in_.U8();
    if (answer == 0xFF) return E_FAIL;
    record->width = in_.U16();
    record->height = in_.U16();
    record->fps = in_.U8();
    // The remainder keeps the format within 0 to 11, so 13 becomes 1.
    record->format = static_cast<_JvVideoFormat>(in_.U8() % 12);
    record->streamType = in_.U8();
    record->options = in_.U8();
    return S_OK;
  }
  tsfuzz::FuzzInput& in_;
  ULONG refs = 1;
  int given = 0;
};

class Device final : public IJv3dDevice {
 public:
  explicit Device(tsfuzz::FuzzInput& in) : in_(in), enum_(in) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IJv3dDevice)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Methods that fill out values do so before calling this, so a failure can arrive with data set.
  // The free 32 bits may also form a success code other than S_OK, such as 1.
  HRESULT Answer() { return in_.Bool() ? S_OK : static_cast<HRESULT>(in_.U32()); }
  HRESULT STDMETHODCALLTYPE GetDataEnum(LONG, UINT, IJv3dDataEnum** e) override {
    enum_.AddRef();
    *e = &enum_;
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE AddClient(ULONGLONG, LONG, LONG, VARIANT, IJv3dBufferCb*, UINT,
                                      IJv3dActiveStream** s) override {
    *s = nullptr;
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE IsStreamProfileSetValid(VARIANT, LONG, LONG* v) override {
    *v = in_.U8();
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE SetPowerState(ULONGLONG, UINT, UINT) override { return Answer(); }
  HRESULT STDMETHODCALLTYPE QueryPowerState(UINT, UINT* s) override {
    *s = in_.U32();
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE QueryPropertyInfo(INT, FLOAT*, FLOAT*, FLOAT*, FLOAT*, INT*) override {
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE QueryProperty(INT, FLOAT* v) override {
    *v = 1;
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE SetPropertyAuto(INT, INT, FLOAT) override { return Answer(); }
  HRESULT STDMETHODCALLTYPE QueryPropertyAuto(INT, INT* a, FLOAT* v) override {
    *a = 0;
    *v = 0;
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE SetProperty(INT, FLOAT) override { return Answer(); }
  // The cast makes the size signed, from -32768 to 32767: input 0xFFFF reports -1.
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionSize(INT* size) override {
    *size = static_cast<int16_t>(in_.U16());
    return Answer();
  }
  // The size is drawn afresh, so it need not agree with the one reported earlier or with the
  // array's real length.
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionData(INT* size, VARIANT* data) override {
    *size = static_cast<int16_t>(in_.U16());
    if (in_.Bool()) {  // hands back an array of its own choosing
      // Frees the caller's array, which would leak if the variant were simply overwritten; kind 0
      // then leaves the variant empty.
      VariantClear(data);
      const uint8_t kind = in_.U8() % 3;
      if (kind == 1) {
        data->vt = VT_ARRAY | VT_UI1;
        data->parray = SafeArrayCreateVector(VT_UI1, 0, in_.U8());
      } else if (kind == 2) {
        data->vt = VT_I4;
        data->lVal = 3;
      }
    }
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
    const auto bytes = in_.Block(64);
    // Each byte becomes one UTF-16 unit, zeros included; passing the length below keeps them in
    // the BSTR.
    std::u16string text(bytes.begin(), bytes.end());
    *name = in_.Bool() ? SysAllocStringLen(text.data(), static_cast<UINT>(text.size())) : nullptr;
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(_DeviceBaseInfo*) override { return Answer(); }
  HRESULT STDMETHODCALLTYPE SubscribeClientStreamingUpdate(
      IJv3dClientsStreamingStatusCb*, IJv3dClientStreamingUpdatesSubscription** s) override {
    *s = nullptr;
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE QueryDeviceStreamingInfo(_JvDeviceStreamingInfo* info) override {
    // Can be any 32-bit value, negative ones included; the driver checks that the client's result
    // stays within 0 to 4.
    info->numOfStreams = static_cast<int32_t>(in_.U32());
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE QueryPlatformCameraInfo(_JvPlatformCameraInfo*) override {
    return Answer();
  }
  HRESULT STDMETHODCALLTYPE SetPlatformCameraResolution(LONG, _JvResolution) override {
    return Answer();
  }

  tsfuzz::FuzzInput& in_;
  Enum enum_;
};

class Buffer final : public IJv3dBuffer {
 public:
  explicit Buffer(tsfuzz::FuzzInput& in) : in_(in) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Size and count are independent: 0x1000 bytes times 16 fills the 65536-byte section exactly,
  // while 17 overruns it. With a 32-bit size the product can pass 32 bits, as 0x10000000 times 16
  // does, which would be 0 if multiplied narrowly. The second name is one the driver creates no
  // section for.
  HRESULT STDMETHODCALLTYPE GetContext(LONG* id, LONG* ctx, BSTR* name, ULONG* size,
                                       ULONG* count) override {
    *id = static_cast<LONG>(in_.U32());
    *ctx = static_cast<LONG>(in_.U32());
    *name = SysAllocString(in_.Bool() ? u"Local\\fuzz-pool" : u"Local\\fuzz-absent");
    *size = in_.Bool() ? in_.U16() : in_.U32();
    *count = in_.U8();
    return in_.Bool() ? S_OK : static_cast<HRESULT>(in_.U32());
  }
  HRESULT STDMETHODCALLTYPE Lock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnLock() override { return S_OK; }
  tsfuzz::FuzzInput& in_;
};

constexpr uint32_t kPoolBytes = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  tsfuzz::FuzzInput in(data, size);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    Device device(in);
    nox::com::DeviceGitPtr pointer;
    // The empty deleter keeps the shared pointer from deleting a local object.
    pointer.reset(std::shared_ptr<IJv3dDevice>(&device, [](IJv3dDevice*) {}));
    nox::com::CaptureDeviceClient client(std::move(pointer));
    for (int step = 0; step < 8 && !in.empty(); ++step) {
      // Just the three kinds caught below are accepted outcomes; another exception leaves the
      // driver and ends the run.
      try {
        switch (in.U8() % 5) {
          case 0:
            client.Name();
            break;
          case 1: {
            const auto bytes = client.GetSerializedProjectionData();
            // 0x8000 is one above 32767, the largest size the device can report.
            TS_FUZZ_CHECK(bytes.size() <= 0x8000);
            break;
          }
          case 2: {
            const auto info = client.QueryDeviceStreamingInfo();
            TS_FUZZ_CHECK(info.numOfStreams >= 0 && info.numOfStreams <= 4);
            // Slots past the count must read as zero: a count of 2 checks slots 2 to 7.
            for (int i = info.numOfStreams; i < 8; ++i)
              TS_FUZZ_CHECK(info.streams[i].streamType == 0);
            break;
          }
          case 3:
            client.Profiles(in.Bool(), nox::kClientPrioritySdk);
            break;
          case 4:
            client.QueryPowerState(QVRCapture::STREAM_TYPE_DEPTH);
            break;
        }
      } catch (const kolva::win32::Win32Exception&) {
      } catch (const std::out_of_range&) {  // a video format without a pair
      } catch (const ATL::CAtlException&) {
      }
    }
  }
  // Held open until both pool blocks are done, since the name lasts only as long as a handle or
  // view does.
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kPoolBytes,
                                      u"Local\\fuzz-pool");
  {
    Buffer buffer(in);
    BufferProxy proxy;
    const HRESULT hr = proxy.Map(&buffer);
    const int32_t id = static_cast<int32_t>(in.U32());
    // Asked even after a failed Map, where the answer must be null.
    unsigned char* start = proxy.GetData(id);
    if (start) {
      TS_FUZZ_CHECK(SUCCEEDED(hr));
      TS_FUZZ_CHECK(id >= 0 && static_cast<uint32_t>(id) < proxy.BufferCount());
      // Widened before multiplying so that the check itself cannot wrap.
      TS_FUZZ_CHECK(static_cast<uint64_t>(proxy.BufferSize()) * proxy.BufferCount() <= kPoolBytes);
      start[proxy.BufferSize() - 1] ^= 1;  // the buffer's last byte lies inside the pool
    }
  }
  {
    // Frames whose pools the views keep: what a frame is found in lies inside its pool.
    Buffer buffer(in);
    PoolViews views;
    // One set of views serves up to four frames while the buffer gives a new description on each
    // query, so kept pools can meet changed answers.
    for (int frame = 0; frame < 4 && !in.empty(); ++frame) {
      _JvSampleMetaData meta{};
      meta.bufId = static_cast<LONG>(in.U32());
      meta.ctxId = static_cast<LONG>(in.U32());
      meta.streamTypeScope = in.U8();
      const PoolViews::Frame found = views.Find(&buffer, meta);
      if (!found.buffer) continue;
      TS_FUZZ_CHECK(found.pool && found.size == found.pool->BufferSize());
      TS_FUZZ_CHECK(meta.bufId >= 0 &&
                    static_cast<uint32_t>(meta.bufId) < found.pool->BufferCount());
      TS_FUZZ_CHECK(static_cast<uint64_t>(found.size) * found.pool->BufferCount() <= kPoolBytes);
      // A kept view must not be handed out for a frame of another context.
      TS_FUZZ_CHECK(found.pool->ContextId() == meta.ctxId);
      // Frame gives const bytes, hence the cast; the write touches the last byte to prove that it
      // is mapped.
      const_cast<unsigned char*>(found.buffer)[found.size - 1] ^= 1;
    }
  }
  if (section) CloseHandle(section);
  CoUninitialize();
  return 0;
}

// Client-side stand-ins for the COM object tests in one process: callback objects that count
// their references and calls and answer as the test says, and builders of the VARIANTs clients
// pass.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "platform/com/oleauto.h"
#include "service/common/com_values.h"
#include "service/common/image_wrapper.h"

namespace comtest {

// Counts its references; the test owns the first and checks the count at the end.
template <class I>
class Counted : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, platform::IidOf<I>())) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

class BufferCb final : public Counted<IJv3dBufferCb> {
 public:
  HRESULT STDMETHODCALLTYPE OnBufferAvailable(IJv3dBuffer* buffer,
                                              _JvSampleMetaData* meta) override {
    ++frames;
    if (buffer && meta) lastStreams = meta->streamTypeScope;
    return answer.load();
  }
  HRESULT STDMETHODCALLTYPE OnServiceMessage(_Jv3dBufferFlag flag) override {
    ++flags;
    lastFlag = flag;
    return answer.load();
  }
  std::atomic<HRESULT> answer{S_OK};
  std::atomic<int> frames{0};
  std::atomic<int> flags{0};
  std::atomic<int> lastFlag{-1};
  std::atomic<UINT> lastStreams{0};
};

class StatusCb final : public Counted<IJv3dClientsStreamingStatusCb> {
 public:
  HRESULT STDMETHODCALLTYPE OnClientStreamingUpdate(_JvDeviceStreamingInfo info) override {
    std::lock_guard<std::mutex> lock(mutex);
    updates.push_back(info);
    return answer;
  }
  std::vector<_JvDeviceStreamingInfo> Updates() {
    std::lock_guard<std::mutex> lock(mutex);
    return updates;
  }
  std::mutex mutex;
  std::vector<_JvDeviceStreamingInfo> updates;
  HRESULT answer = S_OK;
};

class ListCb final : public Counted<IJv3dDeviceListChangedCallback> {
 public:
  HRESULT STDMETHODCALLTYPE OnDeviceListChanged() override {
    ++calls;
    return S_OK;
  }
  std::atomic<int> calls{0};
};

// A byte array VARIANT of `bytes` (lower bound `lower`).
inline SAFEARRAY* ByteArray(const void* data, ULONG bytes, LONG lower = 0) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, lower, bytes);
  void* p = nullptr;
  SafeArrayAccessData(array, &p);
  if (bytes) std::memcpy(p, data, bytes);
  SafeArrayUnaccessData(array);
  return array;
}

// Owns a VARIANT for the test's scope.
struct Variant {
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT v;
};

// The profile-set VARIANT a client sends: one 24-byte record per element.
inline void FillProfileSet(VARIANT* out, const std::vector<_JvProfileInfo>& records) {
  SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(records.size()));
  for (LONG i = 0; i < static_cast<LONG>(records.size()); ++i) {
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_ARRAY | VT_UI1;
    item.parray = ByteArray(&records[static_cast<size_t>(i)], sizeof(_JvProfileInfo));
    SafeArrayPutElement(outer, &i, &item);
    VariantClear(&item);
  }
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = outer;
}

inline _JvProfileInfo ColourProfile() { return {640, 480, 30, JV_VIDEO_FORMAT_YUY2, 1, 0}; }
inline _JvProfileInfo DepthProfile() { return {640, 480, 30, JV_VIDEO_FORMAT_DEPTH, 2, 0}; }

}  // namespace comtest

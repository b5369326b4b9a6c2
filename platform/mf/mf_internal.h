// Internals of the Media Foundation stand-in shared by its source files.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/device/client.h"
#include "platform/mf/mfreadwrite.h"
#include "platform/video/video_function.h"

namespace platform::mf {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
  }
};

// The values of one attribute store; thread-safe.
class AttributeStore {
 public:
  using Value = std::variant<UINT32, UINT64, GUID, std::u16string, ComPtr<IUnknown>>;

  HRESULT GetUINT32(REFGUID key, UINT32* value) const { return GetAs(key, value); }
  HRESULT GetUINT64(REFGUID key, UINT64* value) const { return GetAs(key, value); }
  HRESULT GetGUID(REFGUID key, GUID* value) const { return GetAs(key, value); }
  HRESULT GetString(REFGUID key, std::u16string* value) const { return GetAs(key, value); }
  HRESULT GetUnknown(REFGUID key, ComPtr<IUnknown>* value) const { return GetAs(key, value); }
  void Set(REFGUID key, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = std::move(value);
  }
  HRESULT Delete(REFGUID key) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(key);
    return S_OK;
  }
  UINT32 Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<UINT32>(values_.size());
  }

 private:
  template <class T>
  HRESULT GetAs(REFGUID key, T* out) const {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return MF_E_ATTRIBUTENOTFOUND;
    const T* v = std::get_if<T>(&it->second);
    if (!v) return MF_E_INVALIDTYPE;
    *out = *v;
    return S_OK;
  }
  mutable std::mutex mutex_;
  std::map<GUID, Value, GuidLess> values_;
};

// IMFAttributes and reference counting for an interface derived from IMFAttributes. QueryInterface
// answers IUnknown, IMFAttributes, `Interface` and whatever QueryMore adds.
template <class Interface>
class AttributesObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IidOf<IMFAttributes>()) ||
        IsEqualIID(riid, IidOf<Interface>())) {
      *ppv = static_cast<Interface*>(this);
    } else {
      *ppv = QueryMore(riid);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
    return attributes_.GetUINT32(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
    return attributes_.GetUINT64(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
    return attributes_.GetGUID(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
    std::u16string s;
    HRESULT hr = attributes_.GetString(key, &s);
    if (SUCCEEDED(hr) && length) *length = static_cast<UINT32>(s.size());
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR buffer, UINT32 size,
                                      UINT32* length) override {
    std::u16string s;
    HRESULT hr = attributes_.GetString(key, &s);
    if (FAILED(hr)) return hr;
    if (!buffer) return E_POINTER;
    if (s.size() + 1 > size) return HRESULT_FROM_WIN32(122);  // ERROR_INSUFFICIENT_BUFFER
    std::memcpy(buffer, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    if (length) *length = static_cast<UINT32>(s.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value,
                                               UINT32* length) override {
    if (!value) return E_POINTER;
    std::u16string s;
    HRESULT hr = attributes_.GetString(key, &s);
    if (FAILED(hr)) return hr;
    auto* text = static_cast<WCHAR*>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (!text) return E_OUTOFMEMORY;
    std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    *value = text;
    if (length) *length = static_cast<UINT32>(s.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> unknown;
    HRESULT hr = attributes_.GetUnknown(key, std::addressof(unknown));
    if (FAILED(hr)) return hr;
    return unknown ? unknown->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
    attributes_.Set(key, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
    attributes_.Set(key, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
    attributes_.Set(key, GUID(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, const WCHAR* value) override {
    if (!value) return E_POINTER;
    attributes_.Set(key, std::u16string(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override {
    attributes_.Set(key, ComPtr<IUnknown>(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override { return attributes_.Delete(key); }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* items) override {
    if (!items) return E_POINTER;
    *items = attributes_.Count();
    return S_OK;
  }

  AttributeStore& store() { return attributes_; }

 protected:
  AttributesObject() = default;
  virtual ~AttributesObject() = default;
  virtual void* QueryMore(REFIID) { return nullptr; }

 private:
  std::atomic<ULONG> refs_{1};
  AttributeStore attributes_;
};

// One media type of a video function as camsim lists it.
struct MediaTypeInfo {
  GUID subtype{};
  UINT32 width = 0, height = 0;
  UINT32 rateMinNum = 0, rateMinDen = 0, rateMaxNum = 0, rateMaxDen = 0;
  bool hasTypeAttribute = false;
  UINT32 typeAttribute = 0;
  UINT32 frameBytes = 0;
};

// A video function as camsim describes it when it is opened.
struct FunctionInfo {
  std::string path;  // UTF-8 device path
  UINT32 interfaceNumber = 0;
  UINT32 generation = 0;
  std::u16string friendlyName;
  bool hasUvcControls = false;
  bool hasPassThroughTransform = false;
  std::vector<MediaTypeInfo> types;
};

// The camera's per-type attribute {53A0529C-890B-4216-8BF9-599367AD6D20}.
DEFINE_GUID(kTypeAttribute, 0x53A0529C, 0x890B, 0x4216, 0x8B, 0xF9, 0x59, 0x93, 0x67, 0xAD, 0x6D,
            0x20);

// A media type object for one listed type.
HRESULT CreateMediaTypeFor(const MediaTypeInfo& info, IMFMediaType** type);

// Opens the function on `connection` (its streaming session) and reads its description.
HRESULT OpenFunction(device::Connection& connection, const std::string& path, FunctionInfo* info);

// The feature calls shared with the kernel-streaming stand-in.
using video::PooledCall;
using video::ReplyHresult;

// A sample holding one frame: `length` bytes from `offset` of `block` (moved in, no copy);
// `pitch` bytes per row.
HRESULT CreateFrameSample(std::vector<uint8_t>&& block, size_t offset, DWORD length, LONG pitch,
                          LONGLONG time, IMFSample** sample);

// The media source of a video function: what the source reader and the controls need from it.
class MediaSourceState {
 public:
  virtual ~MediaSourceState() = default;
  virtual const FunctionInfo& function() const = 0;
  virtual bool IsShutdown() const = 0;
  // The function's streaming session (one per source).
  virtual std::shared_ptr<device::Connection> session() const = 0;
};

// The source behind an IMFMediaSource made by this stand-in; null for any other object.
MediaSourceState* SourceStateOf(IMFMediaSource* source);

}  // namespace platform::mf

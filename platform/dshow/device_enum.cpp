// The system device enumerator over the installed video-input source.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/dshow/dshow.h"
#include "platform/win32/strings.h"

namespace platform::dshow {
namespace {

// Shared IUnknown for the COM classes below. The count starts at one, and that first reference
// belongs to whoever ran new, so an object handed out through an out pointer needs no extra
// AddRef. Queries succeed just for IUnknown and the one interface I.
template <typename I>
class Object : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, platform::IidOf<I>())) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs_ is gone once the object deletes itself. The
    // atomic decrement lets a single thread see zero.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual so that the delete in Release also runs the derived class's destructor and frees its
  // members.
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

class PropertyBag final : public Object<IPropertyBag> {
 public:
  explicit PropertyBag(std::u16string name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    if (!name || !var) return E_POINTER;
    if (std::u16string_view(name) != u"FriendlyName") return E_INVALIDARG;
    if (var->vt != VT_EMPTY && var->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    // Allocated before var is touched, so E_OUTOFMEMORY leaves the caller's variant as it was. On
    // success the caller owns the BSTR.
    BSTR text = SysAllocString(name_.c_str());
    if (!text) return E_OUTOFMEMORY;
    var->vt = VT_BSTR;
    var->bstrVal = text;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

 private:
  std::u16string name_;
};

// Holds its own copy of the device, so it keeps working after its enumerator is released or the
// source is replaced.
class Moniker final : public Object<IMoniker> {
 public:
  explicit Moniker(VideoInputDevice device) : device_(std::move(device)) {}
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!device_.bindFilter) return E_FAIL;
    IBaseFilter* filter = nullptr;
    HRESULT hr = device_.bindFilter(&filter);
    if (FAILED(hr)) return hr;
    // A bind function that reports success but leaves the pointer null ends here, before the
    // pointer is used.
    if (!filter) return E_FAIL;
    // A successful query takes a reference for the caller. The Release then drops the one from
    // bindFilter, so a failed query leaves none held here.
    hr = filter->QueryInterface(riid, ppv);
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The match is exact, so even IID_IUnknown is refused. The new bag's first reference passes to
    // the caller.
    if (!IsEqualIID(riid, IID_IPropertyBag)) return E_NOINTERFACE;
    *ppv = static_cast<IPropertyBag*>(new PropertyBag(device_.friendlyName));
    return S_OK;
  }

 private:
  VideoInputDevice device_;
};

// Walks a snapshot of the devices taken at creation. The list stays unchanged afterwards, and
// next_ stays between 0 and its size.
class EnumMoniker final : public Object<IEnumMoniker> {
 public:
  EnumMoniker(std::vector<VideoInputDevice> devices, size_t next)
      : devices_(std::move(devices)), next_(next) {}
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    // A caller asking for one moniker may omit fetched, since S_OK or S_FALSE already tells
    // whether it got one.
    if (!monikers || (count > 1 && !fetched)) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // With three devices and next_ at 2, Next(2) stores one moniker, sets fetched to 1 and returns
    // S_FALSE. Array slots past n are left untouched.
    ULONG n = 0;
    while (n < count && next_ < devices_.size()) monikers[n++] = new Moniker(devices_[next_++]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cannot wrap, because next_ stays within the size. With three devices and next_ at 1, Skip(5)
    // finds 2 left, moves next_ to 3 and returns S_FALSE.
    const size_t left = devices_.size() - next_;
    next_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** clone) override {
    if (!clone) return E_POINTER;
    // Keeps next_ steady while it is copied. The clone starts at the same position and then moves
    // on its own.
    std::lock_guard<std::mutex> lock(mutex_);
    *clone = new EnumMoniker(devices_, next_);
    return S_OK;
  }

 private:
  std::mutex mutex_;  // guards next_
  std::vector<VideoInputDevice> devices_;
  size_t next_;
};

std::mutex g_sourceMutex;  // guards g_source and g_cookie
VideoInputSource g_source;
// Zero means that the class factory is not registered.
DWORD g_cookie = 0;

class DevEnum final : public Object<ICreateDevEnum> {
 public:
  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator,
                                                  DWORD) override {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    if (!IsEqualCLSID(category, CLSID_VideoInputDeviceCategory)) return S_FALSE;
    // The source is copied under the lock but called after it is released, so a slow source does
    // not block the functions below, and one that calls them does not deadlock.
    VideoInputSource source;
    {
      std::lock_guard<std::mutex> lock(g_sourceMutex);
      source = g_source;
    }
    std::vector<VideoInputDevice> devices = source ? source() : std::vector<VideoInputDevice>{};
    // S_FALSE passes SUCCEEDED, so callers have to test for S_OK or a non-null enumerator.
    if (devices.empty()) return S_FALSE;
    *enumerator = new EnumMoniker(std::move(devices), 0);
    return S_OK;
  }
};

class DevEnumFactory final : public Object<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new DevEnum;
    HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops the reference from new. If the query failed, this destroys the object.
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

bool HasVideoInputSource() {
  std::lock_guard<std::mutex> lock(g_sourceMutex);
  return static_cast<bool>(g_source);
}

HRESULT SetVideoInputSource(VideoInputSource source) {
  std::lock_guard<std::mutex> lock(g_sourceMutex);
  if (!source) {
    g_source = nullptr;
    if (g_cookie) CoRevokeClassObject(g_cookie);
    g_cookie = 0;
    return S_OK;
  }
  // Replacing one source with another keeps the existing registration and swaps just the function.
  if (!g_cookie) {
    auto* factory = new DevEnumFactory;
    HRESULT hr = CoRegisterClassObject(CLSID_SystemDeviceEnum, factory, CLSCTX_INPROC_SERVER,
                                       REGCLS_MULTIPLEUSE, &g_cookie);
    factory->Release();
    if (FAILED(hr)) {
      // Back to zero so that a later call registers again. The new source is stored only after
      // registration succeeds.
      g_cookie = 0;
      return hr;
    }
  }
  g_source = std::move(source);
  return S_OK;
}

}  // namespace platform::dshow

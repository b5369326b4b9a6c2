// DirectShow device enumeration: the system device enumerator, the monikers of a device category
// with their property bags ("FriendlyName") and the filter each binds to. Only the video-input
// category is served; its devices come from the source that video_input.h installs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IErrorLog;
struct IBindCtx;

struct IPropertyBag : IUnknown {
  // VT_BSTR (or VT_EMPTY, which asks for the property's own type) into `var`; E_INVALIDARG for a
  // property the bag does not hold.
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* var, IErrorLog* log) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* var) = 0;

 protected:
  ~IPropertyBag() = default;
};
TS_DECLARE_IID(IPropertyBag, "55272A00-42CB-11CE-8135-00AA004BB851");

// A device's moniker: only the two binds of device enumeration.
struct IMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* ctx, IMoniker* left, REFIID riid,
                                                 void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* ctx, IMoniker* left, REFIID riid,
                                                  void** ppv) = 0;

 protected:
  ~IMoniker() = default;
};
TS_DECLARE_IID(IMoniker, "0000000F-0000-0000-C000-000000000046");

struct IEnumMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** clone) = 0;

 protected:
  ~IEnumMoniker() = default;
};
TS_DECLARE_IID(IEnumMoniker, "00000102-0000-0000-C000-000000000046");

// A device's filter; its users reach the device through the interfaces it also implements.
struct IBaseFilter : IUnknown {
 protected:
  ~IBaseFilter() = default;
};
TS_DECLARE_IID(IBaseFilter, "56A86895-0AD4-11CE-B03A-0020AF0BA770");

struct ICreateDevEnum : IUnknown {
  // S_FALSE and no enumerator when the category holds no device.
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category,
                                                          IEnumMoniker** enumerator,
                                                          DWORD flags) = 0;

 protected:
  ~ICreateDevEnum() = default;
};
TS_DECLARE_IID(ICreateDevEnum, "29840822-5B84-11D0-BD3B-00A0C911CE86");

inline constexpr IID IID_IPropertyBag = platform::IidOf<IPropertyBag>();
inline constexpr IID IID_IMoniker = platform::IidOf<IMoniker>();
inline constexpr IID IID_IEnumMoniker = platform::IidOf<IEnumMoniker>();
inline constexpr IID IID_IBaseFilter = platform::IidOf<IBaseFilter>();
inline constexpr IID IID_ICreateDevEnum = platform::IidOf<ICreateDevEnum>();
inline constexpr CLSID CLSID_SystemDeviceEnum =
    platform::GuidFromText("62BE5D10-60EB-11D0-BD3B-00A0C911CE86");
inline constexpr CLSID CLSID_VideoInputDeviceCategory =
    platform::GuidFromText("860BB310-5D01-11D0-BD3B-00A0C911CE86");

namespace platform::dshow {

// One video-input device as the enumerator lists it.
struct VideoInputDevice {
  std::u16string friendlyName;
  // Binds the device's filter: S_OK and an IBaseFilter with one reference, or a failure.
  std::function<HRESULT(IBaseFilter**)> bindFilter;
};

using VideoInputSource = std::function<std::vector<VideoInputDevice>()>;

// Installs the source of the video-input category and registers the system device enumerator
// with the calling thread's COM (an apartment is needed); an empty source revokes it, after which
// CoCreateInstance(CLSID_SystemDeviceEnum) fails with REGDB_E_CLASSNOTREG.
HRESULT SetVideoInputSource(VideoInputSource source);
// Whether a source of the video-input category is installed in this process.
bool HasVideoInputSource();

}  // namespace platform::dshow

// Media sources, transforms and the video capture device functions of Media Foundation.
#pragma once

#include "platform/mf/mfapi.h"

struct IMFMediaSource : IUnknown {
  // Ends the source: every later call fails with MF_E_SHUTDOWN.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) = 0;

 protected:
  ~IMFMediaSource() = default;
};
TS_DECLARE_IID(IMFMediaSource, "279A808D-AEC7-40C8-9C6B-A6B492C78A66");

// A transform in a reader's pipeline; the system only asks it for further interfaces.
struct IMFTransform : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) = 0;

 protected:
  ~IMFTransform() = default;
};
TS_DECLARE_IID(IMFTransform, "BF94C121-5B05-4E6F-8000-BA598961414D");

// The video capture devices present now (MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE must be the video
// capture type). The array is CoTaskMemAlloc'd; each entry holds a reference.
HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count);
// An activation object for the device named by
// MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK.
HRESULT MFCreateDeviceSourceActivate(IMFAttributes* attributes, IMFActivate** activate);

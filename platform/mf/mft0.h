// IMft0: the interface of the camera's pass-through transform, which the camera's driver package
// places in the depth pipeline. The system makes one call on it after opening the depth device.
#pragma once

#include "platform/com/unknwn.h"

struct IMft0 : IUnknown {
  // Prepares the transform for the camera's depth formats.
  virtual HRESULT STDMETHODCALLTYPE Initialize() = 0;

 protected:
  ~IMft0() = default;
};
TS_DECLARE_IID(IMft0, "F3CE6E4B-3154-4069-9A93-F33EB542C675");

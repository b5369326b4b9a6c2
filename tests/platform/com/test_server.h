// The interface and class of the small in-process server that the activation tests load.
#pragma once

#include "platform/com/objbase.h"

struct ICounter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(LONG* value) = 0;
};
TS_DECLARE_IID(ICounter, "6D1C2B7A-3E54-4F1B-9A7E-0C5D8E2F4A11");

// {6D1C2B7B-3E54-4F1B-9A7E-0C5D8E2F4A11}
DEFINE_GUID(CLSID_TestCounter, 0x6D1C2B7B, 0x3E54, 0x4F1B, 0x9A, 0x7E, 0x0C, 0x5D, 0x8E, 0x2F, 0x4A,
            0x11);

// Shared between the files of platform/com.
#pragma once

#include "platform/com/objbase.h"

namespace platform::com {

// CO_E_NOTINITIALIZED unless the calling thread is in an apartment (explicitly or implicitly).
inline HRESULT RequireApartment() {
  return CurrentApartment() == Apartment::kNone ? CO_E_NOTINITIALIZED : S_OK;
}

// A class the runtime itself serves (the global interface table), or null. No reference is
// added: these objects live as long as the process.
IUnknown* BuiltinClassObject(REFCLSID clsid, DWORD contexts);

}  // namespace platform::com

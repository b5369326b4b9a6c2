// A profile set as the camera interfaces take it: a VARIANT array of VARIANTs, each the bytes of
// one _JvProfileInfo.
#pragma once

#include <cstring>

#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"

namespace benchsupport {

template <size_t N>
VARIANT ProfileSetVariant(const _JvProfileInfo (&profiles)[N]) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = SafeArrayCreateVector(VT_VARIANT, 0, N);
  for (size_t i = 0; i < N; ++i) {
    VARIANT& item = static_cast<VARIANT*>(v.parray->pvData)[i];
    item.vt = VT_ARRAY | VT_UI1;
    item.parray = SafeArrayCreateVector(VT_UI1, 0, sizeof(_JvProfileInfo));
    std::memcpy(item.parray->pvData, &profiles[i], sizeof(_JvProfileInfo));
  }
  return v;
}

}  // namespace benchsupport

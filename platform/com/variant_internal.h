// Type rules shared by variant.cpp and safearray.cpp.
#pragma once

#include "platform/com/oleauto.h"

namespace platform::com {

// Numbers, dates, booleans and error codes: copied as bytes, nothing to free.
bool IsScalarType(VARTYPE vt);
bool IsArrayElementType(VARTYPE vt);
bool IsValidVariantType(VARTYPE vt);

}  // namespace platform::com

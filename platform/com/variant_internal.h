// Type rules shared by variant.cpp, safearray.cpp and the wire form (wire.cpp).
#pragma once

#include <cstdint>

#include "platform/com/oleauto.h"

namespace platform::com {

// Numbers, dates, booleans and error codes: copied as bytes, nothing to free.
bool IsScalarType(VARTYPE vt);
// The bytes a value of a scalar type takes (in memory and on the wire); 0 for other types.
uint32_t ScalarWidth(VARTYPE vt);
bool IsArrayElementType(VARTYPE vt);
bool IsValidVariantType(VARTYPE vt);

}  // namespace platform::com

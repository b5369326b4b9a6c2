// The walks over a device's hardware-id list (strings, each ended by a NUL, the list by an empty
// one) as SetupAPI hands it into a zero-filled buffer. Both stay within `units`, the buffer's
// length in characters, whatever the bytes read hold.
#pragma once

#include <cstddef>

namespace qvrsdkca {

// Whether the list names a virtual camera device to remove: "ZJCamera" or "root\tessaviewvd",
// without regard to case, at the start of one of its strings, with the list's character at index
// 9 (respectively 17) a NUL.
bool IsVirtualCameraHardwareIdList(const char16_t* buffer, size_t units);

// Whether one of the list's strings, within the `bytesRead` bytes SetupAPI wrote, contains a
// partner camera's fragment (a case-sensitive substring test).
bool HasPartnerHardwareId(const char16_t* buffer, size_t units, size_t bytesRead);

}  // namespace qvrsdkca

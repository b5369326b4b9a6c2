// What every custom action of the library shares: the custom-action data, Win32 errors as
// HRESULTs, the reboot flag.
#pragma once

#include <string>

#include "platform/msi/wcautil.h"

#define QVRSDKCA_EXPORT extern "C" __attribute__((visibility("default")))

namespace qvrsdkca {

// Custom-action data holds at most this many characters (a buffer of one more).
constexpr size_t kActionDataChars = 258;

// 0x80070000 | (e & 0xFFFF) for e > 0, e unchanged otherwise.
HRESULT HresultFromWin32(DWORD error);

// Reads "CustomActionData" into `data`: 0, or the failure's code (the property read's HRESULT,
// or the copy's error number for text over kActionDataChars characters), logged.
UINT ReadActionData(std::u16string& data);

// HKLM\SOFTWARE\Kolva\TSSDK2014 RebootRequired = "1"; failures are logged only.
void SetRebootRequiredFlag();

std::string Utf8(const std::u16string& text);

}  // namespace qvrsdkca

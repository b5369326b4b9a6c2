// The system version checks of the video layer, answered by the platform's version check.
#pragma once

#include <cstdint>

// True when the running system is version major.minor or later (major and minor compared as one
// number).
bool IsWindowsVersionOrLater(uint32_t major, uint32_t minor);
// True on Windows 8 (6.2) or later.
bool IsWindows8OrLater();

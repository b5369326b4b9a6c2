// The M410 camera model as the camera wrapper describes it: its stream types, the stream
// profiles it offers (which depend on the Windows version) and the translation of SDK property
// ids into the hardware library's.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "hwlib/legacy/base/zanto_enums.h"
#include "platform/win32/windows.h"
#include "service/common/profile.h"

namespace zanto {

// Colour, depth, infrared, in that order.
std::vector<QVRCapture::StreamType> M410StreamTypes();

// True for a version above 6.1 (Windows 8 and later).
bool IsLaterThanWindows7(const OSVERSIONINFOW& version);

// The camera's stream profiles on that Windows version: 32 up to 6.1, 63 on later versions. Each
// profile has preset 15 and options 0.
std::vector<nox::ProfileInfo> M410StreamProfiles(const OSVERSIONINFOW& version);
// The same for the running Windows version. Throws kolva::win32::Win32Exception when the version
// cannot be read.
std::vector<nox::ProfileInfo> M410StreamProfiles();

// SDK property id -> hardware-library property; 32 entries, a pair property half by half. Built
// once, on the first call from any thread, and never changed afterwards, so the property calls of
// every camera wrapper may read it without a lock.
const std::map<uint32_t, Zanto::Property>& M410PropertyMap();

}  // namespace zanto

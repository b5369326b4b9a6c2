// The setup check of the camera's post-processing plug-in (its two files and its COM registration)
// and the registry values a camera needs after a firmware update. Failures come back as result
// codes (or false), never as exceptions; nothing here prints.
#pragma once

#include <string>

namespace FileActions {
// Both plug-in files exist.
bool CheckMft0Exists();
// 0, -1005 a registration key missing, -1002 access denied, -1001 any other failure.
int CheckMft0Registered();
}  // namespace FileActions

namespace RegistryActions {
// CameraPostProcessingPluginCLSID under every depth interface of the camera interface class.
// 0, -1003 a path missing, -1002 access denied, -1001 any other failure.
int AddMft0Key();
// SkipCameraEnumeration = 1 under every USB instance of the colour, then the depth interface.
int AddHideCamKey();
int AddHideCamKey(std::u16string hardwareId);
}  // namespace RegistryActions

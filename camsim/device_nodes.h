// The registry keys a plug-and-play manager keeps for a camera's device nodes, written when the
// interfaces arrive: "SYSTEM\CurrentControlSet\Enum\<instance id>\Device Parameters" for every
// USB function, and for each video-camera interface its class entry
// "SYSTEM\CurrentControlSet\Control\DeviceClasses\{E5323777-...}\##?#USB#...#{guid}\#GLOBAL\Device
// Parameters". Like the manager's, they stay after the camera leaves (with the values programs
// wrote there). Writing is best effort: a registry that cannot be written loses the keys, never
// the arrival.
#pragma once

#include <vector>

#include "platform/device/protocol.h"

namespace camsim {

void WriteDeviceNodeKeys(const std::vector<platform::device::InterfaceRecord>& records);

}  // namespace camsim

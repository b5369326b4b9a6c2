// Wire names of camsim's "devnode" service: the plug-and-play manager's device nodes that are no
// function of a camera (root-enumerated nodes such as the virtual camera's, and the foreign
// devices tests put beside the cameras), for the SetupAPI and newdev stand-ins.
//
// A node on the wire: str instance id, str setup class id ("{...}"), str description, u32 n and
// n str hardware ids, u8 present, str driver ("" none), u32 hardware-id read error (0 none),
// u32 enumeration error (0 none: the enumeration of a device list stops at this node with it),
// u32 install flags (DI_NEEDREBOOT ... reported after a change to it).
//
// - kOpList: nothing -> u32 n, n nodes (present or not, in creation order).
// - kOpCreate: str class name, str class id, u32 n, n str hardware ids -> str instance id
//   ("ROOT\<CLASS NAME>\NNNN"); the node is present, without a driver.
// - kOpRemove: str instance id -> nothing.
// - kOpUpdateDriver: str hardware id, str INF path -> u8 reboot needed; every present node with
//   that hardware id (without regard to case) gets the virtual camera driver "vcam".
// - kOpAdd: a node -> nothing (tests: a foreign device).
// - kOpFault: str operation ("create", "remove", "update"), u32 error -> nothing: every later
//   such request fails with the error (0 serves again).
// - kOpSetReboot: u8 -> nothing: driver updates and removals then ask for a restart.
// - kOpClear: nothing -> nothing: no nodes, no faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device/protocol.h"

namespace platform::device::devnode_wire {

inline constexpr const char* kService = "devnode";

inline constexpr uint32_t kOpList = 1;
inline constexpr uint32_t kOpCreate = 2;
inline constexpr uint32_t kOpRemove = 3;
inline constexpr uint32_t kOpUpdateDriver = 4;
inline constexpr uint32_t kOpAdd = 5;
inline constexpr uint32_t kOpFault = 6;
inline constexpr uint32_t kOpSetReboot = 7;
inline constexpr uint32_t kOpClear = 8;

inline constexpr uint32_t kNeedReboot = 0x100;  // DI_NEEDREBOOT

struct Node {
  std::string instanceId;
  std::string classGuid;
  std::string description;
  std::vector<std::string> hardwareIds;
  bool present = true;
  std::string driver;
  uint32_t hardwareIdError = 0;
  uint32_t enumerationError = 0;
  uint32_t installFlags = 0;
};

inline void WriteNode(WireWriter& w, const Node& n) {
  w.Str(n.instanceId).Str(n.classGuid).Str(n.description);
  w.U32(static_cast<uint32_t>(n.hardwareIds.size()));
  for (const std::string& id : n.hardwareIds) w.Str(id);
  w.U8(n.present ? 1 : 0).Str(n.driver).U32(n.hardwareIdError).U32(n.enumerationError);
  w.U32(n.installFlags);
}

// At most this many hardware ids a node; more is a bad message.
inline constexpr uint32_t kMaxHardwareIds = 64;

inline bool ReadNode(WireReader& r, Node& n) {
  n.instanceId = r.Str();
  n.classGuid = r.Str();
  n.description = r.Str();
  const uint32_t count = r.U32();
  if (!r.ok() || count > kMaxHardwareIds) return false;
  n.hardwareIds.clear();
  for (uint32_t i = 0; i < count && r.ok(); ++i) n.hardwareIds.push_back(r.Str());
  n.present = r.U8() != 0;
  n.driver = r.Str();
  n.hardwareIdError = r.U32();
  n.enumerationError = r.U32();
  n.installFlags = r.U32();
  return r.ok();
}

}  // namespace platform::device::devnode_wire

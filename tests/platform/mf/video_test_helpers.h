// What video tests switch on in the simulated camera: firmware errors, faults of the video side
// and the counters camsim keeps (state values and function paths: tests/support/camsim_state.h).
// Shared by the Media Foundation, kernel-streaming and hardware-library video tests.
#pragma once

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "camsim/simulator.h"
#include "platform/device/client.h"
#include "platform/video/video_wire.h"
#include "tests/support/camsim_state.h"

namespace videotest {

inline platform::device::Reply ControlCall(uint32_t op, platform::device::WireWriter& w) {
  auto connection = platform::device::Connection::Open();
  if (!connection) throw std::runtime_error("camsim not reachable");
  auto reply = connection->CallFeature(platform::video_wire::kControlService, op, w.data());
  connection->Close();
  return reply;
}

// Sets the last-error control of the function's extension unit and raises its event; the number
// of event subscribers told.
inline int RaiseFirmwareError(const std::string& camera, int interfaceNumber, uint32_t number) {
  platform::device::WireWriter w;
  w.Str(camera).U32(static_cast<uint32_t>(interfaceNumber)).U32(number);
  auto reply = ControlCall(platform::video_wire::kRaiseError, w);
  if (reply.status != 0) throw std::runtime_error("RaiseFirmwareError failed");
  platform::device::WireReader r(reply.body);
  return static_cast<int>(r.U32());
}

inline void SetVideoFault(const std::string& camera, const std::string& kind, int interfaceNumber,
                          int count, int arg) {
  platform::device::WireWriter w;
  w.Str(camera).Str(kind).I32(interfaceNumber).I32(count).I32(arg);
  if (ControlCall(platform::video_wire::kSetFault, w).status != 0)
    throw std::runtime_error("SetVideoFault failed");
}

inline void ClearVideoFaults(const std::string& camera) {
  platform::device::WireWriter w;
  w.Str(camera);
  ControlCall(platform::video_wire::kClearFaults, w);
}

inline std::map<std::string, long long> Counters(const std::string& camera) {
  platform::device::WireWriter w;
  w.Str(camera);
  auto reply = ControlCall(platform::video_wire::kCounters, w);
  platform::device::WireReader r(reply.body);
  std::istringstream in(r.Str());
  std::map<std::string, long long> out;
  std::string name, eq;
  long long value;
  while (in >> name >> eq >> value) out[name] = value;
  return out;
}

using tstest::FunctionPath;
using tstest::SetState;

}  // namespace videotest

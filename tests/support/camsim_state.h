// The state of a camera of a camsim::Simulator the test runs in its process: its keys and byte
// values, its whole state text, the device paths of its video functions. Setting throws
// std::runtime_error with camsim's reason when the camera or the key refuses, as the
// Simulator's own conveniences (AddCamera, Plug, Unplug, ...) do. For tests that link camsim_sim.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "camsim/simulator.h"

namespace tstest {

inline void SetState(camsim::Simulator& sim, const std::string& camera, const std::string& key,
                     const std::string& value) {
  std::string error;
  if (!sim.model().SetState(camera, key, value, &error))
    throw std::runtime_error("camsim state " + key + " = " + value + ": " + error);
}

inline void SetBytes(camsim::Simulator& sim, const std::string& camera, const std::string& key,
                     std::span<const uint8_t> bytes) {
  sim.model().WithCamera(camera, [&](camsim::Camera& c) { c.SetBytes(key, bytes); });
}

// The key's value; empty when the camera or the key is not there.
inline std::string GetState(camsim::Simulator& sim, const std::string& camera,
                            const std::string& key) {
  std::string value;
  sim.model().WithCamera(camera, [&](camsim::Camera& c) { value = c.Get(key); });
  return value;
}

inline std::vector<uint8_t> GetBytes(camsim::Simulator& sim, const std::string& camera,
                                     const std::string& key) {
  std::vector<uint8_t> value;
  sim.model().WithCamera(camera, [&](camsim::Camera& c) { value = c.GetBytes(key); });
  return value;
}

// The camera's state as the command line's "state" prints it; empty when it is not there.
inline std::string StateText(camsim::Simulator& sim, const std::string& camera) {
  return sim.model().StateText(camera, nullptr).value_or("");
}

// Device path of the camera's colour (0) or depth (2) video function.
inline std::string FunctionPath(camsim::Simulator& sim, const std::string& camera,
                                int interfaceNumber) {
  for (const auto& r : sim.model().Interfaces()) {
    if (r.camera == camera && r.interfaceNumber == interfaceNumber &&
        r.classGuid == "{E5323777-F976-4F5B-9B55-B94699C46E44}") {
      return r.path;
    }
  }
  throw std::runtime_error("camera " + camera + " has no video function " +
                           std::to_string(interfaceNumber));
}

}  // namespace tstest

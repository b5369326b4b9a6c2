// A simulated camera served in the test process, and a command channel bound to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "camsim/simulator.h"
#include "hwlib/base/device_identification.h"
#include "hwlib/hal/command/winusb_hal.h"
#include "tests/support/camsim_state.h"

namespace cmdtest {

// The device instance key of the camera's command interface, as the library parses it.
inline std::string DeviceKeyOf(camsim::Simulator& sim, const std::string& camera) {
  for (const auto& rec : sim.model().Interfaces()) {
    if (rec.camera != camera || rec.interfaceNumber != 4) continue;
    std::u16string path(rec.path.begin(), rec.path.end());
    std::string key;
    Device device;
    if (ZantoTools::GetInstance()->parseDeviceID(path.c_str(), &key, &device)) return key;
  }
  throw std::runtime_error("camera " + camera + " has no command interface");
}

using tstest::GetState;
using tstest::SetBytes;
using tstest::SetState;

inline camsim::Fault MakeFault(camsim::Fault::Kind kind, int32_t opcode, int32_t arg = 0,
                               int32_t count = 1) {
  camsim::Fault fault;
  fault.kind = kind;
  fault.opcode = opcode;
  fault.arg = arg;
  fault.count = count;
  return fault;
}

// One camera of the product id, and the channel of camera slot 0 bound to it.
class CameraTest : public ::testing::Test {
 protected:
  explicit CameraTest(uint16_t productId = 0x0AA3) : m_productId(productId) {}

  void SetUp() override {
    sim = std::make_unique<camsim::Simulator>();
    camera = sim->AddCamera(m_productId);
    deviceKey = DeviceKeyOf(*sim, camera);
    hal = std::make_unique<WinUsbHal>(0, nullptr);
    ASSERT_EQ(hal->UpdateDeviceId(deviceKey.c_str()), Zanto::zantoSuccess);
  }

  void TearDown() override {
    hal.reset();
    sim.reset();
  }

  void Set(const std::string& name, const std::string& value) {
    SetState(*sim, camera, name, value);
  }
  std::string Get(const std::string& name) { return GetState(*sim, camera, name); }
  void Fault(camsim::Fault::Kind kind, int32_t opcode, int32_t arg = 0, int32_t count = 1) {
    sim->SetFault(camera, MakeFault(kind, opcode, arg, count));
  }

  std::unique_ptr<camsim::Simulator> sim;
  std::string camera;
  std::string deviceKey;
  std::unique_ptr<WinUsbHal> hal;

 private:
  uint16_t m_productId;
};

}  // namespace cmdtest

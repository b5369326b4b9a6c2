// The simulated camera for the device manager's tests, in this process (camsim::Simulator) or as
// its own camsim process driven by its command line. Delays are given in the test clock's
// milliseconds; a camsim of its own runs on the real clock, so they are scaled for it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "camsim/bus.h"
#include "camsim/camera.h"
#include "camsim/simulator.h"
#include "platform/device/client.h"
#include "platform/win32/strings.h"
#include "tests/support/camsim_process.h"
#include "tests/support/camsim_state.h"
#include "tests/support/test_support.h"

namespace devtest {

enum class Where { InProcess, OwnProcess };

class CamsimDriver {
 public:
  // `clockFactor`: how much faster than real time the test clock runs.
  CamsimDriver(Where where, int clockFactor) : where_(where), factor_(clockFactor) {
    if (where_ == Where::InProcess) {
      sim_ = std::make_unique<camsim::Simulator>();
      return;
    }
    server_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
  }
  ~CamsimDriver() {
    if (server_) Run("stop");
  }

  std::string AddCamera(uint16_t productId = 0x0AA3) {
    if (sim_) return sim_->AddCamera(productId);
    char pid[8];
    std::snprintf(pid, sizeof pid, "%04X", productId);
    return tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, pid);
  }
  void Plug(const std::string& camera) {
    Do("plug", camera, [&] { sim_->Plug(camera); });
  }
  void Unplug(const std::string& camera) {
    Do("unplug", camera, [&] { sim_->Unplug(camera); });
  }
  void Reenumerate(const std::string& camera, bool dfu) {
    Do("reenumerate", camera + (dfu ? " dfu" : " normal"),
       [&] { sim_->Reenumerate(camera, dfu ? camsim::Mode::Dfu : camsim::Mode::Normal); });
  }
  void SetState(const std::string& camera, const std::string& key, const std::string& value) {
    Do("state", camera + " " + key + " " + value,
       [&] { tstest::SetState(*sim_, camera, key, value); });
  }
  // The camera's parts come in this order, `delayMs` (test clock) apart.
  void SetArrival(const std::string& camera, const std::string& order, int delayMs) {
    SetState(camera, "arrival_order", order);
    SetState(camera, "arrival_delay_ms", std::to_string(sim_ ? delayMs : delayMs / factor_));
  }
  void Suspend() { Power("suspend", {camsim::bus::kSuspend}); }
  void Resume() { Power("resume", {camsim::bus::kResumeAutomatic, camsim::bus::kResumeSuspend}); }
  void RefuseRegistrations(bool refuse) {
    if (sim_) {
      camsim::bus::SetRegistrationRefused(sim_->model(), refuse);
      return;
    }
    Run(std::string("notifications ") + (refuse ? "refuse" : "accept"));
  }
  Where where() const { return where_; }

  // The path a notification names the camera's interface `interfaceNumber` by: the capture class
  // for colour and depth, the command-channel class for the hardware monitor.
  static std::u16string NotifiedPath(const std::string& camera, int interfaceNumber) {
    const std::string wanted = interfaceNumber == camsim::kInterfaceHwMonitor
                                   ? camsim::kGuidHardwareMonitor
                                   : camsim::kGuidKsCapture;
    for (const auto& r : platform::device::ListInterfaces()) {
      if (r.camera == camera && r.interfaceNumber == interfaceNumber && r.classGuid == wanted)
        return platform::Utf8ToUtf16(r.path);
    }
    throw std::runtime_error("camsim lists no interface " + std::to_string(interfaceNumber) +
                             " of " + camera);
  }

 private:
  template <class F>
  void Do(const std::string& command, const std::string& operands, F inProcess) {
    if (sim_) {
      inProcess();
      return;
    }
    Run(command + " " + operands);
  }
  void Power(const std::string& command, const std::vector<uint32_t>& codes) {
    if (sim_) {
      camsim::bus::Broadcast(sim_->model(), codes);
      return;
    }
    Run(command);
  }
  std::string Run(const std::string& args) {
    return tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, args);
  }

  Where where_;
  int factor_;
  std::unique_ptr<camsim::Simulator> sim_;
  std::unique_ptr<tstest::ChildProcess> server_;
};

inline const char* WhereName(Where where) {
  return where == Where::InProcess ? "InProcess" : "OwnProcess";
}

}  // namespace devtest

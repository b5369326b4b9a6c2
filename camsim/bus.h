// camsim's "bus" service: the machine's power broadcasts (suspend, resume) to every process that
// registered for power notifications, and the refusal of notification registrations that a test
// switches on. The wire names are shared with the stand-ins (platform/device/bus_wire.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace camsim {

class Model;

namespace bus {

// Power-broadcast codes (the PBT_* values the stand-ins deliver).
inline constexpr uint32_t kSuspend = 0x0004;
inline constexpr uint32_t kResumeSuspend = 0x0007;
inline constexpr uint32_t kResumeAutomatic = 0x0012;

// For tests that run the simulator in-process.
void SetRegistrationRefused(Model& model, bool refused);
bool RegistrationRefused(Model& model);
void Broadcast(Model& model, const std::vector<uint32_t>& codes);
// Drops what the service keeps for a model that goes (the simulator's teardown).
void Forget(Model& model);

// The command line's bus commands ("suspend", "resume [--automatic]",
// "notifications refuse|accept"), sent to the running camsim. Nothing when `argv[1]` is not one
// of them; otherwise the exit code.
std::optional<int> RunCommand(int argc, char** argv);
// Their lines of the command line's usage text.
const char* UsageText();

}  // namespace bus
}  // namespace camsim

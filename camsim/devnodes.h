// Device nodes of the simulated machine that are no camera function: root-enumerated nodes that
// installers create (the virtual camera's, whose driver is the simulated virtual camera driver
// "vcam") and foreign devices that tests add, present or not, with faults (`camsim devnode`).
// They live as long as the camsim that holds them.
#pragma once

#include <optional>

namespace camsim::devnode {

std::optional<int> RunCommand(int argc, char** argv);
const char* UsageText();

}  // namespace camsim::devnode

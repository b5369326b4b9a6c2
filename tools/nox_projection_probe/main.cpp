// nox_projection_probe: the service's projection over the camera the older library finds; writes
// the aligned pictures into the system root (TESSAVIEW_ROOT, default ./run).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/nox_projection_probe/projection_probe.h"

int main() {
  const char* root = std::getenv("TESSAVIEW_ROOT");
  const std::string folder = root && *root ? root : "run";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::cerr << "nox_projection_probe: cannot make " << folder << ": " << error.message() << "\n";
    return 1;
  }
  return zanto::RunProjectionProbe(folder, 5, 20000, std::cout, std::cerr);
}

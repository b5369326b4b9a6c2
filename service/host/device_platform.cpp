/*
 * Holds the single device registry, built by the first caller, thread-safely.
 */
#include "service/host/device_platform.h"

namespace nox {

Platform& Platform::Instance() {
  static Platform platform;
  return platform;
}

}  // namespace nox

// Where device notifications addressed to a service status handle (DEVICE_NOTIFY_SERVICE_HANDLE)
// go: the service control stand-in, which sits above this family, installs its receiver when the
// library loads. Without one, such registrations fail with ERROR_INVALID_PARAMETER.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/win32/types.h"

namespace platform::device {

struct ServiceEventSink {
  // Whether `status` is the status handle of this process's running service.
  bool (*accepts)(HANDLE status);
  // Queues `control` with its event type and data for the service's handler, which runs on the
  // dispatcher's thread; `wanted` is asked there, just before the call, and a false answer drops
  // the event (the registration went meanwhile).
  void (*deliver)(HANDLE status, DWORD control, DWORD eventType, std::vector<uint8_t> data,
                  std::function<bool()> wanted);
};

// Installs the receiver (null removes it); it must stay valid while installed.
void SetServiceEventSink(const ServiceEventSink* sink);

}  // namespace platform::device

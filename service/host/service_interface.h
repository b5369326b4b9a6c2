// What the service module hands a camera-service object: device-interface arrival and removal
// of the video-capture class, system suspend and automatic resume. Every call comes from the
// thread that runs the service's control handler.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/types.h"

namespace nox {

// One Windows event-log entry of the given type (1 error, 4 information) under the service
// name.
using EventLogFunction = std::function<void(std::u16string text, WORD eventType)>;

class IService {
 public:
  virtual ~IService() = default;
  virtual void OnConnect(std::u16string devicePath) = 0;
  virtual void OnDisconnect(std::u16string devicePath) = 0;
  virtual void OnResume() = 0;
  virtual void OnSuspend() = 0;
};

}  // namespace nox

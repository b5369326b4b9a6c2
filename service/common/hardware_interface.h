// Hardware access of one camera: where it sits in the computer, as the device-information
// record the service's COM interface reports.
#pragma once

#include <cstring>

#include "idl/JvServiceQvr.h"

namespace nox {

class IHardwareWrapper {
 public:
  IHardwareWrapper() { std::memset(&info_, 0, sizeof info_); }
  virtual ~IHardwareWrapper() = default;
  // A copy of the record.
  virtual _DeviceBaseInfo QueryPldBuffer() { return info_; }

 protected:
  _DeviceBaseInfo info_;
};

}  // namespace nox

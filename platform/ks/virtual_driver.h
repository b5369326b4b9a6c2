// The filter of a virtual camera driver: IBaseFilter and IKsControl over the driver side that
// serves its one event and its methods (camsim's simulated driver, or a test's).
#pragma once

#include <memory>

#include "platform/dshow/dshow.h"
#include "platform/ks/ks.h"

namespace platform::ks {

class VirtualDriverEndpoint {
 public:
  virtual ~VirtualDriverEndpoint() = default;
  // The event the driver sets while a message waits.
  virtual HRESULT EnableEvent(const GUID& set, ULONG id, HANDLE event) = 0;
  virtual HRESULT DisableEvent(HANDLE event) = 0;
  // One method call; `data` is in and out. Returns once the driver is done with `data` (a frame's
  // bytes are copied before the call returns).
  virtual HRESULT Method(const GUID& set, ULONG id, void* data, ULONG length,
                         ULONG* bytesReturned) = 0;
};

// A filter with one reference for the caller. The filter checks the request headers; property
// requests are not served (KS_E_NOT_FOUND).
IBaseFilter* CreateVirtualDriverFilter(std::shared_ptr<VirtualDriverEndpoint> endpoint);

}  // namespace platform::ks

// The camera list of a TSDevices object: every camera of every advanced camera-control module
// registered under the SDK's dispatch key, taken once when the object is made.
#pragma once

#include <mutex>
#include <vector>

#include "devlist/tsnox/device.h"
#include "platform/com/atl/atlbase.h"

namespace TSDevice {

inline constexpr const char16_t* kDispatchKey = u"Software\\Kolva\\TSSDK\\v2\\Dispatch";

// Modules in the order of their dispatch subkeys, each module's cameras from the highest index
// down. Never throws: failures are logged and end with what was gathered.
std::vector<AdvancedCameraControlDevice> GetDevices();

}  // namespace TSDevice

class CTSDevices : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                   public ATL::CComCoClass<CTSDevices, &CLSID_TSDevices>,
                   public ITSDevices {
 public:
  BEGIN_COM_MAP(CTSDevices)
  COM_INTERFACE_ENTRY(ITSDevices)
  END_COM_MAP()

  virtual ~CTSDevices() = default;
  HRESULT FinalConstruct();

  STDMETHODIMP GetNextDevice(ITSDevice** device) override;

 private:
  std::mutex mutex_;
  std::vector<TSDevice::AdvancedCameraControlDevice> devices_;
  int32_t cursor_ = 0;
};

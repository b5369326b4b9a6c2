// The service's coclass Jv3dCamera: counts the cameras a caller may see, hands out a new device
// object per GetDevice and keeps device-list callbacks. No state of its own: every answer comes
// from the device registry (camera_platform.h).
//
// The unblock id is passed to the registry unchanged and never written to a log: it is the one
// value that shows hidden cameras.
#pragma once

#include "idl/JvServiceQvr.h"
#include "platform/com/atl/atlbase.h"

class CJv3dCameraBase : public IJv3dCamera {
 public:
  HRESULT STDMETHODCALLTYPE QueryDeviceNum(INT unblockOEMid, INT* pNum) override;
  HRESULT STDMETHODCALLTYPE GetDevice(ULONG index, INT unblockOEMid, IJv3dDevice** device) override;
  HRESULT STDMETHODCALLTYPE
  SubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* deviceListChangedCallback) override;
  HRESULT STDMETHODCALLTYPE UnsubscribeToDeviceListChanged(
      IJv3dDeviceListChangedCallback* deviceListChangedCallback) override;
  virtual ~CJv3dCameraBase() = default;
};

// The object-map entry: a new COM object for every activation.
template <const CLSID* pclsid, const IID* piid>
class CJv3dCamera : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                    public ATL::CComCoClass<CJv3dCamera<pclsid, piid>, pclsid>,
                    public CJv3dCameraBase {
 public:
  CJv3dCamera();
  HRESULT FinalConstruct();
  void FinalRelease();

  BEGIN_COM_MAP(CJv3dCamera)
  COM_INTERFACE_ENTRY(IJv3dCamera)
  END_COM_MAP()
};

using CJv3dCameraObject = CJv3dCamera<&CLSID_Jv3dCamera, &IID_IJv3dCamera>;

// The class object a host registers for CLSID_Jv3dCamera (a new one per call, count 1).
IClassFactory* CreateJv3dCameraClassFactory();

// The COM class Jv3dCamera: a stateless object whose IJv3dCamera methods reach the process-wide
// device registry. Until the service's COM device objects exist, each method logs that it is
// not available and answers E_NOTIMPL.
#pragma once

#include "idl/JvServiceQvr.h"
#include "platform/com/atl/atlbase.h"

class CJv3dCameraBase : public IJv3dCamera {
 public:
  // After the interface's slots; lets the reference-counted object delete itself.
  virtual ~CJv3dCameraBase() = default;
  HRESULT STDMETHODCALLTYPE QueryDeviceNum(INT unblockOEMid, INT* pNum) override;
  HRESULT STDMETHODCALLTYPE GetDevice(ULONG index, INT unblockOEMid, IJv3dDevice** device) override;
  HRESULT STDMETHODCALLTYPE
  SubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* callback) override;
  HRESULT STDMETHODCALLTYPE
  UnsubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* callback) override;
};

template <const CLSID* pclsid, const IID* piid>
class CJv3dCamera : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                    public ATL::CComCoClass<CJv3dCamera<pclsid, piid>, pclsid>,
                    public CJv3dCameraBase {
 public:
  CJv3dCamera();
  HRESULT FinalConstruct();
  void FinalRelease();

  // Registers or removes the class keys under HKCR\CLSID.
  static HRESULT WINAPI UpdateRegistry(BOOL bRegister);
  static void WINAPI ObjectMain(bool) {}

  BEGIN_COM_MAP(CJv3dCamera)
  COM_INTERFACE_ENTRY(IJv3dCamera)
  END_COM_MAP()
};

using CJv3dCameraClass = CJv3dCamera<&CLSID_Jv3dCamera, &IID_IJv3dCamera>;

// Referenced by the module, so that the class's object-map entry is linked in.
void LinkJv3dCameraClass();

// The service's registration of the COM class Jv3dCamera: the objects themselves are
// service/com's; the service adds the class keys and the object-map entry it serves them through.
#pragma once

#include "service/com/jv3d_camera.h"

class CJv3dCameraClass : public CJv3dCameraObject {
 public:
  // Registers or removes the class keys under HKCR\CLSID.
  static HRESULT WINAPI UpdateRegistry(BOOL bRegister);
  static void WINAPI ObjectMain(bool) {}
};

// Referenced by the module, so that the class's object-map entry is linked in.
void LinkJv3dCameraClass();

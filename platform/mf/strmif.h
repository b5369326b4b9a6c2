// The standard video-class controls of a capture source: camera control and processing amplifier.
#pragma once

#include "platform/com/unknwn.h"
#include "platform/win32/types.h"

// The numbers are the values passed as the LONG property argument of IAMCameraControl. They are
// part of the interface's binary contract, so keep them as they are.
enum tagCameraControlProperty : LONG {
  CameraControl_Pan = 0,
  CameraControl_Tilt = 1,
  CameraControl_Roll = 2,
  CameraControl_Zoom = 3,
  CameraControl_Exposure = 4,
  CameraControl_Iris = 5,
  CameraControl_Focus = 6,
};
typedef tagCameraControlProperty CameraControlProperty;

// The flags are separate bits, so one LONG can report both modes: 0x1 | 0x2 = 0x3.
enum tagCameraControlFlags : LONG {
  CameraControl_Flags_Auto = 0x1,
  CameraControl_Flags_Manual = 0x2,
};

// Numbering starts at 0 again, so a bare property number means something only together with its
// interface: 0 is pan for IAMCameraControl but brightness here.
enum tagVideoProcAmpProperty : LONG {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9,
};
typedef tagVideoProcAmpProperty VideoProcAmpProperty;

enum tagVideoProcAmpFlags : LONG {
  VideoProcAmp_Flags_Auto = 0x1,
  VideoProcAmp_Flags_Manual = 0x2,
};

struct IAMCameraControl : IUnknown {
  // Callers reach these methods by vtable slot, after those of IUnknown, so their order and
  // signatures must not change.
  virtual HRESULT STDMETHODCALLTYPE GetRange(LONG property, LONG* min, LONG* max, LONG* step,
                                             LONG* defaultValue, LONG* capsFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set(LONG property, LONG value, LONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(LONG property, LONG* value, LONG* flags) = 0;

 protected:
  // Protected and non-virtual: deleting through the interface pointer does not compile, and no
  // destructor slot enters the vtable.
  ~IAMCameraControl() = default;
};
TS_DECLARE_IID(IAMCameraControl, "C6E13370-30AC-11D0-A18C-00A0C9118956");

struct IAMVideoProcAmp : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRange(LONG property, LONG* min, LONG* max, LONG* step,
                                             LONG* defaultValue, LONG* capsFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set(LONG property, LONG value, LONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(LONG property, LONG* value, LONG* flags) = 0;

 protected:
  ~IAMVideoProcAmp() = default;
};
TS_DECLARE_IID(IAMVideoProcAmp, "C6E13360-30AC-11D0-A18C-00A0C9118956");

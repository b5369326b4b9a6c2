// The optical intrinsics of the two cameras (fields of view, principal points, focal lengths,
// depth range), answered from constants and the resolutions of the streams configured now. Both
// library generations answer these from their file-system layer; this source is compiled into
// each against that generation's types (hwlib/base/generation_types.h). Stateless.
#pragma once

#include "hwlib/base/generation_types.h"

// The value of an intrinsic property for the current colour and depth resolutions (Res_None: no
// such stream); false for any other property, leaving `value` unchanged.
bool ComputeCameraIntrinsic(Zanto::Property property, Zanto::TSurfaceResolution colorResolution,
                            Zanto::TSurfaceResolution depthResolution, float& value);

// Range, step, default and automatic capability of one of the 22 intrinsic properties: a fixed
// value, step 0, not automatic. False for any other property, leaving the outputs unchanged.
bool CameraIntrinsicInfo(Zanto::Property property, Zanto::RangeF32& range, float& step,
                         float& defaultValue, bool& autoCapable);

// Width and height of resolutions 1 to 10; any other value leaves both unchanged. Always 0.
int CameraIntrinsicSize(Zanto::TSurfaceResolution resolution, int* width, int* height);

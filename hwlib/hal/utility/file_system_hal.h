// FileSystemHal: the last resort of the property queries. It answers the optical intrinsics of the
// two cameras (fields of view, principal points, focal lengths, depth range) from constants of
// the library, some scaled to the resolution of the stream configured now. It touches no device
// and reads no file. Owned by the camera's composite HAL; any thread.
#pragma once

#include "hwlib/base/hal_types.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/base/zanto_hal_base.h"

class VideoContext;

class FileSystemHal : public ZantoHalBase {
 public:
  // The stream layer's current profiles come through the camera slot's video context (borrowed,
  // may be null: then no profile is current).
  FileSystemHal(VideoContext* video, int cameraIndex)
      : m_cameraIndex(cameraIndex), m_video(video) {}

  virtual Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value);
  virtual Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                                 float& step, float& defaultValue,
                                                 bool& autoCapable);

  // The answer of QueryProperty for the given current resolutions (Res_None: no such profile).
  static bool ComputeProperty(Zanto::Property property, Zanto::TSurfaceResolution colorResolution,
                              Zanto::TSurfaceResolution depthResolution, float& value);

 private:
  int m_cameraIndex;
  VideoContext* m_video;  // borrowed
};

// Width and height of a resolution for the image mirroring of the stream layer: values 1 to 10
// only; any other value leaves both outputs unchanged. Always 0.
int SurfaceResolutionToSize(Zanto::TSurfaceResolution resolution, int* width, int* height);

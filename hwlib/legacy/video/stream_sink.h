// StreamSink: what the media layer asks of the camera's stream layer: frames in, streaming state
// and the formats clients may see out. The stream state machine implements it (an adapter of the
// camera slot forwards to it); until then the slot hands none and the media layer answers the
// calls that need one with a status.
//
// OnColorSample and OnDepthSample run on Media Foundation's reader threads, one frame at a time
// per device; the sample's data is valid only during the call (the implementation briefly takes
// the camera mutex itself and copies what it keeps). The other operations may be called from any
// thread.
#pragma once

#include "hwlib/base/camera_kinds.h"
#include "hwlib/hal/video/video_sample.h"
#include "hwlib/legacy/base/zanto_types.h"

class StreamSink {
 public:
  virtual ~StreamSink() = default;

  // A colour frame (to the colour stream, else the synchronised stream's colour entry) or an
  // empty sample carrying its status; a depth frame likewise.
  virtual void OnColorSample(const VideoSample& sample) = 0;
  virtual void OnDepthSample(const VideoSample& sample) = 0;

  // Whether a stream of that part is registered and in use.
  virtual bool IsColorStreaming() = 0;
  virtual bool IsDepthStreaming() = 0;

  // 0 when the format may be offered to clients; 1170 for an internal-only format while the
  // restricted abilities are closed.
  virtual Zanto::TZANTO_STATUS IsColorProfileAvailableToUser(Zanto::TColorFormat format) = 0;
  virtual Zanto::TZANTO_STATUS IsDepthProfileAvailableToUser(Zanto::TDepthFormat format) = 0;

  // A frame the device layer dropped (too many at once): counted by the part's stream so its
  // numbering shows the gap. Any thread.
  virtual void CountDroppedFrame(TCamType part) = 0;

  // The profile of the registered depth stream (or of the synchronised stream); a failure status
  // when there is none. The colour one likewise.
  virtual Zanto::TZANTO_STATUS GetDepthStreamProfile(Zanto::TZANTOStreamProfile& profile) = 0;
  virtual Zanto::TZANTO_STATUS GetColorStreamProfile(Zanto::TZANTOStreamProfile& profile) = 0;
};

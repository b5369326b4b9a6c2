// What the video layer asks of the camera's stream layer: frames in, streaming state and profile
// queries out. The camera slot implements it by forwarding to its stream state machine; tests put
// a double in its place.
//
// OnColorSample and OnDepthSample run on Media Foundation's reader threads with the device's frame
// lock held; the sample's data is valid only during the call. The other operations may be called
// from any thread.
#pragma once

#include "hwlib/base/hal_types.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/hal/video/video_sample.h"

class StreamSink {
 public:
  virtual ~StreamSink() = default;

  // A frame (or an empty sample carrying its status) of the colour part, respectively the depth
  // part.
  virtual void OnColorSample(const VideoSample& sample) = 0;
  virtual void OnDepthSample(const VideoSample& sample) = 0;

  virtual bool IsColorStreaming() = 0;
  virtual bool IsDepthStreaming() = 0;

  // 0 when the format may be offered to clients; 1170 for an internal-only format.
  virtual Zanto::TZANTO_STATUS IsColorProfileAvailableToUser(Zanto::TColorFormat format) = 0;
  virtual Zanto::TZANTO_STATUS IsDepthProfileAvailableToUser(Zanto::TDepthFormat format) = 0;
  // Set while the internal interface has opened the restricted abilities.
  virtual bool RestrictedAbilitiesOpened() = 0;

  // The current profile of the colour (depth) stream, else of the synchronised stream; 1010 when
  // neither is registered.
  virtual Zanto::TZANTO_STATUS GetColorStreamProfile(Zanto::TZANTOStreamProfile* out) = 0;
  virtual Zanto::TZANTO_STATUS GetDepthStreamProfile(Zanto::TZANTOStreamProfile* out) = 0;

  // Counts a frame the device layer dropped in the frame counter of the part's stream, when a
  // stream of that kind exists (so the numbering shows the gap). Any thread.
  virtual void CountDroppedFrame(TCamType part) = 0;

  virtual Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                                 float& step, float& defaultValue,
                                                 bool& autoCapable) = 0;
};

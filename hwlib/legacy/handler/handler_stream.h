// The streams the older state machine owns are the stream layer's own (hwlib/legacy/streams): a
// colour or depth stream or the synchronised pair turns the samples of its part into frames for
// the importer. The state machine counts frame orders into it, hands it the samples as the media
// layer handed them on and frames coming back, and deletes it when its part closes. Here: the maker
// the state machine is handed to build them.
//
// Threads: the image entries run on the reader thread of the stream's part; frame orders and
// releases come from importer threads. The stream orders its own work (its pending-order counter
// is atomic), a dropped first frame's order included.
#pragma once

#include <memory>

#include "hwlib/base/stream_callbacks.h"
#include "hwlib/legacy/base/zanto_types.h"
#include "hwlib/legacy/streams/stream.h"

// Makes the streams of a registration from the stream layer's setup (the maker adds the processor
// factory; a depth stream's user data is the face-mode controller its relative-infrared processor
// consults); each made stream has allocated its frame wrappers. A failure leaves `stream` null and
// says why.
class StreamMaker {
 public:
  virtual ~StreamMaker() = default;
  virtual Zanto::TZANTO_STATUS MakeColorStream(const StreamSetup& setup,
                                               std::unique_ptr<Stream>& stream) = 0;
  virtual Zanto::TZANTO_STATUS MakeDepthStream(const StreamSetup& setup,
                                               std::unique_ptr<Stream>& stream) = 0;
  virtual Zanto::TZANTO_STATUS MakeSyncStream(const StreamSetup& setup,
                                              std::unique_ptr<Stream>& stream) = 0;
};

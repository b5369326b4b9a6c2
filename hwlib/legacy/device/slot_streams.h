// A camera slot's stream layer, made by the slot itself (CreateCamera), as the current
// generation's slot makes its stream handler: a stream state machine (hwlib/legacy/handler)
// working through the slot, with the slot's projection object, the surface processors of each
// profile and the synchronised stream. The slot's CameraStreams is also the StreamSink its media
// layer pushes samples into (SinkOf).
#pragma once

#include <memory>

class StreamsHandlerFSM;
class CameraSlot;
class CameraStreams;
class StreamSink;

// The slot outlives what this makes.
std::unique_ptr<CameraStreams> MakeSlotStreams(CameraSlot& slot);
// The state machine behind a slot's CameraStreams made here, and the sink through which the
// slot's media layer hands it samples; null for another kind.
StreamsHandlerFSM* HandlerOf(CameraStreams* streams);
StreamSink* SinkOf(CameraStreams* streams);

// The stream layer the library installs for its camera slots: each slot's CameraStreams is a
// stream state machine (hwlib/legacy/handler) working through the slot, with the slot's
// projection object, the surface processors of each profile and the synchronised stream; mirrors
// go to the process-wide mirror service. InstallHandlerStreamLayer puts it in place of the unwired
// layer; the first camera object does so before it starts the device manager. A slot's
// CameraStreams is also the StreamSink its media layer pushes samples into (SinkOf).
#pragma once

class StreamsHandlerFSM;
class CameraStreams;
class StreamSink;

void InstallHandlerStreamLayer();
// The state machine behind a slot's CameraStreams made by this layer, and the sink through which
// the slot's media layer hands it samples; null for another kind.
StreamsHandlerFSM* HandlerOf(CameraStreams* streams);
StreamSink* SinkOf(CameraStreams* streams);

// The stream layer the library installs for its camera slots: each slot's CameraStreams is a
// stream state machine (hwlib/legacy/handler) working through the slot, and mirrors go to the
// process-wide mirror service. InstallHandlerStreamLayer puts it in place of the unwired layer;
// the first camera object does so before it starts the device manager. A slot's CameraStreams is
// also the StreamSink its media layer pushes samples into (SinkOf).
//
// What the layer cannot serve yet stays failing with a status: without a surface-processor
// factory (SetProcessorFactory) or a pair maker (SetPairMaker) registrations of those kinds are
// refused with zantoNotImplemented; the slot has no projection object, so its projection hooks do
// nothing and GetProjection gives null.
#pragma once

#include "hwlib/legacy/handler/stream_maker.h"

class StreamsHandlerFSM;
class CameraStreams;
class StreamSink;

void InstallHandlerStreamLayer();
// The processors and pair maker that slots made from now on use (null: none). Any thread.
void SetProcessorFactory(SurfaceProcessorFactory* factory);
void SetPairMaker(LegacyStreamMaker::PairMaker maker);
// The state machine behind a slot's CameraStreams made by this layer, and the sink through which
// the slot's media layer hands it samples; null for another kind.
StreamsHandlerFSM* HandlerOf(CameraStreams* streams);
StreamSink* SinkOf(CameraStreams* streams);

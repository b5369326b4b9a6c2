// The camera's stream layer as the video layer sees it: the StreamSink the source reader
// callbacks push samples into, forwarding to the stream state machine it owns. The camera slot
// holds it as its stream handler and reaches the state machine through fsm().
#pragma once

#include "hwlib/hal/video/stream_sink.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

class StreamsHandlerSink final : public StreamSink {
 public:
  StreamsHandlerSink(int cameraIndex, StreamHost& host) : m_fsm(cameraIndex, host) {}

  StreamsHandlerFSM& fsm() { return m_fsm; }

  void OnColorSample(const VideoSample& sample) override { m_fsm.OnColorSample(sample); }
  void OnDepthSample(const VideoSample& sample) override { m_fsm.OnDepthSample(sample); }
  bool IsColorStreaming() override { return m_fsm.IsColorStreaming(); }
  bool IsDepthStreaming() override { return m_fsm.IsDepthStreaming(); }
  Zanto::TZANTO_STATUS IsColorProfileAvailableToUser(Zanto::TColorFormat format) override {
    return StreamsHandlerFSM::IsColorProfileAvailableToUser(format);
  }
  Zanto::TZANTO_STATUS IsDepthProfileAvailableToUser(Zanto::TDepthFormat format) override {
    return StreamsHandlerFSM::IsDepthProfileAvailableToUser(format);
  }
  bool RestrictedAbilitiesOpened() override { return m_fsm.RestrictedAbilitiesOpened(); }
  Zanto::TZANTO_STATUS GetColorStreamProfile(Zanto::TZANTOStreamProfile* out) override;
  Zanto::TZANTO_STATUS GetDepthStreamProfile(Zanto::TZANTOStreamProfile* out) override;
  void CountDroppedFrame(TCamType part) override { m_fsm.CountDroppedFrame(part); }
  // The description from the state machine's property cache, else from the camera.
  Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                         float& step, float& defaultValue,
                                         bool& autoCapable) override {
    return m_fsm.QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  }

 private:
  StreamsHandlerFSM m_fsm;
};

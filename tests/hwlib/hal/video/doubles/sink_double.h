// A stream sink for the video layer's fuzz target and benchmark that takes every sample: both
// parts stream, every format is the user's, no stream profile or property is known and dropped
// frames are not counted. What it does with a sample is the deriving class's.
#pragma once

#include "hwlib/hal/video/stream_sink.h"

namespace videotest {

class SinkDouble : public StreamSink {
 public:
  bool IsColorStreaming() override { return true; }
  bool IsDepthStreaming() override { return true; }
  Zanto::TZANTO_STATUS IsColorProfileAvailableToUser(Zanto::TColorFormat) override {
    return Zanto::zantoSuccess;
  }
  Zanto::TZANTO_STATUS IsDepthProfileAvailableToUser(Zanto::TDepthFormat) override {
    return Zanto::zantoSuccess;
  }
  bool RestrictedAbilitiesOpened() override { return false; }
  Zanto::TZANTO_STATUS GetColorStreamProfile(Zanto::TZANTOStreamProfile*) override {
    return Zanto::zantoFailure;
  }
  Zanto::TZANTO_STATUS GetDepthStreamProfile(Zanto::TZANTOStreamProfile*) override {
    return Zanto::zantoFailure;
  }
  void CountDroppedFrame(TCamType) override {}
  Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property, Zanto::RangeF32&, float&, float&,
                                         bool&) override {
    return Zanto::zantoNotSupported;
  }
};

}  // namespace videotest

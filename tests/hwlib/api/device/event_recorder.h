// Collects the device manager's camera events; waits are bounded in real time.
#pragma once

#include <string>
#include <vector>

#include "hwlib/base/zanto_records.h"
#include "tests/support/event_recorder.h"

namespace devtest {

// The static callback flattens each notification into a SeenEvent and stores it in the recorder
// its context points to, where tests count, wait for or copy out what arrived.
struct SeenEvent {
  Zanto::TZANTOEventType type;
  std::string deviceId;
  bool color, depth, hwm;
  void* context;
};

// Matches the events of one type.
struct OfType {
  Zanto::TZANTOEventType type;
  bool operator()(const SeenEvent& e) const { return e.type == type; }
};

class EventRecorder {
 public:
  static void Callback(Zanto::TZANTOEventDetails* details) {
    // The subscriber must be registered with an EventRecorder's address as its context, and that
    // recorder must outlive the registration, because this cast checks nothing.
    auto* self = static_cast<EventRecorder*>(details->Context);
    const auto& d = details->DeviceDetails;
    self->events_.Record(SeenEvent{details->EventType, d.DeviceID, d.ColorConnected,
                                   d.DepthConnected, d.HWMonitorConnected, details->Context});
  }
  size_t Count(Zanto::TZANTOEventType type) { return events_.Count(OfType{type}); }
  // Returns false if fewer than n matches arrive in time.
  bool WaitFor(Zanto::TZANTOEventType type, size_t n, int realMs = 15000) {
    return events_.WaitForMatches(OfType{type}, n, static_cast<uint64_t>(realMs));
  }
  std::vector<SeenEvent> Events() { return events_.Events(); }

 private:
  tstest::EventRecorder<SeenEvent> events_;
};

}  // namespace devtest

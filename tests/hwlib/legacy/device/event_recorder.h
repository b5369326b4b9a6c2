// Collects the device manager's camera events; waits are bounded in real time.
#pragma once

#include <string>
#include <vector>

#include "hwlib/legacy/base/zanto_types.h"
#include "tests/support/event_recorder.h"

namespace legacytest {

// Turns the manager's callbacks into stored values that a test can count, wait for and read later.
// Callback runs on whichever thread raises the event and copies the fields into a SeenEvent. The
// query methods then work on those copies, so a test never touches the TZANTOEventDetails after
// the callback has returned.
struct SeenEvent {
  TZANTOEventType type;
  std::string deviceId;
  bool color, depth, hwm;
  void* context;
  int32_t reserved2;
  int32_t category;
};

// Matches the events of one type.
struct OfType {
  TZANTOEventType type;
  bool operator()(const SeenEvent& e) const { return e.type == type; }
};

class EventRecorder {
 public:
  static void Callback(TZANTOEventDetails* details) {
    // A static function has no object of its own, so the pair must be registered with the
    // recorder's address as context.
    auto* self = static_cast<EventRecorder*>(details->Context);
    const auto& d = details->DeviceDetails;
    self->events_.Record(SeenEvent{details->EventType, d.DeviceID, d.ColorConnected,
                                   d.DepthConnected, d.HWMonitorConnected, details->Context,
                                   details->Reserved2, details->HWErrorCategory});
  }
  size_t Count(TZANTOEventType type) { return events_.Count(OfType{type}); }
  bool WaitFor(TZANTOEventType type, size_t n, int realMs = 20000) {
    return events_.WaitForMatches(OfType{type}, n, static_cast<uint64_t>(realMs));
  }
  std::vector<SeenEvent> Events() { return events_.Events(); }

 private:
  tstest::EventRecorder<SeenEvent> events_;
};

}  // namespace legacytest

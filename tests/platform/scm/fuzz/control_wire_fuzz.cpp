// The service control wire from the dispatcher's side: whatever a peer writes to the service's
// socket, a request is taken only when it is exactly one whole request of a control a caller may
// send (stop, pause, continue, interrogate, 128-255). The device and power events and shutdown,
// whose handlers read event data a caller cannot give, never come off the wire.
#include <cstring>

#include "platform/scm/scm_internal.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

bool CallerControl(uint32_t control) {
  return (control >= SERVICE_CONTROL_STOP && control <= SERVICE_CONTROL_INTERROGATE) ||
         (control >= 128 && control <= 255);
}

void Check(const uint8_t* data, size_t size) {
  DWORD control = 0xDEADBEEF;
  const bool taken = platform::scm::ParseControlRequest(data, size, control);
  bool expected = false;
  if (size == 8) {
    uint32_t words[2];
    std::memcpy(words, data, sizeof words);
    expected = words[0] == platform::scm::kControlMagic && CallerControl(words[1]);
    if (taken) TS_FUZZ_CHECK(control == words[1]);
  }
  TS_FUZZ_CHECK(taken == expected);
  if (!taken) TS_FUZZ_CHECK(control == 0xDEADBEEF);
  if (taken) {
    TS_FUZZ_CHECK(control != SERVICE_CONTROL_SHUTDOWN && control != SERVICE_CONTROL_DEVICEEVENT &&
                  control != SERVICE_CONTROL_POWEREVENT);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  // The whole input, and every 8-byte window of it as the requests of successive connections.
  Check(size ? data : nullptr, size);
  for (size_t at = 0; at + 8 <= size; ++at) Check(data + at, 8);
  return 0;
}

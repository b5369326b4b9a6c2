// The firmware command channel with its pipe transfer replaced by a fuzz input: each command's
// answer is read from the input as the IN pipe would deliver it and goes through the channel's own
// decoding. Per answer the input holds one byte (odd: the transfer fails) and a length-prefixed
// block of at most one read.
#pragma once

#include <cstring>

#include "hwlib/hal/command/winusb_hal.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace cmdfuzz {

class ScriptedChannel : public WinUsbHal {
 public:
  ScriptedChannel(int cameraIndex, CameraContext* camera, tsfuzz::FuzzInput& input)
      : WinUsbHal(cameraIndex, camera), input_(input) {}

  Zanto::TZANTO_STATUS SendHWmonitorCommand(Zanto::TZANTOCommandDetails& details) override {
    TS_FUZZ_CHECK(details.packetSize >= kCommandHeaderBytes &&
                  details.packetSize <= kCommandPacketBytes);
    if (input_.U8() & 1) return Zanto::zantoFailure;
    const auto bytes = input_.Block(kAnswerReadBytes);
    unsigned char answer[kAnswerReadBytes] = {};
    if (!bytes.empty()) std::memcpy(answer, bytes.data(), bytes.size());
    const Zanto::TZANTO_STATUS status = DecodeAnswer(answer, bytes.size(), details);
    if (status == Zanto::zantoSuccess && !details.sendOnly)
      TS_FUZZ_CHECK(details.answerSize >= 0 && details.answerSize <= kAnswerMaxDataBytes);
    return status;
  }

 private:
  tsfuzz::FuzzInput& input_;
};

}  // namespace cmdfuzz

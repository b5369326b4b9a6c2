// The firmware command channel's answer decoding: every typed command of the channel over answers
// taken from the input as the IN pipe would deliver them (any length up to one read, any echo,
// refusals included), for a camera of either generation.
//
// Input: one byte of generation, then per command one byte choosing it, its arguments and the
// answers it reads (scripted_channel.h).
#include <cstring>
#include <memory>
#include <vector>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/base/owned_ptr.h"
#include "hwlib/hal/video/fw_error_types.h"
#include "tests/hwlib/hal/command/fuzz/scripted_channel.h"

using namespace Zanto;

namespace {

using cmdfuzz::ScriptedChannel;

// The byte is taken modulo 24, so 0 to 22 pick a typed command and 23 falls to the raw one in the
// default case; a byte of 47 also gives 23. Most statuses are dropped because a refused answer is
// a valid outcome here.
void RunCommand(ScriptedChannel& channel, tsfuzz::FuzzInput& input) {
  switch (input.U8() % 24) {
    case 0: {
      float t = 0;
      channel.GetMEMStemp(t);
      break;
    }
    case 1: {
      int t = 0;
      channel.GetIRtemp(t);
      break;
    }
    case 2: {
      TemperatureData t{};
      channel.ReadTemperatures(t);
      break;
    }
    case 3:
      channel.GetFWLastError();
      break;
    case 4: {
      TWinUsbExpectedCamType expected = 0;
      channel.GetExpectedCameras(expected);
      break;
    }
    case 5: {
      FWlogsBinaryData log{};
      if (channel.GetFWLog(log) == zantoSuccess)
        TS_FUZZ_CHECK(log.count >= 0 && log.count <= kAnswerMaxDataBytes);
      break;
    }
    case 6: {
      bool on = false;
      channel.GetIRLEM(on);
      break;
    }
    case 7: {
      bool on = false;
      channel.GetCompatibilityMode(on);
      break;
    }
    case 8: {
      // The caller's buffer is exactly the size asked for.
      const unsigned size = input.U16() % (kAnswerMaxDataBytes + 8);
      // The remainder reaches kAnswerMaxDataBytes + 7, so requests larger than one answer can hold
      // are tried too. A size of zero still gets one byte, since data() of an empty vector may be
      // null.
      std::vector<char> buffer(size ? size : 1);
      channel.GetGVD(size, buffer.data());
      break;
    }
    case 9: {
      TGVDInfo gvd{};
      channel.GetGVD(gvd);
      break;
    }
    case 10: {
      auto buffer = std::make_unique<unsigned char[]>(kCalibrationRawBytes);
      int size = 0;
      channel.GetCalibrationAsRawData(buffer.get(), size);
      break;
    }
    case 11: {
      ConnectivityI2CResult result{};
      channel.CheckConnectivityI2CResult(result);
      break;
    }
    case 12: {
      ConnectivityRgbResult result{};
      channel.CheckRGBCconnect(input.U32(), result);
      break;
    }
    case 13: {
      ConnectivityDepthResult result{};
      channel.CheckDepthCconnect(input.U32(), result);
      break;
    }
    case 14: {
      unsigned t = 0;
      channel.GetCurrentColorIntegrationTime(t);
      break;
    }
    case 15: {
      long delay = 0;
      channel.ReadDepthDelay(delay);
      break;
    }
    case 16: {
      TCtrlContainerTable table{};
      channel.ReadVendorControlSet(table);
      break;
    }
    case 17: {
      FWlogsBinaryData log{};
      const TZANTO_STATUS status = channel.GetFwLogFromFlash(static_cast<int>(input.U8()), log);
      // The bound is the log's own array, not one answer's data as for GetFWLog.
      if (status == zantoSuccess)
        TS_FUZZ_CHECK(log.count >= 0 && log.count <= static_cast<int>(sizeof(log.data)));
      break;
    }
    case 18: {
      static const int kReads[] = {HWmonitor_I2cRead16x8, HWmonitor_I2cRead16x16,
                                   HWmonitor_I2cRead16x32};
      // The width is 1, 2 or 4 bytes, and width >> 1 turns it into index 0, 1 or 2 of kReads: an
      // input byte of 5 gives 5 % 3 = 2, width 4 and the 16x32 read.
      const int width = 1 << (input.U8() % 3);
      // Each argument is read in its own statement because C++ leaves the evaluation order of call
      // arguments open, and one input must replay the same way with any compiler.
      const int elements = input.U8() % 64;
      const int device = input.U8();
      const int address = input.U16();
      // Exactly the bytes asked for, so a write past them is caught.
      std::vector<uint8_t> data(elements * width);
      I2cCommand command(kReads[width >> 1], device, address, elements, elements * width,
                         elements ? data.data() : nullptr);
      channel.I2cRead(&command);
      break;
    }
    case 19: {
      // The bytes written are zeros; only their count (0 to 255) and the address come from the
      // input.
      std::vector<uint8_t> data(input.U8());
      const int address = input.U16();
      I2cCommand command(HWmonitor_I2cWrite16x8, 0x20, address, static_cast<int>(data.size()),
                         static_cast<int>(data.size()), data.data());
      channel.I2cWrite(command);
      break;
    }
    case 20: {
      TCtrlContainerTable table{};
      channel.WriteVendorControlSet(table, static_cast<int>(input.U32()));
      break;
    }
    case 21: {
      const bool a = input.Bool();
      const bool b = input.Bool();
      channel.EnableTimeStamp(a, b);
      break;
    }
    case 22:
      channel.CameraHWReset();
      break;
    default: {
      TZANTOCommandParameters command{};
      command.opcode = static_cast<int32_t>(input.U32());
      // Sizes run from -16 (input 0) to 65519, so negative and oversized ones reach the channel.
      // ScriptedChannel checks the resulting packet size if the command gets as far as being sent.
      command.dataSize = static_cast<int32_t>(input.U16()) - 16;
      command.sendOnly = input.Bool();
      channel.PerfomAndSendHWmonitorCommand(command);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process; the comma operator completes the environment setup before the manager
  // is first asked for.
  static Manager* const manager = (tsfuzz::Environment(), Manager::Instance());
  tsfuzz::FuzzInput input(data, size);
  const int generation = input.U8() & 1 ? Generation_1_5 : Generation_1_0;
  // The slot comes from the static manager and outlives this run, so its generation and error
  // mapper are set afresh before the channel uses it.
  CameraObject* slot = manager->GetCamera(0);
  TZANTODeviceDetails details{};
  details.Generation = static_cast<TZANTOGeneration>(generation);
  slot->SetDeviceDetails(&details);
  slot->m_fwErrorCodeMapper = MakeOwned(new FWErrorCodeMapper(generation));

  ScriptedChannel channel(0, &slot->m_seams, input);
  // The cap of 64 commands bounds the time one long input can take.
  for (int i = 0; i < 64 && !input.empty(); ++i) RunCommand(channel, input);
  // Nothing built for this input's generation stays behind in the shared slot.
  slot->m_fwErrorCodeMapper.reset();
  return 0;
}

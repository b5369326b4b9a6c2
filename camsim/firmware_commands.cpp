// The simulated firmware's answers to the hardware-monitor commands the library sends (GVD aside):
// temperatures, last error, enumeration status, I2C, logs, calibration, connectivity checks,
// modes, depth delay, vendor controls, ASIC coefficients, reset and the switch to DFU mode.
//
// Values the answers carry live in the camera's state under "fw.<name>", so a test or the camsim
// command line can set them (state key = value) and the library reads them back.
#include "camsim/firmware_commands.h"

#include "camsim/camera.h"
#include "camsim/feature.h"
#include "camsim/firmware_activity.h"
#include "camsim/model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/win32/clock.h"

namespace camsim {
namespace {

// Firmware error numbers of a refusal.
constexpr int32_t kFwErrorWrongParameter = 6;
constexpr int32_t kFwErrorI2cAccessFailed = 8;  // no device answers at that address

// The devices on the camera's internal I2C bus (a comma list of addresses in the state replaces
// them): the projector driver, the colour sensor's EEPROM, the calibration EEPROM and the colour
// sensor.
constexpr const char* kI2cDevicesKey = "fw.i2c_devices";
constexpr const char* kDefaultI2cDevices = "0x10,0x36,0x50,0x6C";
// The flash log is read in blocks of this many bytes (50 records).
constexpr size_t kFlashLogBlockBytes = 1000;

constexpr size_t kMaxAnswerData = kMaxAnswerBytes - 4;
constexpr size_t kVendorControlBytes = 692;
constexpr size_t kAsicCoefficientBytes = 256;
constexpr uint32_t kCalibrationTableCount = 8;

int64_t IntState(const Camera& camera, std::string_view name, int64_t fallback) {
  std::string text = camera.Get(name);
  if (text.empty()) return fallback;
  try {
    return std::stoll(text, nullptr, 0);
  } catch (...) {
    return fallback;
  }
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Word(int64_t value) {
  std::vector<uint8_t> out;
  PutU32(out, static_cast<uint32_t>(value));
  return out;
}

// A one-word answer read from the state.
CommandHandler WordFrom(std::string name, int64_t fallback) {
  return [name, fallback](CommandContext& ctx, const Command&) {
    return CommandReply::Answer(Word(IntState(ctx.camera(), name, fallback)));
  };
}

// A one-byte answer read from the state.
CommandHandler ByteFrom(std::string name, int64_t fallback) {
  return [name, fallback](CommandContext& ctx, const Command&) {
    return CommandReply::Answer({static_cast<uint8_t>(IntState(ctx.camera(), name, fallback))});
  };
}

// A command that only switches something: its first parameter is kept in the state.
CommandHandler Switch(std::string name) {
  return [name](CommandContext& ctx, const Command& cmd) {
    ctx.camera().Set(name, std::to_string(cmd.params[0]));
    return CommandReply::Empty();
  };
}

int ElementWidth(uint32_t opcode) {
  switch (opcode) {
    case kOpcodeI2cRead16x8:
    case kOpcodeI2cWrite16x8:
      return 1;
    case kOpcodeI2cRead16x16:
    case kOpcodeI2cWrite16x16:
      return 2;
    default:
      return 4;
  }
}

std::string I2cKey(uint32_t device, uint32_t reg) {
  char key[32];
  std::snprintf(key, sizeof(key), "fw.i2c.%02X.%04X", device & 0xFF, reg & 0xFFFF);
  return key;
}

bool I2cDeviceAnswers(const Camera& camera, uint32_t device) {
  std::stringstream list(camera.Get(kI2cDevicesKey, kDefaultI2cDevices));
  std::string item;
  while (std::getline(list, item, ',')) {
    try {
      if (std::stoul(item, nullptr, 0) == device) return true;
    } catch (...) {
    }
  }
  return false;
}

CommandReply I2cRead(CommandContext& ctx, const Command& cmd) {
  const uint64_t bytes = uint64_t{cmd.params[2]} * ElementWidth(cmd.opcode);
  if (cmd.params[0] > 0xFF || cmd.params[1] > 0xFFFF || bytes > kMaxAnswerData) {
    return CommandReply::Refuse(kFwErrorWrongParameter);
  }
  if (!I2cDeviceAnswers(ctx.camera(), cmd.params[0])) {
    return CommandReply::Refuse(kFwErrorI2cAccessFailed);
  }
  std::vector<uint8_t> data = ctx.camera().GetBytes(I2cKey(cmd.params[0], cmd.params[1]));
  data.resize(bytes, 0);
  return CommandReply::Answer(std::move(data));
}

CommandReply I2cWrite(CommandContext& ctx, const Command& cmd) {
  const uint64_t bytes = uint64_t{cmd.params[2]} * ElementWidth(cmd.opcode);
  if (cmd.params[0] > 0xFF || cmd.params[1] > 0xFFFF || bytes != cmd.data.size()) {
    return CommandReply::Refuse(kFwErrorWrongParameter);
  }
  if (!I2cDeviceAnswers(ctx.camera(), cmd.params[0])) {
    return CommandReply::Refuse(kFwErrorI2cAccessFailed);
  }
  ctx.camera().SetBytes(I2cKey(cmd.params[0], cmd.params[1]), cmd.data);
  return CommandReply::Empty();
}

// Both parts pass, unless the state holds the answer to give: test passed, physical link, last long
// packet and good frame all good.
CommandReply ConnectivityCheck(CommandContext& ctx, const Command& cmd) {
  ctx.camera().Set(
      cmd.opcode == kOpcodeCheckRgbConnect ? key::kFwRgbCheckStat : key::kFwDptCheckStat,
      std::to_string(cmd.params[0]));
  std::vector<uint8_t> answer = ctx.camera().GetBytes(key::kFwConnectAnswer);
  if (!answer.empty()) return CommandReply::Answer(std::move(answer));
  PutU32(answer, 1);
  answer.insert(answer.end(), {1, 1, 1, 0});
  PutU32(answer, 0);
  return CommandReply::Answer(std::move(answer));
}

// Up to the requested number of bytes of the RAM log; what is read is gone. Bytes a test put into
// the state come first, then the records the firmware wrote while the camera streamed.
CommandReply FwLogs(CommandContext& ctx, const Command& cmd) {
  const size_t room = std::min<size_t>(cmd.params[0], kMaxAnswerData);
  std::vector<uint8_t> answer;
  std::vector<uint8_t> log = ctx.camera().GetBytes(key::kFwRamLog);
  if (!log.empty()) {
    const size_t n = std::min(log.size(), room);
    answer.assign(log.begin(), log.begin() + n);
    log.erase(log.begin(), log.begin() + n);
    ctx.camera().SetBytes(key::kFwRamLog, log);
  }
  std::vector<uint8_t> made =
      activity::TakeRamLog(ctx.camera(), room - answer.size(), platform::NowMs());
  answer.insert(answer.end(), made.begin(), made.end());
  return CommandReply::Answer(std::move(answer));
}

// Block `params[0]` of the flash log with its 8-byte header (a word, then the block's byte count):
// behind the log bytes on generation 1.0, in front of them later. A block past the end answers no
// data. A whole answer kept in the state is given as it stands, as block 0.
CommandReply FlashLog(CommandContext& ctx, const Command& cmd) {
  const size_t block = cmd.params[0];
  std::vector<uint8_t> raw = ctx.camera().GetBytes(key::kFwFlashLogAnswer);
  if (!raw.empty())
    return block == 0 ? CommandReply::Answer(std::move(raw)) : CommandReply::Empty();
  std::vector<uint8_t> whole = ctx.camera().GetBytes(key::kFwFlashLog);
  if (whole.empty()) whole = activity::MadeUpFlashLog(ctx.camera());
  const size_t first = block * kFlashLogBlockBytes;
  if (first >= whole.size()) return CommandReply::Empty();
  std::vector<uint8_t> log(whole.begin() + first,
                           whole.begin() + std::min(whole.size(), first + kFlashLogBlockBytes));
  std::vector<uint8_t> header;
  PutU32(header, 0);
  PutU32(header, static_cast<uint32_t>(log.size()));
  std::vector<uint8_t> answer;
  if (ctx.camera().generation() == 0) {
    answer = log;
    answer.insert(answer.end(), header.begin(), header.end());
  } else {
    answer = header;
    answer.insert(answer.end(), log.begin(), log.end());
  }
  return CommandReply::Answer(std::move(answer));
}

CommandReply SetVendorControls(CommandContext& ctx, const Command& cmd) {
  if (cmd.data.size() != kVendorControlBytes) return CommandReply::Refuse(kFwErrorWrongParameter);
  ctx.camera().SetBytes(key::kVendorControls, cmd.data);
  ctx.camera().Set(key::kFwVendorControlsCrc, std::to_string(cmd.params[1]));
  return CommandReply::Empty();
}

CommandReply GetVendorControls(CommandContext& ctx, const Command&) {
  std::vector<uint8_t> table = ctx.camera().GetBytes(key::kVendorControls);
  if (table.empty()) table.assign(kVendorControlBytes, 0);
  return CommandReply::Answer(std::move(table));
}

CommandReply UpdateCalib(CommandContext& ctx, const Command& cmd) {
  if (cmd.params[0] >= kCalibrationTableCount || cmd.data.size() != kAsicCoefficientBytes) {
    return CommandReply::Refuse(kFwErrorWrongParameter);
  }
  ctx.camera().Set(key::kFwCalibTable, std::to_string(cmd.params[0]));
  ctx.camera().SetBytes(key::kFwAsicCoefficients, cmd.data);
  return CommandReply::Empty();
}

CommandReply Calibration(CommandContext& ctx, const Command&) {
  return CommandReply::Answer(ctx.camera().GetBytes(key::kCalibration));
}

// Byte 0 unused, byte 1 colour enumerated, byte 2 depth enumerated.
CommandReply EnumerationStatus(CommandContext& ctx, const Command&) {
  const int64_t parts = IntState(ctx.camera(), key::kFwEnumeratedParts, 3);
  return CommandReply::Answer(
      {0, static_cast<uint8_t>(parts & 1), static_cast<uint8_t>((parts >> 1) & 1)});
}

// Commands the host sends without awaiting an answer; the device then leaves the bus and comes
// back (normal after a reset, in DFU mode after the switch).
CommandHandler Reenumerating(Mode mode) {
  return [mode](CommandContext& ctx, const Command&) {
    std::string id = ctx.camera().id();
    ctx.After([id, mode](Model& model) {
      std::string error;
      model.Reenumerate(id, mode, &error);
    });
    return CommandReply::None();
  };
}

}  // namespace

void RegisterFirmwareCommands(Registry& registry) {
  registry.AddCommand(kOpcodeGetMemsTemp, [](CommandContext& ctx, const Command&) {
    return CommandReply::Answer(Word(activity::MemsHundredths(ctx.camera(), platform::NowMs())));
  });
  registry.AddCommand(kOpcodeDebugFormat, Switch(key::kFwDebugFormat));
  registry.AddCommand(kOpcodeTimeStampEnable, [](CommandContext& ctx, const Command& cmd) {
    ctx.camera().Set(key::kFwTimestampPcam, std::to_string(cmd.params[0]));
    ctx.camera().Set(key::kFwTimestampTcam, std::to_string(cmd.params[1]));
    return CommandReply::Empty();
  });
  registry.AddCommand(kOpcodeGetFwLastError, WordFrom(key::kFwLastError, 0));
  registry.AddCommand(kOpcodeUsbEnumerationStatus, EnumerationStatus);
  for (uint32_t op : {kOpcodeI2cRead16x8, kOpcodeI2cRead16x16, kOpcodeI2cRead16x32}) {
    registry.AddCommand(op, I2cRead);
  }
  for (uint32_t op : {kOpcodeI2cWrite16x8, kOpcodeI2cWrite16x16, kOpcodeI2cWrite16x32}) {
    registry.AddCommand(op, I2cWrite);
  }
  registry.AddCommand(kOpcodeHwReset, Reenumerating(Mode::Normal));
  registry.AddCommand(kOpcodeGetFwLogs, FwLogs);
  registry.AddCommand(kOpcodeSetIrLem, Switch(key::kFwIrLem));
  registry.AddCommand(kOpcodeGetIrLem, ByteFrom(key::kFwIrLem, 0));
  registry.AddCommand(kOpcodeGetCalibrationTable, Calibration);
  registry.AddCommand(kOpcodeSyncMode, Switch(key::kFwSyncMode));
  registry.AddCommand(kOpcodeCheckI2cConnect, [](CommandContext&, const Command&) {
    return CommandReply::Answer({1, 0, 0, 0, 0, 0, 0, 0});
  });
  registry.AddCommand(kOpcodeCheckRgbConnect, ConnectivityCheck);
  registry.AddCommand(kOpcodeCheckDptConnect, ConnectivityCheck);
  registry.AddCommand(kOpcodeGetCompatibilityMode, ByteFrom(key::kFwCompatibilityMode, 0));
  registry.AddCommand(kOpcodeGetIrTemp, [](CommandContext& ctx, const Command&) {
    // A signed byte of whole degrees, answered as the firmware answers it: a 32-bit word with its
    // sign carried into the upper bytes. A reader of byte 0 and a reader of the word (each
    // library generation has one) both get -5 for -5; a lone byte made the word 251.
    const int8_t degrees =
        static_cast<int8_t>(activity::IrDegrees(ctx.camera(), platform::NowMs()));
    return CommandReply::Answer(Word(degrees));
  });
  registry.AddCommand(kOpcodeGetColorIntegrationTime, WordFrom(key::kFwIntegrationTime, 333));
  registry.AddCommand(kOpcodeCompatibilityMode, Switch(key::kFwCompatibilityMode));
  registry.AddCommand(kOpcodeGetDepthDelay, WordFrom(key::kFwDepthDelay, 150));
  registry.AddCommand(kOpcodeGoToDfu, Reenumerating(Mode::Dfu));
  registry.AddCommand(kOpcodeSetDefaultControls, SetVendorControls);
  registry.AddCommand(kOpcodeGetDefaultControls, GetVendorControls);
  registry.AddCommand(kOpcodeUpdateCalib, UpdateCalib);
  registry.AddCommand(kOpcodeGetLogFromFlash, FlashLog);
  registry.AddStateKeys({key::kFwMemsTemp,           key::kFwIrTemp,
                         key::kFwLastError,          key::kFwIrLem,
                         key::kFwCompatibilityMode,  key::kFwIntegrationTime,
                         key::kFwDepthDelay,         key::kFwRamLog,
                         key::kFwFlashLog,           key::kFwConnectAnswer,
                         key::kFwFlashLogAnswer,     key::kFwVendorControlsCrc,
                         key::kFwCalibTable,         key::kFwTimestampPcam,
                         key::kFwTimestampTcam,      key::kFwAsicCoefficients,
                         key::kFwRgbCheckStat,       key::kFwDptCheckStat,
                         key::kFwDebugFormat,        key::kFwSyncMode,
                         key::kFwEnumeratedParts,    kI2cDevicesKey,
                         activity::kLogPeriodKey,    activity::kLogClockStartKey,
                         activity::kLogTimeScaleKey, activity::kFlashLogEventsKey});
}

}  // namespace camsim

CAMSIM_FEATURE(firmware_commands) { camsim::RegisterFirmwareCommands(registry); }

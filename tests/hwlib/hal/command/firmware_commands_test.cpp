// The typed firmware commands: what each sends and how it decodes the answer, against the
// simulated camera; answers too short for what a command decodes fail with 1420.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camsim/firmware_commands.h"
#include "camsim/gvd.h"
#include "hwlib/base/camera_context.h"
#include "hwlib/hal/command/depth_format_source.h"
#include "tests/hwlib/hal/command/camera_fixture.h"
#include "tests/support/test_support.h"

using namespace Zanto;
using camsim::Fault;

namespace {

// Adds to CameraTest what the tests below share: a short way to put bytes into the simulator's
// state, and a constructor that picks the camera by product id. Tests set state or a fault on the
// simulated camera first, then call the typed command on hal, and check both the status and the
// output.
class FirmwareCommandTest : public cmdtest::CameraTest {
 protected:
  FirmwareCommandTest() = default;
  // SlotTest uses this one to run the same fixture against a camera of another generation.
  explicit FirmwareCommandTest(uint16_t productId) : cmdtest::CameraTest(productId) {}
  // The member hides the cmdtest function of the same name, so the qualified call is required; an
  // unqualified one would find this two-argument member and fail to compile.
  void SetBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    cmdtest::SetBytes(*sim, camera, name, bytes);
  }
};

// --- Decoding of one-value answers.

struct DecodeCase {
  const char* what;
  // May be null, in which case DecodesAnswer leaves the simulator's state as it is.
  const char* stateKey;
  const char* stateValue;
  // Outputs have different types (float, int, long, bool, a struct), so each runner turns its own
  // into text and one table can hold them.
  std::function<TZANTO_STATUS(WinUsbHal&, std::string&)> run;  // writes the decoded value
  std::string expected;
};

// gtest prints a parameter through this operator when a case fails; without it the message would
// show the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.what; }

class DecodeTest : public FirmwareCommandTest, public ::testing::WithParamInterface<DecodeCase> {};

// The state has to be in place before run, because the command reads it from the camera at that
// moment. The status is asserted first, so a failed command is reported as such and not as a wrong
// value.
TEST_P(DecodeTest, DecodesAnswer) {
  const DecodeCase& c = GetParam();
  if (c.stateKey) Set(c.stateKey, c.stateValue);
  std::string value;
  ASSERT_EQ(c.run(*hal, value), zantoSuccess);
  EXPECT_EQ(value, c.expected);
}

// The firmware counts in hundredths of a degree: 4250 becomes 42.5 and prints as "42.50". Fixed
// two-decimal text avoids comparing floats for exact equality.
TZANTO_STATUS MemsTemp(WinUsbHal& hal, std::string& out) {
  float t = 0;
  TZANTO_STATUS s = hal.GetMEMStemp(t);
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", t);
  out = text;
  return s;
}
// The answer is one signed byte: 0xF6 is 246 unsigned, and 246 - 256 gives the expected -10.
TZANTO_STATUS IrTemp(WinUsbHal& hal, std::string& out) {
  int t = 0;
  TZANTO_STATUS s = hal.GetIRtemp(t);
  out = std::to_string(t);
  return s;
}
TZANTO_STATUS Expected(WinUsbHal& hal, std::string& out) {
  // None of the expected values is -1, so an output that was not written shows up as a mismatch.
  TWinUsbExpectedCamType e = -1;
  TZANTO_STATUS s = hal.GetExpectedCameras(e);
  out = std::to_string(e);
  return s;
}
TZANTO_STATUS IntegrationTime(WinUsbHal& hal, std::string& out) {
  // Starts at a value that no case expects, so success without a written output fails the
  // comparison.
  unsigned int t = 1;
  TZANTO_STATUS s = hal.GetCurrentColorIntegrationTime(t);
  out = std::to_string(t);
  return s;
}
TZANTO_STATUS DepthDelay(WinUsbHal& hal, std::string& out) {
  // The delay is signed, as the -5 case shows; the start value 1 differs from both expected
  // results.
  long d = 1;
  TZANTO_STATUS s = hal.ReadDepthDelay(d);
  out = std::to_string(d);
  return s;
}
TZANTO_STATUS IrLem(WinUsbHal& hal, std::string& out) {
  bool on = false;
  TZANTO_STATUS s = hal.GetIRLEM(on);
  out = on ? "on" : "off";
  return s;
}
TZANTO_STATUS Compatibility(WinUsbHal& hal, std::string& out) {
  bool on = false;
  TZANTO_STATUS s = hal.GetCompatibilityMode(on);
  out = on ? "on" : "off";
  return s;
}
TZANTO_STATUS Temperatures(WinUsbHal& hal, std::string& out) {
  TemperatureData t;
  // The pattern makes unwritten fields visible. The expected text ends in "/0", so
  // ReadTemperatures has to clear the reserved field as well as fill the two temperatures.
  std::memset(&t, 0x55, sizeof(t));
  TZANTO_STATUS s = hal.ReadTemperatures(t);
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f/%.2f/%d", t.memsTemperature, t.irTemperature, t.reserved);
  out = text;
  return s;
}

// Each row is state, runner and expected text. 0x12345678 has four different bytes, so a wrong
// byte order cannot give 305419896. The enumerated parts act as bits: 1 for colour, 2 for depth, 3
// for both. The temperatures row sets just the MEMS value; its 35.00 is the simulator's default IR
// temperature. ReadableName is applied because gtest accepts only letters, digits and underscores
// in test names.
INSTANTIATE_TEST_SUITE_P(
    Values, DecodeTest,
    ::testing::Values(
        DecodeCase{"MEMS 4250 is 42.5", camsim::key::kFwMemsTemp, "4250", MemsTemp, "42.50"},
        DecodeCase{"MEMS negative", camsim::key::kFwMemsTemp, "-1234", MemsTemp, "-12.34"},
        DecodeCase{"IR 0xF6 is -10", camsim::key::kFwIrTemp, "0xF6", IrTemp, "-10"},
        DecodeCase{"IR 35", camsim::key::kFwIrTemp, "35", IrTemp, "35"},
        DecodeCase{"IR -5", camsim::key::kFwIrTemp, "-5", IrTemp, "-5"},
        DecodeCase{"both parts enumerated", "fw.enumerated_parts", "3", Expected, "3"},
        DecodeCase{"depth only", "fw.enumerated_parts", "2", Expected, "2"},
        DecodeCase{"colour only", "fw.enumerated_parts", "1", Expected, "1"},
        DecodeCase{"integration time", camsim::key::kFwIntegrationTime, "0x12345678",
                   IntegrationTime, "305419896"},
        DecodeCase{"depth delay", camsim::key::kFwDepthDelay, "150", DepthDelay, "150"},
        DecodeCase{"negative depth delay", camsim::key::kFwDepthDelay, "-5", DepthDelay, "-5"},
        DecodeCase{"IR LEM on", camsim::key::kFwIrLem, "2", IrLem, "on"},
        DecodeCase{"IR LEM off", camsim::key::kFwIrLem, "0", IrLem, "off"},
        DecodeCase{"compatibility on", camsim::key::kFwCompatibilityMode, "1", Compatibility, "on"},
        DecodeCase{"temperatures", camsim::key::kFwMemsTemp, "3050", Temperatures,
                   "30.50/35.00/0"}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

// --- Answers shorter than what a command decodes.

struct ShortCase {
  using Run = std::function<TZANTO_STATUS(WinUsbHal&, bool& outputUnchanged)>;
  // Key and value may be left out, since most commands get a full answer from the simulator's
  // default state; of the cases below, the flash log one supplies them.
  ShortCase(const char* w, int32_t op, int32_t bytes, TZANTO_STATUS s, Run r,
            const char* key = nullptr, std::string value = {})
      : what(w),
        opcode(op),
        answerBytes(bytes),
        status(s),
        run(std::move(r)),
        stateKey(key),
        stateValue(std::move(value)) {}
  const char* what;
  int32_t opcode;
  int32_t answerBytes;  // data bytes the firmware sends (echo aside)
  // Not the same for all commands: the two connectivity checks report zantoFailure, the others
  // here zantoFailedToGetFWData.
  TZANTO_STATUS status;
  // Besides the status it reports through the flag whether the output is as the command should
  // leave it after a failure. For most that means untouched, but each runner decides what to
  // check.
  Run run;
  const char* stateKey;  // state that gives the command a full answer to cut
  std::string stateValue;
};

std::ostream& operator<<(std::ostream& os, const ShortCase& c) { return os << c.what; }

class ShortAnswerTest : public FirmwareCommandTest,
                        public ::testing::WithParamInterface<ShortCase> {};

// Cuts the answer of one opcode and expects the command to fail with its output in the agreed
// state. The opcode in the row must be the one the command sends, otherwise the fault does not
// touch its answer.
TEST_P(ShortAnswerTest, FailsWithoutReadingPastTheAnswer) {
  const ShortCase& c = GetParam();
  if (c.stateKey) Set(c.stateKey, c.stateValue);
  // An answer starts with a 4-byte echo that the table does not count: 3 data bytes of the MEMS
  // temperature make a cut at 7 bytes.
  Fault(Fault::Kind::Short, c.opcode, 4 + c.answerBytes);
  // Starts false, so a runner has to confirm the output explicitly.
  bool unchanged = false;
  EXPECT_EQ(c.run(*hal, unchanged), c.status);
  EXPECT_TRUE(unchanged);
}

// Most runners preload the output with 7 or another recognisable value and compare it after the
// call. The exceptions are commands that clear their output first or have none.
INSTANTIATE_TEST_SUITE_P(
    Commands, ShortAnswerTest,
    ::testing::Values(ShortCase{"MEMS temperature of 3 bytes", 10, 3, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  float t = 7;
                                  auto s = h.GetMEMStemp(t);
                                  u = t == 7;
                                  return s;
                                }},
                      ShortCase{"IR temperature of 0 bytes", 82, 0, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  int t = 7;
                                  auto s = h.GetIRtemp(t);
                                  u = t == 7;
                                  return s;
                                }},
                      ShortCase{"temperatures with a short MEMS answer", 10, 1,
                                zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  TemperatureData t;
                                  auto s = h.ReadTemperatures(t);
                                  // This command reads two values and does not stop at the first
                                  // failure: the MEMS part ends as 0, the IR part still arrives as
                                  // 35, and the status reports the MEMS failure.
                                  u = t.memsTemperature == 0 && t.irTemperature == 35;
                                  return s;
                                }},
                      ShortCase{"expected parts of 2 bytes", 18, 2, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  TWinUsbExpectedCamType e = 7;
                                  auto s = h.GetExpectedCameras(e);
                                  u = e == 7;
                                  return s;
                                }},
                      ShortCase{"depth delay of 2 bytes", 101, 2, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  long d = 7;
                                  auto s = h.ReadDepthDelay(d);
                                  u = d == 7;
                                  return s;
                                }},
                      ShortCase{"integration time of 3 bytes (cleared first)", 83, 3,
                                zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  unsigned int t = 7;
                                  auto s = h.GetCurrentColorIntegrationTime(t);
                                  // Unlike the other commands, this one sets its output to 0
                                  // before reading, so 0 and not the preloaded 7 is correct after
                                  // a failure.
                                  u = t == 0;
                                  return s;
                                }},
                      ShortCase{"last error of 3 bytes", 14, 3, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  // GetFWLastError has no output parameter, which leaves the
                                  // status as the one thing to check.
                                  u = true;
                                  return h.GetFWLastError();
                                }},
                      ShortCase{"GVD record of 199 bytes", 59, 199, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  TGVDInfo g;
                                  std::memset(&g, 0x77, sizeof(g));
                                  auto s = h.GetGVD(g);
                                  // Checks both ends of the structure: byte 0, and byte 223, which
                                  // lies past the library revision in bytes 200 to 215. A short
                                  // record must not lead to either part being filled in.
                                  u = g.data[0] == 0x77 && g.data[223] == 0x77;
                                  return s;
                                }},
                      ShortCase{"GVD of 100 bytes asked 170", 59, 100, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  std::vector<char> buffer(170, 'z');
                                  auto s = h.GetGVD(170, buffer.data());
                                  // First and last byte of the 170 asked; the 100 bytes that did
                                  // arrive must not be copied either.
                                  u = buffer[0] == 'z' && buffer[169] == 'z';
                                  return s;
                                }},
                      ShortCase{"IR LEM empty", 57, 0, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  // Starts true, so a failed read that resets the flag to false is
                                  // noticed.
                                  bool on = true;
                                  auto s = h.GetIRLEM(on);
                                  u = on;
                                  return s;
                                }},
                      ShortCase{"compatibility mode empty", 77, 0, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  bool on = true;
                                  auto s = h.GetCompatibilityMode(on);
                                  u = on;
                                  return s;
                                }},
                      ShortCase{"flash log shorter than its header", 192, 5, zantoFailedToGetFWData,
                                [](WinUsbHal& h, bool& u) {
                                  FWlogsBinaryData log;
                                  // The header takes 8 bytes, so with 5 there is no complete count
                                  // to read and the caller's old one has to stay.
                                  log.count = 7;
                                  auto s = h.GetFwLogFromFlash(0, log);
                                  u = log.count == 7;
                                  return s;
                                },
                                camsim::key::kFwFlashLog, std::string(64, '3')},
                      ShortCase{"colour check of 11 bytes", 75, 11, zantoFailure,
                                [](WinUsbHal& h, bool& u) {
                                  ConnectivityRgbResult r{};
                                  r.statistics = 7;
                                  auto s = h.CheckRGBCconnect(0, r);
                                  u = r.statistics == 7;
                                  return s;
                                }},
                      ShortCase{"I2C check of 7 bytes", 74, 7, zantoFailure,
                                [](WinUsbHal& h, bool& u) {
                                  ConnectivityI2CResult r;
                                  // ConnectivityI2CResult is filled bytewise, so bytes[0] reads 7
                                  // until the command overwrites it.
                                  std::memset(&r, 7, sizeof(r));
                                  auto s = h.CheckConnectivityI2CResult(r);
                                  u = r.bytes[0] == 7;
                                  return s;
                                }}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

// --- Commands with their own answer layouts.

TEST_F(FirmwareCommandTest, ConnectivityChecksDecodeTheirTwelveBytes) {
  // Bytes 4 to 6 are "ok" flags, the inverse of the result's "failed" fields: 01 00 01 gives link
  // failed false, long packet failed true, good frame failed false. Byte 0 carries the overall
  // pass.
  SetBytes(camsim::key::kFwConnectAnswer, {0x01, 0, 0, 0, 0x01, 0x00, 0x01, 0x00, 0, 0, 0, 0});
  ConnectivityRgbResult rgb{};
  ASSERT_EQ(hal->CheckRGBCconnect(9, rgb), zantoSuccess);
  EXPECT_TRUE(rgb.testPassed);
  EXPECT_FALSE(rgb.physicalLinkFailed);
  EXPECT_TRUE(rgb.lastLongPacketFailed);
  EXPECT_FALSE(rgb.goodFrameFailed);
  EXPECT_EQ(rgb.statistics, 0u);
  // The first argument travels to the firmware as a parameter; 9 here and 4 below keep the colour
  // and depth commands apart.
  EXPECT_EQ(Get("fw.rgb_check_stat"), "9");

  // With all three flags 0, all three failures are reported. The 0xEE in byte 7 must not influence
  // them. Bytes 8 to 11 hold 0x1000 in little-endian order, and the expected statistics value is
  // 1, so bit 12 counts as its lowest bit.
  SetBytes(camsim::key::kFwConnectAnswer, {0, 0, 0, 0, 0, 0, 0, 0xEE, 0, 0x10, 0, 0});
  ConnectivityDepthResult depth{};
  ASSERT_EQ(hal->CheckDepthCconnect(4, depth), zantoSuccess);
  EXPECT_FALSE(depth.testPassed);
  EXPECT_TRUE(depth.physicalLinkFailed);
  EXPECT_TRUE(depth.lastLongPacketFailed);
  EXPECT_TRUE(depth.goodFrameFailed);
  EXPECT_EQ(depth.statistics, 1u);
  EXPECT_EQ(Get("fw.dpt_check_stat"), "4");

  // Its answer is separate from the one set above: that one has 0 in byte 0 and 0xEE in byte 7,
  // while 1 and 0 are expected here.
  ConnectivityI2CResult i2c;
  ASSERT_EQ(hal->CheckConnectivityI2CResult(i2c), zantoSuccess);
  EXPECT_EQ(i2c.bytes[0], 1);
  EXPECT_EQ(i2c.bytes[7], 0);
}

TEST_F(FirmwareCommandTest, SwitchesSendTheirParameters) {
  // The two arguments differ on purpose, so a swap would be seen: the first ends up in
  // timestamp_tcam, the second in timestamp_pcam.
  ASSERT_EQ(hal->EnableTimeStamp(true, false), zantoSuccess);
  EXPECT_EQ(Get("fw.timestamp_pcam"), "0");
  EXPECT_EQ(Get("fw.timestamp_tcam"), "1");
  ASSERT_EQ(hal->ActivateDebugFormat(true), zantoSuccess);
  EXPECT_EQ(Get("fw.debug_format"), "1");
  ASSERT_EQ(hal->EnableSyncMode(true), zantoSuccess);
  EXPECT_EQ(Get("fw.sync_mode"), "1");
  ASSERT_EQ(hal->SetCompatibilityMode(true), zantoSuccess);
  // Starts false, so the true checked below must have come from the camera.
  bool on = false;
  ASSERT_EQ(hal->GetCompatibilityMode(on), zantoSuccess);
  EXPECT_TRUE(on);
}

// Goes through the generic command call because GetIRLEM reduces the mode to a bool and could not
// tell 1 from 2.
TEST_F(FirmwareCommandTest, IrLemSetThenReadBack) {
  for (int32_t mode : {1, 0, 2}) {
    TZANTOCommandParameters set{};
    set.opcode = camsim::kOpcodeSetIrLem;
    set.param1 = mode;
    set.timeoutMs = 30000;
    ASSERT_EQ(hal->PerfomAndSendHWmonitorCommand(set), zantoSuccess);
    EXPECT_EQ(Get(camsim::key::kFwIrLem), std::to_string(mode));
    // The same structure carries the request in and the answer out, so each command gets a fresh
    // zeroed one.
    TZANTOCommandParameters get{};
    get.opcode = camsim::kOpcodeGetIrLem;
    get.timeoutMs = 30000;
    ASSERT_EQ(hal->PerfomAndSendHWmonitorCommand(get), zantoSuccess);
    ASSERT_GE(get.answerSize, 1);
    // The mode is the first byte of answerData; the echo has already been removed there.
    EXPECT_EQ(get.answerData[0], mode);
  }
}

// The firmware refuses opcode 10 with its error number 7, which the library maps to the HWNotReady
// status instead of a general failure. The preloaded 3 must survive.
TEST_F(FirmwareCommandTest, RefusalIsReturnedAndOutputKept) {
  Fault(Fault::Kind::Refused, 10, 7);
  float t = 3;
  EXPECT_EQ(hal->GetMEMStemp(t), zanto_Firmware_ERROR_HWNotReady);
  EXPECT_EQ(t, 3);
}

TEST_F(FirmwareCommandTest, GvdRecordCarriesLibraryRevision) {
  TGVDInfo gvd;
  ASSERT_EQ(hal->GetGVD(gvd), zantoSuccess);
  std::vector<char> raw(camsim::kGvdRecordSizeGen15);
  ASSERT_EQ(hal->GetGVD(static_cast<unsigned>(raw.size()), raw.data()), zantoSuccess);
  // The structured and the raw overload have to agree over the whole length of the generation 1.5
  // record.
  EXPECT_EQ(std::memcmp(gvd.data, raw.data(), raw.size()), 0);
  int32_t revision[4];
  // Four 32-bit numbers sit at byte 200 of a char array; memcpy reads them without alignment or
  // aliasing problems. Together they say 2.15.25.0.
  std::memcpy(revision, gvd.data + 200, sizeof(revision));
  EXPECT_EQ(revision[0], 2);
  EXPECT_EQ(revision[1], 15);
  EXPECT_EQ(revision[2], 25);
  EXPECT_EQ(revision[3], 0);
}

// Two kinds of refusal with different statuses. A size above the limit or a null buffer is a bad
// argument and gives zantoFailure, while a permitted size that the camera's answer cannot fill
// gives zantoFailedToGetFWData.
TEST_F(FirmwareCommandTest, GvdSizeIsBounded) {
  std::vector<char> buffer(2048, 'z');
  EXPECT_EQ(hal->GetGVD(1021, buffer.data()), zantoFailure);
  EXPECT_EQ(hal->GetGVD(4096, buffer.data()), zantoFailure);
  EXPECT_EQ(hal->GetGVD(10, nullptr), zantoFailure);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(hal->GetGVD(static_cast<unsigned>(camsim::kGvdAnswerSize), buffer.data()),
            zantoSuccess);
  // One byte more than the camera sends: the size itself is allowed, so the failure comes from the
  // short answer.
  EXPECT_EQ(hal->GetGVD(static_cast<unsigned>(camsim::kGvdAnswerSize) + 1, buffer.data()),
            zantoFailedToGetFWData);
}

TEST_F(FirmwareCommandTest, I2cWriteThenReadBack) {
  uint8_t out[6] = {1, 2, 3, 4, 5, 6};
  // Three 16-bit values make 6 bytes. The command refers to the caller's buffer, so out, and in
  // for the read, must outlive the call.
  I2cCommand write(HWmonitor_I2cWrite16x16, 0x50, 0x1234, 3, 6, out);
  ASSERT_EQ(hal->I2cWrite(write), zantoSuccess);
  uint8_t in[6] = {};
  I2cCommand read(HWmonitor_I2cRead16x16, 0x50, 0x1234, 3, 6, in);
  ASSERT_EQ(hal->I2cRead(&read), zantoSuccess);
  EXPECT_EQ(std::memcmp(in, out, sizeof(out)), 0);

  // The answer must hold exactly the byte count asked.
  uint8_t mismatch[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // Three 16-bit registers answer with 6 bytes, but 5 are asked. The read fails without copying,
  // although the 8-byte buffer would have had room.
  I2cCommand wrongSize(HWmonitor_I2cRead16x16, 0x50, 0x1234, 3, 5, mismatch);
  EXPECT_EQ(hal->I2cRead(&wrongSize), zantoFailure);
  EXPECT_EQ(mismatch[0], 9);
}

TEST_F(FirmwareCommandTest, I2cByteCountsAreBounded) {
  std::vector<uint8_t> buffer(2048, 0);
  // One byte above the largest write that is accepted; the last check of this test sends exactly
  // 979.
  I2cCommand bigWrite(HWmonitor_I2cWrite16x8, 0x50, 0, 980, 980, buffer.data());
  EXPECT_EQ(hal->I2cWrite(bigWrite), zantoFailure);
  I2cCommand negativeWrite(HWmonitor_I2cWrite16x8, 0x50, 0, 1, -1, buffer.data());
  EXPECT_EQ(hal->I2cWrite(negativeWrite), zantoFailure);
  I2cCommand noBuffer(HWmonitor_I2cWrite16x8, 0x50, 0, 4, 4, nullptr);
  EXPECT_EQ(hal->I2cWrite(noBuffer), zantoFailure);
  // Reads have a limit of their own: 1021 bytes are refused, while writes already stop at 980.
  I2cCommand bigRead(HWmonitor_I2cRead16x8, 0x50, 0, 1021, 1021, buffer.data());
  EXPECT_EQ(hal->I2cRead(&bigRead), zantoFailure);
  EXPECT_EQ(hal->I2cRead(nullptr), zantoFailure);
  // The upper edge that must still work, so a tightened limit is noticed as much as a loosened
  // one.
  I2cCommand largest(HWmonitor_I2cWrite16x8, 0x50, 0, 979, 979, buffer.data());
  EXPECT_EQ(hal->I2cWrite(largest), zantoSuccess);
}

TEST_F(FirmwareCommandTest, VendorControlSetWriteAndPartialRead) {
  TCtrlContainerTable table;
  // Clearing the whole table, padding included, gives the later memcmp defined bytes to compare.
  std::memset(&table, 0, sizeof(table));
  table.OemId = 0x1234;
  table.UvcGainControl = 77;
  ASSERT_EQ(hal->WriteVendorControlSet(table, 0x0BADF00D), zantoSuccess);
  EXPECT_EQ(Get("fw.vendor_controls_crc"), std::to_string(0x0BADF00D));
  TCtrlContainerTable back;
  // A pattern different from the written table proves that the bytes compared below came from the
  // camera.
  std::memset(&back, 0xCC, sizeof(back));
  ASSERT_EQ(hal->ReadVendorControlSet(back), zantoSuccess);
  EXPECT_EQ(std::memcmp(&back, &table, sizeof(table)), 0);

  // A 500-byte answer fills the first 500 bytes and leaves the rest.
  SetBytes(camsim::key::kVendorControls, std::vector<uint8_t>(500, 0x11));
  std::memset(&back, 0xCC, sizeof(back));
  ASSERT_EQ(hal->ReadVendorControlSet(back), zantoSuccess);
  // A byte view of back that stays valid through the refills below, so the refused read at the end
  // is checked through it too.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&back);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[499], 0x11);
  EXPECT_EQ(bytes[500], 0xCC);
  EXPECT_EQ(bytes[691], 0xCC);

  // A failed read leaves the table alone.
  Fault(Fault::Kind::Refused, 167);
  // Needed again because the partial read left 0x11 in the first 500 bytes; without it byte 0
  // could not show whether the refused read wrote something.
  std::memset(&back, 0xCC, sizeof(back));
  EXPECT_EQ(hal->ReadVendorControlSet(back), zanto_Firmware_ERROR_WrongCommand);
  EXPECT_EQ(bytes[0], 0xCC);
}

TEST_F(FirmwareCommandTest, CalibrationRawData) {
  std::vector<uint8_t> calibration(600);
  // A running pattern that wraps after 255 (byte 256 is 0 again), so shifted or repeated blocks of
  // most sizes fail the comparison.
  for (size_t i = 0; i < calibration.size(); ++i) calibration[i] = static_cast<uint8_t>(i);
  SetBytes(camsim::key::kCalibration, calibration);
  std::vector<unsigned char> buffer(800, 0xEE);
  // Purely an output: it goes in as 0 and comes back as 600. The call is not told how large the
  // buffer is, so the caller must provide enough room.
  int size = 0;
  ASSERT_EQ(hal->GetCalibrationAsRawData(buffer.data(), size), zantoSuccess);
  EXPECT_EQ(size, 600);
  EXPECT_EQ(std::memcmp(buffer.data(), calibration.data(), 600), 0);
}

TEST_F(FirmwareCommandTest, FirmwareLogIsReadOnce) {
  SetBytes(camsim::key::kFwRamLog, std::vector<uint8_t>(40, 0x42));
  FWlogsBinaryData log;
  ASSERT_EQ(hal->GetFWLog(log), zantoSuccess);
  EXPECT_EQ(log.count, 40);
  EXPECT_EQ(log.data[39], 0x42);
  // Reading empties the firmware's log. A second read succeeds with count 0, and because log is
  // reused, the old 40 has to be overwritten.
  ASSERT_EQ(hal->GetFWLog(log), zantoSuccess);
  EXPECT_EQ(log.count, 0);
}

TEST_F(FirmwareCommandTest, ResetAndDfuSwitchNeedNoAnswer) {
  ASSERT_EQ(hal->GoToDFU(), zantoSuccess);
  // The call returns nothing but a status, so the effect is checked in the simulator's mode.
  EXPECT_EQ(Get(camsim::key::kMode), "dfu");
}

TEST(ConvertResToFWformatTest, Table) {
  // The conversion uses its arguments alone, so neither a camera slot nor a connected device is
  // needed.
  WinUsbHal hal(0, nullptr);
  struct Row {
    ZantoTools::DepthMode mode;
    TSurfaceResolution resolution;
    TZANTO_STATUS status;
    ETCalibTable index;
  };
  // Z tables are 0, 2 and 3 for 480, 240 and 360 lines, and the R tables are the same numbers plus
  // 4. Rows with -9 are combinations without a table, including a mode value that is neither Z nor
  // R.
  const Row rows[] = {
      {ZantoTools::DepthMode_Z, Res_640x240, zantoSuccess, 2},
      {ZantoTools::DepthMode_Z, Res_640x480, zantoSuccess, 0},
      {ZantoTools::DepthMode_Z, Res_640x360, zantoSuccess, 3},
      {ZantoTools::DepthMode_R, Res_640x240, zantoSuccess, 6},
      {ZantoTools::DepthMode_R, Res_640x480, zantoSuccess, 4},
      {ZantoTools::DepthMode_R, Res_640x360, zantoSuccess, 7},
      {ZantoTools::DepthMode_Z, Res_1920x1080, zantoFailure, -9},
      {ZantoTools::DepthMode_R, Res_None, zantoFailure, -9},
      {static_cast<ZantoTools::DepthMode>(3), Res_640x480, zantoFailure, -9},
  };
  for (const Row& r : rows) {
    // No table has the index -9, so finding it after a failure proves that the output was left
    // alone.
    ETCalibTable index = -9;
    EXPECT_EQ(hal.ConvertResToFWformat(r.mode, r.resolution, index), r.status);
    EXPECT_EQ(index, r.index);
  }
}

// Values without a name print as the type in brackets followed by the number, negative ones
// included, so a log line still identifies the command.
TEST(HWmonitorCommandsTest, Names) {
  EXPECT_EQ(ToString(HWmonitor_GVD), "HWmonitor_GVD");
  EXPECT_EQ(ToString(HWmonitor_GetLogFromFlash), "HWmonitor_GetLogFromFlash");
  EXPECT_EQ(ToString(HWmonitor_TimeStempEnable), "HWmonitor_TimeStempEnable");
  EXPECT_EQ(ToString(static_cast<HWmonitorCommands>(13)), "(HWmonitorCommands)13");
  EXPECT_EQ(ToString(static_cast<HWmonitorCommands>(-2)), "(HWmonitorCommands)-2");
}

// --- Commands that ask the camera slot: generation, firmware error mapping, depth profile.

// The camera slot as the command channel asks it: the generation of its record, its firmware
// error mapping (negative numbers unknown, others the state of that number) and the stream
// layer's current depth format (none while 0).
class SlotDouble : public CameraContext, public DepthFormatSource {
 public:
  explicit SlotDouble(int generation) : generation_(generation) {}
  int CameraIndex() const override { return 0; }
  bool GetDeviceDetails(TZANTODeviceDetails& out) override {
    out = TZANTODeviceDetails{};
    out.Generation = static_cast<TZANTOGeneration>(generation_);
    return true;
  }
  int CameraGeneration() override { return generation_; }
  std::recursive_mutex& GetCameraMutex() override { return mutex_; }
  void MarkInUse(int) override {}
  // Returns with the mutex held; whoever calls it releases it through GetCameraMutex. The mutex is
  // recursive, so the same thread may lock it again meanwhile.
  void WaitUntilNotInUse(int) override { mutex_.lock(); }
  // The fraction is dropped and the number becomes the error type directly, so 4 gives type 4. For
  // negative numbers type is not written.
  TZANTO_STATUS GetFWErrorType(float number, FWErrorType& type) override {
    if (number < 0) return zantoFailure;
    type = static_cast<FWErrorType>(static_cast<int>(number));
    return zantoSuccess;
  }
  TZANTO_STATUS GetFWData(FWRevisionInfo&, HWRevisionInfo&) override { return zantoFailure; }
  void NotifyAllCallbacks(TZANTOEventDetails*) override {}
  // On failure format keeps the caller's value.
  TZANTO_STATUS GetCurrentDepthFormat(int32_t& format) override {
    if (depthFormat == 0) return zantoFailure;
    format = depthFormat;
    return zantoSuccess;
  }
  // Public so that a test can switch the stream's format between two calls.
  int32_t depthFormat = 0;

 private:
  const int generation_;
  std::recursive_mutex mutex_;
};

// The product id is a template parameter because TEST_F creates its fixture without arguments.
template <uint16_t ProductId>
class SlotTest : public FirmwareCommandTest {
 protected:
  SlotTest() : FirmwareCommandTest(ProductId) {}
  // The base sets up the simulated camera first; MakeHal then replaces its command channel with
  // one that knows the slot.
  void SetUp() override {
    FirmwareCommandTest::SetUp();
    MakeHal(&slot);
  }
  // The channel holds a pointer to slot, a member of this class that is destroyed before the
  // base's members. Releasing hal here ensures it is gone before slot is.
  void TearDown() override {
    hal.reset();
    FirmwareCommandTest::TearDown();
  }
  // The double serves as camera context and as depth format source, hence the same pointer twice;
  // null leaves the channel without either. The function returns void because ASSERT_EQ requires
  // it, and a failed assertion ends just this function, not the test calling it.
  void MakeHal(SlotDouble* camera) {
    hal = std::make_unique<WinUsbHal>(0, camera, camera);
    ASSERT_EQ(hal->UpdateDeviceId(deviceKey.c_str()), zantoSuccess);
  }
  // The generation must match the simulated product, because it decides where the flash log header
  // is expected.
  SlotDouble slot{ProductId == 0x0A66 ? Generation_1_0 : Generation_1_5};
};

using Gen10SlotTest = SlotTest<0x0A66>;
using Gen15SlotTest = SlotTest<0x0AA3>;

// Builds a raw flash log answer: an 8-byte header with the count at offset 4, and log bytes 1, 2,
// 3 and so on. The count is independent of logBytes so that tests can make the two disagree.
std::vector<uint8_t> FlashLogAnswer(bool headerLast, size_t logBytes, int32_t count) {
  std::vector<uint8_t> header(8, 0);
  std::memcpy(header.data() + 4, &count, 4);
  std::vector<uint8_t> log(logBytes);
  for (size_t i = 0; i < logBytes; ++i) log[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> answer = headerLast ? log : header;
  const auto& tail = headerLast ? header : log;
  answer.insert(answer.end(), tail.begin(), tail.end());
  return answer;
}

// Generation 1.0 sends the header last. Read as if it were in front, the count would come from log
// bytes 5 to 8 and be 0x08070605 instead of 100.
TEST_F(Gen10SlotTest, FlashLogHeaderBehindTheLog) {
  SetBytes(camsim::key::kFwFlashLogAnswer, FlashLogAnswer(true, 100, 100));
  FWlogsBinaryData log;
  ASSERT_EQ(hal->GetFwLogFromFlash(0, log), zantoSuccess);
  EXPECT_EQ(log.count, 100);
  EXPECT_EQ(log.data[0], 1);
  EXPECT_EQ(log.data[99], 100);
}

TEST_F(Gen15SlotTest, FlashLogHeaderInFront) {
  // This key takes the log bytes alone and the simulator adds the header, unlike
  // kFwFlashLogAnswer, which replaces the complete answer.
  SetBytes(camsim::key::kFwFlashLog, std::vector<uint8_t>(64, 0x5C));
  FWlogsBinaryData log;
  ASSERT_EQ(hal->GetFwLogFromFlash(0, log), zantoSuccess);
  EXPECT_EQ(log.count, 64);
  EXPECT_EQ(log.data[63], 0x5C);
}

TEST_F(Gen15SlotTest, FlashLogEmptyOrMiscounted) {
  FWlogsBinaryData log;
  log.count = 9;
  // An empty log has its own status and sets count to 0, in contrast to the malformed headers
  // below, which leave the caller's count as it was.
  EXPECT_EQ(hal->GetFwLogFromFlash(0, log), zanto_Firmware_ERROR_NoDataToReturn);
  EXPECT_EQ(log.count, 0);
  // A header that counts more bytes than the answer holds is refused.
  for (int32_t count : {51, -1, 2000}) {
    // The log holds 50 bytes: 51 is one too many, -1 would pass a check against the upper bound
    // alone, and 2000 is far beyond the answer.
    SetBytes(camsim::key::kFwFlashLogAnswer, FlashLogAnswer(false, 50, count));
    log.count = 9;
    EXPECT_EQ(hal->GetFwLogFromFlash(0, log), zantoFailedToGetFWData) << count;
    EXPECT_EQ(log.count, 9);
  }
}

TEST_F(Gen15SlotTest, LastErrorBecomesErrorTypeStatus) {
  // The error number goes through the slot's GetFWErrorType and then becomes a status: 4 is known
  // to both steps. 19 passes the slot but has no status, and -3 is already rejected by the slot.
  Set(camsim::key::kFwLastError, "4");
  EXPECT_EQ(hal->GetFWLastError(), zanto_Firmware_ERROR_etI2C_CFG_ERR);
  Set(camsim::key::kFwLastError, "19");
  EXPECT_EQ(hal->GetFWLastError(), zantoFailure);
  Set(camsim::key::kFwLastError, "-3");
  EXPECT_EQ(hal->GetFWLastError(), zantoFailure);
  MakeHal(nullptr);  // a channel made without its camera slot
  // Back to a number that maps well, so the different status can be caused only by the missing
  // slot.
  Set(camsim::key::kFwLastError, "4");
  EXPECT_EQ(hal->GetFWLastError(), zantoDeviceNotConnected);
}

TEST_F(Gen15SlotTest, AsicCoefficientsGoToTheTableOfTheDepthProfile) {
  AsicCoefficiants coefficients;
  // Distinct values, so the byte comparison at the end also catches coefficients sent in the wrong
  // order.
  for (int i = 0; i < 64; ++i) coefficients.values[i] = static_cast<float>(i);
  struct Row {
    int32_t format;
    TSurfaceResolution resolution;
    TZANTO_STATUS status;
    const char* table;
  };
  // The current depth format selects the mode: 1 and 5050 lead to Z tables, 2 and 5060 to R
  // tables. With 5060 and 640x480 that is R at 480 lines, table 4. Format 4 has no mode, 0 means
  // no current format, and 1280x720 has no table.
  const Row rows[] = {
      {1, Res_640x480, zantoSuccess, "0"},     {5050, Res_640x360, zantoSuccess, "3"},
      {2, Res_640x240, zantoSuccess, "6"},     {5060, Res_640x480, zantoSuccess, "4"},
      {4, Res_640x480, zantoFailure, nullptr}, {1, Res_1280x720, zantoFailure, nullptr},
      {0, Res_640x480, zantoFailure, nullptr}};
  for (const Row& r : rows) {
    // Clears the trace of the previous row, so "none" after a failing row proves that no table was
    // sent for it.
    Set("fw.calib_table", "none");
    slot.depthFormat = r.format;
    EXPECT_EQ(hal->UpdateAsicCoeficiants(&coefficients, r.resolution), r.status) << r.format;
    EXPECT_EQ(Get("fw.calib_table"), r.table ? r.table : "none") << r.format;
  }
  // The coefficients are expected on the wire exactly as they lie in memory, without conversion,
  // so the structure's own bytes serve as the reference.
  std::vector<uint8_t> sent(reinterpret_cast<uint8_t*>(&coefficients),
                            reinterpret_cast<uint8_t*>(&coefficients) + sizeof(coefficients));
  EXPECT_EQ(Get("fw.asic_coefficients"), camsim::ToHex(sent));
  EXPECT_EQ(hal->UpdateAsicCoeficiants(nullptr, Res_640x480), zantoFailure);
}

}  // namespace

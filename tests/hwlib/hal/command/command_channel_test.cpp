// The command channel: packet bytes, answer and echo handling, time-outs, unplug, and the
// cross-process mutex that serialises commands to one camera.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "camsim/gvd.h"
#include "hwlib/base/named_mutex_helper.h"
#include "tests/hwlib/hal/command/camera_fixture.h"
#include "tests/support/test_support.h"

using namespace Zanto;
using camsim::Fault;

namespace {

// --- Packets, built without a camera.

struct PacketCase {
  const char* what;
  int32_t opcode;
  int32_t params[4];
  std::vector<uint8_t> data;
  std::vector<uint8_t> header;  // the first 24 bytes of the packet
};

std::ostream& operator<<(std::ostream& os, const PacketCase& c) { return os << c.what; }

class PacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PacketTest, ExactBytes) {
  const PacketCase& c = GetParam();
  TZANTOCommandParameters command;
  std::memset(&command, 0, sizeof(command));
  command.opcode = c.opcode;
  command.param1 = c.params[0];
  command.param2 = c.params[1];
  command.param3 = c.params[2];
  command.param4 = c.params[3];
  if (!c.data.empty()) std::memcpy(command.data, c.data.data(), c.data.size());
  command.dataSize = static_cast<int32_t>(c.data.size());
  command.timeoutMs = 1234;
  command.sendOnly = true;

  TZANTOCommandDetails details;
  ASSERT_EQ(BuildCommandDetails(command, details), zantoSuccess);
  EXPECT_EQ(details.packetSize, 24 + static_cast<int>(c.data.size()));
  EXPECT_EQ(details.timeoutMs, 1234);
  EXPECT_TRUE(details.sendOnly);
  std::vector<uint8_t> packet(details.packet, details.packet + details.packetSize);
  std::vector<uint8_t> expected = c.header;
  expected.insert(expected.end(), c.data.begin(), c.data.end());
  EXPECT_EQ(packet, expected);
}

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PacketTest,
    ::testing::Values(
        PacketCase{
            "GVD without data", 0x3B, {0, 0, 0, 0}, {}, {0x14, 0x00, 0xAB, 0xCD, 0x3B, 0, 0, 0,
                                                         0,    0,    0,    0,    0,    0, 0, 0,
                                                         0,    0,    0,    0,    0,    0, 0, 0}},
        PacketCase{
            "four parameters", 26, {0x50, 0x1234, 3, -1}, {}, {0x14, 0x00, 0xAB, 0xCD, 0x1A, 0,
                                                               0,    0,    0x50, 0,    0,    0,
                                                               0x34, 0x12, 0,    0,    3,    0,
                                                               0,    0,    0xFF, 0xFF, 0xFF, 0xFF}},
        PacketCase{"three data bytes",
                   166,
                   {0, 7, 0, 0},
                   {0xDE, 0xAD, 0xBE},
                   {0x17, 0x00, 0xAB, 0xCD, 0xA6, 0, 0, 0, 0, 0, 0, 0,
                    7,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0}},
        PacketCase{
            "largest data", 188, {5, 0, 0, 0}, Counting(979), {0xE7, 0x03, 0xAB, 0xCD, 0xBC, 0,
                                                               0,    0,    5,    0,    0,    0,
                                                               0,    0,    0,    0,    0,    0,
                                                               0,    0,    0,    0,    0,    0}}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

// A data size that does not fit the packet is refused before anything is built or sent.
TEST(CommandPacketTest, DataSizeOutsidePacketIsRefused) {
  for (int32_t size : {-1, -1000, 980, 1024, 1 << 20}) {
    TZANTOCommandParameters command;
    std::memset(&command, 0, sizeof(command));
    command.opcode = 59;
    command.dataSize = size;
    TZANTOCommandDetails details;
    std::memset(&details, 0x5A, sizeof(details));
    EXPECT_EQ(BuildCommandDetails(command, details), zantoFailure) << size;
    EXPECT_EQ(details.packetSize, 0x5A5A5A5A) << size;

    WinUsbHal unbound(0, nullptr);
    EXPECT_EQ(unbound.PerfomAndSendHWmonitorCommand(command), zantoFailure) << size;
  }
}

struct EchoCase {
  int32_t echo;
  int32_t opcode;
  TZANTO_STATUS status;
};

class EchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoTest, StatusOfEcho) {
  EXPECT_EQ(EchoStatus(GetParam().echo, GetParam().opcode), GetParam().status)
      << GetParam().echo << " for " << GetParam().opcode;
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, EchoTest,
    ::testing::Values(EchoCase{59, 59, zantoSuccess},
                      EchoCase{0x3B, 0x13B, zantoSuccess},  // matched on the low byte
                      EchoCase{0x13B, 0x13B, zantoFailure},
                      EchoCase{-1, 59, zanto_Firmware_ERROR_WrongCommand},
                      EchoCase{-21, 192, zanto_Firmware_ERROR_NoDataToReturn},
                      EchoCase{-51, 59, zanto_Firmware_ERROR_IllegalHwState},
                      EchoCase{-999, 59, static_cast<TZANTO_STATUS>(4999)},
                      EchoCase{-1000, 59, zantoFailure},  // would read as a warning
                      EchoCase{4000, 5, zantoFailure},    // would read as success
                      EchoCase{7, 5, zantoFailure},       // another command's echo
                      EchoCase{0, 59, zantoFailure}),
    [](const auto& info) {
      return "Echo" + tstest::ReadableName(std::to_string(info.param.echo)) + "_Opcode" +
             tstest::ReadableName(std::to_string(info.param.opcode));
    });

TEST(CommandChannelClosedTest, ClosingAClosedChannelSucceeds) {
  WinUsbHal hal(0, nullptr);
  EXPECT_EQ(hal.CloseWinUsb(), zantoSuccess);
  EXPECT_EQ(hal.CloseWinUsb(), zantoSuccess);
  EXPECT_EQ(hal.CloseHandleIfNotNullAndAssignNull(), 1);
}

TEST(CommandChannelClosedTest, DeviceIdMustFitItsField) {
  WinUsbHal hal(0, nullptr);
  EXPECT_EQ(hal.UpdateDeviceId(nullptr), zantoFailure);
  EXPECT_EQ(hal.UpdateDeviceId(std::string(256, 'k').c_str()), zantoFailure);
  EXPECT_EQ(hal.UpdateDeviceId(std::string(255, 'k').c_str()), zantoSuccess);
  EXPECT_EQ(std::string(hal.DeviceId()), std::string(255, 'k'));
}

// --- Against the simulated camera.

class CommandChannelTest : public cmdtest::CameraTest {
 protected:
  TZANTOCommandParameters Command(int32_t opcode) {
    TZANTOCommandParameters command;
    std::memset(&command, 0, sizeof(command));
    command.opcode = opcode;
    command.timeoutMs = 5000;
    return command;
  }
  TZANTOCommandDetails Details(int32_t opcode, bool sendOnly = false) {
    TZANTOCommandParameters command = Command(opcode);
    command.sendOnly = sendOnly;
    TZANTOCommandDetails details;
    EXPECT_EQ(BuildCommandDetails(command, details), zantoSuccess);
    return details;
  }
};

TEST_F(CommandChannelTest, AnswerIsEchoAndData) {
  TZANTOCommandParameters command = Command(59);
  ASSERT_EQ(hal->PerfomAndSendHWmonitorCommand(command), zantoSuccess);
  EXPECT_EQ(command.answerOpcode, 59);
  EXPECT_EQ(command.answerSize, static_cast<int32_t>(camsim::kGvdAnswerSize));

  TZANTOCommandDetails details = Details(59);
  ASSERT_EQ(hal->SendHWmonitorCommand(details), zantoSuccess);
  EXPECT_EQ(details.answerSize, static_cast<int32_t>(camsim::kGvdAnswerSize));
  EXPECT_EQ(details.answerOpcode[0], 59);
  EXPECT_EQ(std::memcmp(details.answerData, command.answerData, details.answerSize), 0);
}

struct AnswerCase {
  const char* what;
  Fault::Kind kind;
  int32_t arg;
  TZANTO_STATUS status;
  int32_t answerOpcode;  // of the parameters record
  int32_t answerSize;    // of the parameters record
};

std::ostream& operator<<(std::ostream& os, const AnswerCase& c) { return os << c.what; }

class AnswerCaseTest : public CommandChannelTest,
                       public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerCaseTest, StatusAndAnswerFields) {
  const AnswerCase& c = GetParam();
  Fault(c.kind, 59, c.arg);
  TZANTOCommandParameters command = Command(59);
  command.answerOpcode = 0x7777;
  command.answerSize = 0x7777;
  EXPECT_EQ(hal->PerfomAndSendHWmonitorCommand(command), c.status);
  EXPECT_EQ(command.answerOpcode, c.answerOpcode);
  EXPECT_EQ(command.answerSize, c.answerSize);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerCaseTest,
    ::testing::Values(AnswerCase{"refused as wrong command", Fault::Kind::Refused, 1,
                                 zanto_Firmware_ERROR_WrongCommand, -1, 0x7777},
                      AnswerCase{"refused with error 21", Fault::Kind::Refused, 21,
                                 zanto_Firmware_ERROR_NoDataToReturn, -21, 0x7777},
                      AnswerCase{"echo only", Fault::Kind::Short, 4, zantoSuccess, 59, 0},
                      AnswerCase{"echo and two bytes", Fault::Kind::Short, 6, zantoSuccess, 59, 2},
                      AnswerCase{"three bytes", Fault::Kind::Short, 3, zantoFailure, 0x7777,
                                 0x7777},
                      AnswerCase{"nothing", Fault::Kind::Short, 0, zantoFailure, 0x7777, 0x7777}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

// Each command opens the interface anew and closes it again (the first open initialises WinUSB
// twice, pipe policies then plain): the interface opens for one handle at a time, so a command
// finds it free only when the one before released everything, also from another channel object.
TEST_F(CommandChannelTest, EveryCommandReopensTheInterface) {
  for (int i = 0; i < 3; ++i) {
    int ir = 0;
    ASSERT_EQ(hal->GetIRtemp(ir), zantoSuccess) << "command " << i;
  }
  WinUsbHal second(0, nullptr);
  ASSERT_EQ(second.UpdateDeviceId(deviceKey.c_str()), zantoSuccess);
  int ir = 0;
  EXPECT_EQ(second.GetIRtemp(ir), zantoSuccess);
}

// A raw packet larger than its field, or of negative size, is refused before the mutex or the
// device is touched.
TEST_F(CommandChannelTest, RawPacketSizeMustFitItsField) {
  for (int32_t size : {-1, 1004, 4096}) {
    TZANTOCommandDetails details = Details(59);
    details.packetSize = size;
    details.answerSize = 0x1234;
    EXPECT_EQ(hal->SendHWmonitorCommand(details), zantoFailure) << size;
    EXPECT_EQ(details.answerSize, 0x1234) << size;
  }
  TZANTOCommandDetails details = Details(59);
  EXPECT_EQ(hal->SendHWmonitorCommand(details), zantoSuccess);
}

// Fewer than four answer bytes fail and leave the byte count read in the record.
TEST_F(CommandChannelTest, ShortAnswerKeepsCountRead) {
  Fault(Fault::Kind::Short, 59, 3);
  TZANTOCommandDetails details = Details(59);
  EXPECT_EQ(hal->SendHWmonitorCommand(details), zantoFailure);
  EXPECT_EQ(details.answerSize, 3);
}

// A send-only command returns once the packet is written: no read, answer fields as they were.
TEST_F(CommandChannelTest, SendOnlyDoesNoRead) {
  TZANTOCommandDetails details = Details(40, true);
  std::memset(details.answerOpcode, 0xAB, sizeof(details.answerOpcode));
  std::memset(details.answerData, 0xAB, sizeof(details.answerData));
  details.answerSize = 17;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(hal->SendHWmonitorCommand(details), zantoSuccess);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(details.answerSize, 17);
  for (uint8_t b : details.answerOpcode) EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(details.answerData[0], 0xAB);
  EXPECT_EQ(details.answerData[1023], 0xAB);
}

// An answer that never comes fails the command; the interface is closed and the mutex released,
// so the next command goes through at once. On the first open the pipe's time-out policy ends the
// read; on later opens the read's own 20 s wait does, and the pending read is aborted and waited
// for before its record goes.
class TimeOutTest : public CommandChannelTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(FirstOrLaterOpen, TimeOutTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "AfterACommand" : "FirstCommand");
});

TEST_P(TimeOutTest, TimeOutLeavesChannelClosed) {
  if (GetParam()) {
    int ir = 0;
    ASSERT_EQ(hal->GetIRtemp(ir), zantoSuccess);
  }
  tstest::TestClockScope clock;
  Fault(Fault::Kind::NoAnswer, 10);
  auto pending = std::async(std::launch::async, [&] {
    float t = 0;
    return hal->GetMEMStemp(t);
  });
  // Move the clock on while the command waits; it ends at the pipe's or the read's time-out.
  for (int i = 0;
       i < 400 && pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready;
       ++i) {
    clock.Advance(100);
  }
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), zantoFailure);

  float t = 0;
  EXPECT_EQ(hal->GetMEMStemp(t), zantoSuccess);
  EXPECT_FLOAT_EQ(t, 42.5f);
}

// The camera leaving during a command fails it; while it is away commands fail without leaving a
// handle behind, and once it is back they work again.
TEST_F(CommandChannelTest, UnplugDuringCommand) {
  Fault(Fault::Kind::Unplug, 82);
  int ir = 0;
  EXPECT_EQ(hal->GetIRtemp(ir), zantoFailure);
  EXPECT_EQ(hal->GetIRtemp(ir), zantoFailure);
  sim->Plug(camera);
  ASSERT_EQ(hal->GetIRtemp(ir), zantoSuccess);
  EXPECT_EQ(ir, 35);
}

TEST_F(CommandChannelTest, CommandWithoutCameraFails) {
  WinUsbHal other(1, nullptr);
  ASSERT_EQ(other.UpdateDeviceId("00000000"), zantoSuccess);
  float t = 0;
  EXPECT_EQ(other.GetMEMStemp(t), zantoFailure);
}

// --- The command mutex across processes.

TS_CHILD_MAIN(hold_mutex) {
  NamedMutexHelper mutex;
  if (mutex.UpdateId(args.at(0).c_str()) != zantoSuccess) return 2;
  if (mutex.Aquire(0) != zantoSuccess) return 3;
  tstest::child::Signal("held");
  tstest::child::WaitFor("release", 60000);
  mutex.Release();
  mutex.Close();
  return 0;
}

// Sends GVD commands to the camera in a second process; exit code = failed commands.
TS_CHILD_MAIN(send_commands) {
  WinUsbHal hal(0, nullptr);
  if (hal.UpdateDeviceId(args.at(0).c_str()) != zantoSuccess) return 100;
  const int count = std::stoi(args.at(1));
  tstest::child::Signal("ready");
  if (!tstest::child::WaitFor("go", 30000)) return 101;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    TGVDInfo gvd;
    if (hal.GetGVD(gvd) != zantoSuccess) ++failed;
  }
  tstest::child::Signal("done");
  return failed;
}

TEST_F(CommandChannelTest, MutexHeldElsewhereFailsWithoutOpening) {
  tstest::ChildProcess holder("hold_mutex", {deviceKey});
  ASSERT_TRUE(holder.WaitForMessage("held"));
  tstest::TestClockScope clock;
  auto pending = std::async(std::launch::async, [&] {
    TZANTOCommandParameters command = Command(59);
    return hal->PerfomAndSendHWmonitorCommand(command);
  });
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(4999);
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.Advance(1);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), zantoCannotGetWinUsbMutex);
  holder.Send("release");
  EXPECT_EQ(holder.Wait(), 0);
}

// While one process holds the camera's mutex, the other's command waits for it, then succeeds.
TEST_F(CommandChannelTest, CommandWaitsForMutexOfOtherProcess) {
  tstest::ChildProcess holder("hold_mutex", {deviceKey});
  ASSERT_TRUE(holder.WaitForMessage("held"));
  std::atomic<bool> finished{false};
  auto pending = std::async(std::launch::async, [&] {
    TZANTOCommandParameters command = Command(59);
    TZANTO_STATUS status = hal->PerfomAndSendHWmonitorCommand(command);
    finished = true;
    return status;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(finished);
  holder.Send("release");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), zantoSuccess);
  EXPECT_EQ(holder.Wait(), 0);
}

// Two processes send commands to one camera at once. Its command interface opens for one handle
// at a time, so any overlap would fail a command: all succeed only when the mutex serialises them.
TEST_F(CommandChannelTest, TwoProcessesAreSerialised) {
  constexpr int kCommands = 40;
  tstest::ChildProcess other("send_commands", {deviceKey, std::to_string(kCommands)});
  ASSERT_TRUE(other.WaitForMessage("ready"));
  other.Send("go");
  int failed = 0;
  for (int i = 0; i < kCommands; ++i) {
    TGVDInfo gvd;
    if (hal->GetGVD(gvd) != zantoSuccess) ++failed;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(other.Wait(), 0);
}

}  // namespace

// The older command channel against camsim running as its own process: the echo check, short
// answers, a negative answer, the limits of packets, data and texts, the device lists, and the
// camera's mutex shared with a ZANTO1_5 process in both directions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/legacy/hal/winusb_hal.h"
#include "platform/win32/security.h"
#include "platform/win32/windows.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

// Runs one camsim command and keeps only its exit code; the tests take 0 as success.
int Camsim(const std::string& args) { return tstest::RunCamsim(CAMSIM_EXECUTABLE, args).code; }

// Stays empty when the walk finds no command interface, which SetUp turns into a failure before a
// HAL is made.
std::string FirstDeviceId() {
  std::string found;
  WinUsbHal::WalkCommandInterfaces([&](DWORD, HDEVINFO, const WCHAR*, const std::string& id) {
    found = id;
    return true;
  });
  return found;
}

// Builds the version command by hand for the raw exchange: a 2-byte length, a 2-byte magic, then
// the 4-byte opcode. The length leaves out itself and the magic, so a packet of 24 bytes carries
// 20. The 16 bytes after the opcode stay zero from the value initialisation. Opcode 0x3B is the 59
// that the camsim faults name.
TZANTOCommandDetails GvdCommand() {
  TZANTOCommandDetails details{};
  const uint16_t length = 20;
  const uint16_t magic = 0xCDAB;
  const int32_t opcode = 0x3B;
  std::memcpy(details.packet, &length, 2);
  std::memcpy(details.packet + 2, &magic, 2);
  std::memcpy(details.packet + 4, &opcode, 4);
  details.packetSize = 24;
  details.timeoutMs = 5000;
  return details;
}

// Each test gets its own camsim with one camera and a HAL bound to that camera's id.
class LegacyCommandChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Camsim("start --cameras 1 --product 0A66"));
    deviceId = FirstDeviceId();
    ASSERT_FALSE(deviceId.empty());
    hal = std::make_unique<WinUsbHal>(0);
    ASSERT_EQ(zantoSuccess, hal->UpdateDeviceId(deviceId.c_str()));
  }
  void TearDown() override {
    // The HAL goes before the simulator it talks to. This also runs when SetUp failed halfway,
    // where hal may still be null and the reset does nothing.
    hal.reset();
    Camsim("stop");
  }

  std::string deviceId;
  std::unique_ptr<WinUsbHal> hal;
};

TEST_F(LegacyCommandChannel, VersionReportPassesTheEchoCheckAndCarriesTheLibraryRevision) {
  TGVDInfo gvd{};
  ASSERT_EQ(zantoSuccess, hal->GetGVD(gvd));
  EXPECT_EQ(2, gvd.DllRevision[0]);
  EXPECT_EQ(11, gvd.DllRevision[1]);
  EXPECT_EQ(40, gvd.DllRevision[2]);
  EXPECT_EQ(0, gvd.DllRevision[3]);
  float mems = 0;
  ASSERT_EQ(zantoSuccess, hal->GetMEMStemp(mems));
  EXPECT_FLOAT_EQ(42.5f, mems);
  TemperatureData temperatures{};
  ASSERT_EQ(zantoSuccess, hal->ReadTemperatures(temperatures));
  EXPECT_FLOAT_EQ(35.0f, temperatures.irTemperature);
}

// Below zero the temperatures keep their sign: the infrared reading is a signed value.
TEST_F(LegacyCommandChannel, TemperaturesBelowZeroKeepTheirSign) {
  ASSERT_EQ(0, Camsim("state cam0 fw.ir_temp -5"));
  // The two states have different units: the infrared value is in whole degrees, the MEMS value in
  // hundredths, so -150 must come out as -1.5.
  ASSERT_EQ(0, Camsim("state cam0 fw.mems_temp -150"));
  int ir = 0;
  ASSERT_EQ(zantoSuccess, hal->GetIRtemp(ir));
  EXPECT_EQ(ir, -5);
  TemperatureData temperatures{};
  ASSERT_EQ(zantoSuccess, hal->ReadTemperatures(temperatures));
  EXPECT_FLOAT_EQ(temperatures.irTemperature, -5.0f);
  EXPECT_FLOAT_EQ(temperatures.memsTemperature, -1.5f);
}

TEST_F(LegacyCommandChannel, NegativeAnswerBecomesTheFirmwareErrorAndKeepsTheChannelUsable) {
  ASSERT_EQ(0, Camsim("fault cam0 refused --opcode 59 --arg 3"));
  TGVDInfo gvd{};
  EXPECT_EQ(zanto_Firmware_ERROR_AddressSpaceNotAligned, hal->GetGVD(gvd));
  // The fault covers one exchange, so this second command shows that the refusal left nothing
  // behind in the channel.
  EXPECT_EQ(zantoSuccess, hal->GetGVD(gvd));
}

struct ShortCase {
  const char* name;
  int keptBytes;  // of the answer, its opcode word included
  TZANTO_STATUS raw;
  // The answer size without the 4-byte opcode word: 100 kept bytes give 96 and 4 give 0. Three
  // bytes cannot hold the word, so the exchange fails and this field is not checked.
  int32_t rawAnswerSize;
};

class LegacyShortAnswer : public LegacyCommandChannel,
                          public ::testing::WithParamInterface<ShortCase> {};

TEST_P(LegacyShortAnswer, RawExchangeNeedsTheOpcodeWord) {
  ASSERT_EQ(0,
            Camsim("fault cam0 short --opcode 59 --arg " + std::to_string(GetParam().keptBytes)));
  TZANTOCommandDetails details = GvdCommand();
  EXPECT_EQ(GetParam().raw, hal->SendHWmonitorCommand(details));
  if (GetParam().raw == zantoSuccess) {
    EXPECT_EQ(GetParam().rawAnswerSize, details.answerSize);
  }
  // The channel was closed and the mutex released either way.
  TGVDInfo gvd{};
  EXPECT_EQ(zantoSuccess, hal->GetGVD(gvd));
}

INSTANTIATE_TEST_SUITE_P(Answers, LegacyShortAnswer,
                         ::testing::Values(ShortCase{"three bytes", 3, zantoFailure, 0},
                                           ShortCase{"opcode only", 4, zantoSuccess, 0},
                                           ShortCase{"part of the report", 100, zantoSuccess, 96}),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// The raw exchange accepts 96 bytes of a report, but GetGVD needs the whole of it. The 0x5A fill
// shows that a refused report is not copied even in part.
TEST_F(LegacyCommandChannel, ShortVersionReportIsRefusedAndLeavesTheRecordAlone) {
  ASSERT_EQ(0, Camsim("fault cam0 short --opcode 59 --arg 100"));
  TGVDInfo gvd;
  std::memset(&gvd, 0x5A, sizeof(gvd));
  EXPECT_EQ(zantoFailure, hal->GetGVD(gvd));
  EXPECT_EQ(0x5A, gvd.FirmewareVersion[0]);
  EXPECT_EQ(0x5A, gvd.Locked);
}

TEST_F(LegacyCommandChannel, ShortCalibrationIsNotCopiedAndFailsEveryForm) {
  // Two hex digits make a byte, so 1600 digits are the 800 bytes the last call reports, exactly
  // the size of raw.
  ASSERT_EQ(0, Camsim("state cam0 calibration " + std::string(1600, '1')));
  // Opcode 61 is the calibration request. The fault shortens two answers to 204 bytes, 200 after
  // the opcode word: the first raw read and GetCalibrationData use them up, and the last raw read
  // gets the full table.
  ASSERT_EQ(0, Camsim("fault cam0 short --opcode 61 --arg 204 --count 2"));
  unsigned char raw[800];
  std::memset(raw, 0x5A, sizeof(raw));
  int size = 0;
  // The raw form reports success even for a short answer, so a caller must look at the size: 200
  // here, with the buffer still holding its fill.
  EXPECT_EQ(zantoSuccess, hal->GetCalibrationAsRawData(raw, size));
  EXPECT_EQ(200, size);
  EXPECT_EQ(0x5A, raw[0]);
  EXPECT_EQ(0x5A, raw[199]);
  TCalibrationParameters parameters;
  EXPECT_EQ(zantoFailure, hal->GetCalibrationData(parameters));
  EXPECT_EQ(zantoSuccess, hal->GetCalibrationAsRawData(raw, size));
  EXPECT_EQ(800, size);
}

TEST_F(LegacyCommandChannel, OversizedPacketsDataAndIdsAreRefused) {
  TZANTOCommandDetails details = GvdCommand();
  details.packetSize = 1004;
  EXPECT_EQ(zantoFailure, hal->SendHWmonitorCommand(details));
  TZANTOCommandParameters command{};
  command.opcode = 0x3B;
  command.timeoutMs = 5000;
  // GvdCommand's packet without data is 24 bytes, so 980 bytes of data would reach the 1004
  // refused above, while 979 make 1003 and pass.
  command.dataSize = 980;
  EXPECT_EQ(zantoFailure, hal->PerfomAndSendHWmonitorCommand(command));
  command.dataSize = 979;
  command.opcode = 0x0A;
  EXPECT_EQ(zantoSuccess, hal->PerfomAndSendHWmonitorCommand(command));

  // A second HAL tries the id lengths, so the one under test keeps its camera. An id of 255
  // characters is the longest accepted.
  WinUsbHal other(1);
  EXPECT_EQ(zantoFailure, other.UpdateDeviceId(std::string(256, 'a').c_str()));
  EXPECT_EQ(zantoSuccess, other.UpdateDeviceId(std::string(255, 'a').c_str()));
}

TEST_F(LegacyCommandChannel, OneDirectionalCommandReadsNoAnswer) {
  EXPECT_EQ(zantoSuccess, hal->CameraHWReset());
}

TEST_F(LegacyCommandChannel, ListsAndLooksUpTheCommandChannel) {
  EXPECT_EQ(1, hal->GetNumberOfConnectedZANTODevices());
  // A composite made with index -1 and no layers handed in must count the camera too.
  EXPECT_EQ(1, CompositeZANTOHal(-1).GetNumberOfConnectedZANTODevices());
  // One entry more than there are cameras, to show that the second is not reported as connected.
  TZANTODeviceDetails list[2];
  ASSERT_EQ(zantoSuccess, hal->GetListOfZANTODevices(list));
  EXPECT_TRUE(list[0].HWMonitorConnected);
  EXPECT_EQ(deviceId, list[0].DeviceID);
  EXPECT_NE(0, list[0].HWMonitorDevice.DevicePath[0]);
  EXPECT_FALSE(list[1].HWMonitorConnected);

  char location[1024] = {};
  EXPECT_EQ(zantoSuccess, hal->GetCameraLocation(deviceId, location));
  EXPECT_STREQ(list[0].Location, location);
  EXPECT_EQ(zantoFailure, hal->GetCameraLocation("nothing", location));

  // The buffer holds two texts of 256 characters each, the friendly name first and the device path
  // from 256 on. It is filled with x because an unknown id also returns success: only the
  // untouched buffer tells that nothing was found.
  WCHAR nameAndPath[512];
  std::fill(std::begin(nameAndPath), std::end(nameAndPath), u'x');
  EXPECT_EQ(zantoSuccess, hal->GetDeviceFriendlyNameAndPath("nothing", nameAndPath));
  EXPECT_EQ(u'x', nameAndPath[0]);
  EXPECT_EQ(zantoSuccess, hal->GetDeviceFriendlyNameAndPath(deviceId, nameAndPath));
  EXPECT_EQ(std::u16string(list[0].HWMonitorDevice.FriendlyName), nameAndPath);
  EXPECT_EQ(std::u16string(list[0].HWMonitorDevice.DevicePath), nameAndPath + 256);
}

// Mode and group of the camera's mutex object in shared memory.
struct stat MutexObject() {
  // Zeroed, so when the folder or the object is absent the mode reads 0 and the permission check
  // fails instead of passing on garbage.
  struct stat st {};
  const std::string folder = platform::NamedObjectFolder();
  if (folder.empty()) return st;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.find("ZANTO_DLL_WINUSB_MUTEX") != std::string::npos) {
      stat(entry.path().c_str(), &st);
    }
  }
  return st;
}

TEST_F(LegacyCommandChannel, MutexIsSharedWithTheCameraGroupOnly) {
  const struct stat st = MutexObject();
  // Read and write for owner and group, nothing for others; the mask drops the file type bits. No
  // command is sent in this test, so the object must exist once SetUp is done.
  EXPECT_EQ(0660u, st.st_mode & 0777);
  // The camera group, or the owner's own when the process may not give its files that group.
  EXPECT_TRUE(st.st_gid == platform::CameraGroup() || st.st_gid == getegid());
}

TEST_F(LegacyCommandChannel, Zanto15ProcessHoldingTheMutexMakesACommandWaitAndFail) {
  const std::string marker = platform::SystemRoot() + "/peer_holds";
  tstest::ChildProcess peer = tstest::ChildProcess::Exec(ZANTO15_PEER, {"hold", deviceId, marker});
  // The peer is a separate process, so its marker file is awaited in real time, for at most 10
  // seconds. The test clock is installed only afterwards.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(marker));
  tstest::TestClockScope clock;
  // GetGVD blocks this thread, so another one has to move the clock. It first waits until the
  // command is pending on the clock: an advance made before that would not count towards the
  // command's 5000 ms, and the wait would not end.
  std::thread mover([&] {
    clock.WaitForPendingWaits(1);
    clock.Advance(5000);
  });
  TGVDInfo gvd{};
  EXPECT_EQ(zantoCannotGetWinUsbMutex, hal->GetGVD(gvd));
  mover.join();
}

TEST_F(LegacyCommandChannel, ZantoDllHoldingTheMutexMakesAZanto15CommandWaitAndFail) {
  NamedMutexHelper mutex;
  ASSERT_EQ(zantoSuccess, mutex.UpdateId(deviceId.c_str()));
  // Taken before the peer starts, so the peer cannot get the mutex first.
  ASSERT_EQ(zantoSuccess, mutex.Aquire(0));
  tstest::ChildProcess peer = tstest::ChildProcess::Exec(ZANTO15_PEER, {"send", deviceId});
  // The peer judges its own command and reports through its exit code. The mutex is released only
  // after the peer has ended, since an earlier release would let its command go through.
  EXPECT_EQ(0, peer.Wait());
  mutex.Release();
  mutex.Close();
}

}  // namespace

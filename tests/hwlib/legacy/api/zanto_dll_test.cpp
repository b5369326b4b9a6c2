// The exported object against a generation-1.0 camera of camsim in this process: enumeration and
// selection, opening without a camera, the callback list, the hardware rows and the version
// report with its bound, and the rows that reach the stream layer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camsim/simulator.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/legacy/api/zanto_dll_internal.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/device/gvd_report.h"
#include "platform/win32/paths.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;

constexpr uint16_t kGen10Product = 0x0A66;

void Ignore(TZANTOEventDetails*) {}
void IgnoreFrame(TZANTOStreamWrapper*) {}

// Device records an importer filled to the brim (no text has a terminator, every byte is
// non-zero), the last ending where an inaccessible page begins: a text read past its field faults.
class RecordAtAGuardPage {
 public:
  explicit RecordAtAGuardPage(int count = 1) {
    const size_t bytes = sizeof(TZANTODeviceDetails) * static_cast<size_t>(count);
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    data_ = (bytes + page_ - 1) / page_ * page_;
    void* p =
        mmap(nullptr, data_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<unsigned char*>(p);
    mprotect(base_ + data_, page_, PROT_NONE);
    unsigned char* at = base_ + data_ - bytes;
    std::memset(at, 'x', bytes);
    record_ = reinterpret_cast<TZANTODeviceDetails*>(at);
    for (int i = 0; i < count; ++i) {
      record_[i].ColorConnected = record_[i].DepthConnected = record_[i].HWMonitorConnected = true;
    }
  }
  ~RecordAtAGuardPage() { munmap(base_, data_ + page_); }
  RecordAtAGuardPage(const RecordAtAGuardPage&) = delete;
  RecordAtAGuardPage& operator=(const RecordAtAGuardPage&) = delete;
  TZANTODeviceDetails* get() { return record_; }

 private:
  size_t page_ = 0;
  size_t data_ = 0;
  unsigned char* base_ = nullptr;
  TZANTODeviceDetails* record_ = nullptr;
};

class ZantoDll : public testing::Test {
 protected:
  camsim::Simulator camsim;
};

TEST_F(ZantoDll, WithoutACameraNothingIsListedAndOpeningFindsNoCamera) {
  CZANTO_DLL dll;
  EXPECT_EQ(dll.GetNumberOfConnectedZANTODevices(), 0);
  TZANTODeviceDetails details;
  EXPECT_EQ(dll.GetSelectedZANTODevice(&details), zantoDeviceNotConnected);
  // No DFU-mode camera and no ACPI control to bring one there.
  EXPECT_EQ(dll.InitCamera(StreamType_ColorAndDepth, true), zantoDeviceNotConnected);
  EXPECT_EQ(dll.GetNumberOfCameraProfiles(), -1);
  EXPECT_EQ(dll.ReleaseAllFrames(0), zantoDeviceNotConnected);
}

TEST_F(ZantoDll, ACameraInDfuModeRecommendsTheRecovery) {
  const std::string camera = camsim.AddCamera(kGen10Product);
  camsim.Reenumerate(camera, camsim::Mode::Dfu);
  CZANTO_DLL dll;
  EXPECT_EQ(dll.InitCamera(StreamType_ColorAndDepth, true), zantoCamInRecoveryFlashtoolRecommended);
  CZANTO_DLL_INTERNAL internal;
  EXPECT_TRUE(internal.IsDFUConnected());
}

TEST_F(ZantoDll, SelectionOfAnUnknownOrMissingRecordStaysOnSlotZero) {
  camsim.AddCamera(kGen10Product);
  CZANTO_DLL dll;
  EXPECT_EQ(dll.SelectZANTODevice(nullptr), zantoNullArgument);
  TZANTODeviceDetails unknown;
  std::strcpy(unknown.DeviceID, "nosuchcamera");
  EXPECT_EQ(dll.SelectZANTODevice(&unknown), zantoDeviceNotConnected);
  TZANTODeviceDetails details;
  ASSERT_EQ(dll.GetSelectedZANTODevice(&details), zantoSuccess);
  EXPECT_EQ(details.Index, 0);
}

TEST_F(ZantoDll, TwoCamerasAreListedAndTheSecondCanBeSelected) {
  camsim.AddCamera(kGen10Product);
  camsim.AddCamera(kGen10Product);
  CZANTO_DLL dll;
  ASSERT_EQ(dll.GetNumberOfConnectedZANTODevices(), 2);
  TZANTODeviceDetails list[2];
  ASSERT_EQ(dll.GetListOfZANTODevices(list), zantoSuccess);
  EXPECT_STRNE(list[0].DeviceID, list[1].DeviceID);
  ASSERT_EQ(dll.SelectZANTODevice(&list[1]), zantoSuccess);
  TZANTODeviceDetails selected;
  ASSERT_EQ(dll.GetSelectedZANTODevice(&selected), zantoSuccess);
  EXPECT_STREQ(selected.DeviceID, list[1].DeviceID);
  EXPECT_EQ(selected.Index, 1);
  // A copy addresses the same camera.
  CZANTO_DLL copy(dll);
  TZANTODeviceDetails copied;
  ASSERT_EQ(copy.GetSelectedZANTODevice(&copied), zantoSuccess);
  EXPECT_STREQ(copied.DeviceID, list[1].DeviceID);
}

TEST_F(ZantoDll, EventCallbackPairs) {
  CZANTO_DLL dll;
  int a = 0, b = 0;
  EXPECT_EQ(dll.RegisterEventCallback(&Ignore, &a), zantoSuccess);
  EXPECT_EQ(dll.RegisterEventCallback(&Ignore, &a), zantoAlreadyExist);
  EXPECT_EQ(dll.RegisterEventCallback(&Ignore, &b), zantoSuccess);
  EXPECT_EQ(dll.RegisterEventCallback(&Ignore), zantoSuccess);
  EXPECT_EQ(dll.UnRegisterEventCallback(&Ignore, &a), zantoSuccess);
  EXPECT_EQ(dll.UnRegisterEventCallback(&Ignore, &a), zantoObjectNotExist);
}

TEST_F(ZantoDll, TheHardwareRowsReachTheCamera) {
  camsim.AddCamera(kGen10Product);
  CZANTO_DLL dll;
  FWRevisionInfo firmware{};
  DLLRevisionInfo library{};
  HWRevisionInfo hardware{};
  ASSERT_EQ(dll.GetRevision(firmware, library, hardware), zantoSuccess);
  EXPECT_EQ(library.major, 2);
  EXPECT_EQ(library.minor, 11);
  EXPECT_EQ(library.build, 40);
  EXPECT_EQ(library.revision, 0);
  TGVDInfo gvd{};
  ASSERT_EQ(dll.GetGVD(gvd), zantoSuccess);
  EXPECT_EQ(firmware.major, gvd.FirmewareVersion[3]);
  TemperatureData temperatures{};
  EXPECT_EQ(dll.ReadTemperatures(temperatures), zantoSuccess);
}

// The report never reaches past the caller's 1024 bytes.
TEST_F(ZantoDll, TheVersionReportTextIsBoundedByTheCallersBuffer) {
  camsim.AddCamera(kGen10Product);
  CZANTO_DLL dll;
  std::vector<char> buffer(kGvdReportBytes + 256, '#');
  ASSERT_EQ(dll.GetGVD(buffer.data()), zantoSuccess);
  const std::string text(buffer.data(), strnlen(buffer.data(), kGvdReportBytes));
  EXPECT_EQ(text.rfind("Uvc:\t\t\t ", 0), 0u);
  EXPECT_NE(text.find("Flash locked:"), std::string::npos);
  for (size_t i = kGvdReportBytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
  EXPECT_EQ(dll.getGVDStringSize(), static_cast<int>(text.size()));
  EXPECT_EQ(dll.GetGVD(static_cast<char*>(nullptr)), zantoNullArgument);
}

// The stream and property rows reach the slot's stream state machine, which opens the camera's
// parts through the slot's hardware layer.
TEST_F(ZantoDll, TheStreamAndPropertyRowsReachTheStreamStateMachine) {
  camsim.AddCamera(kGen10Product);
  CZANTO_DLL dll;
  TZANTOStreamProfile profile{};
  int handle = 7;
  EXPECT_EQ(dll.GetFrame(12345), zantoItemUnAvailable);
  EXPECT_EQ(dll.UnRegisterStream(12345), zantoStreamHandleDoesNotPointToAnyStream);
  // An unknown stream type is refused by the open.
  profile.streamType = static_cast<TStreamType>(7);
  EXPECT_NE(dll.RegisterStream(nullptr, profile, handle), zantoSuccess);
  EXPECT_EQ(handle, 7);
  float value = 0;
  EXPECT_EQ(dll.QueryProperty(static_cast<Property>(12), value), zantoNotSupported);
  EXPECT_EQ(dll.ReleaseAllFrames(0), zantoSuccess);
  EXPECT_NE(dll.MirrorDepth(nullptr, nullptr, 0), zantoSuccess);
  EXPECT_NE(dll.GetCameraProjectionObject(), nullptr);
  DynamicFpsData fps = dll.GetCurrDynamicFpsData();
  EXPECT_EQ(fps.count, 0);
  EXPECT_EQ(fps.fps[0], -1);
  EXPECT_EQ(dll.SetDynamicFps(30), zantoFailure);  // no depth streams
}

TEST_F(ZantoDll, LegacyMembersAreNotImplemented) {
  CZANTO_DLL dll;
  VersionInfo version{};
  DLLRevisionInfo library{};
  FWRevisionInfo firmware{};
  EXPECT_EQ(dll.GetRevision(firmware, library), zantoNotImplemented);
  EXPECT_EQ(dll.GetRevision(version, library), zantoNotImplemented);
  EXPECT_EQ(dll.GetFWData(version), zantoNotImplemented);
  EXPECT_EQ(dll.GetFrameSync(0), zantoNotImplemented);
  EXPECT_EQ(dll.GetCurrentConfigurationMaxDepthValue(), 1080);
  EXPECT_EQ(dll.GetCurrentConfigurationMaxIRValue(), 1080);
}

TEST_F(ZantoDll, RecordsWithoutTerminatorsAreReadWithinTheirFields) {
  camsim.AddCamera(kGen10Product);
  CZANTO_DLL dll;
  RecordAtAGuardPage named;
  TZANTOCommandDetails command{};
  EXPECT_EQ(dll.SendHWmonitorCommand(named.get(), command), zantoDeviceNotConnected);
  EXPECT_EQ(dll.SelectZANTODevice(named.get()), zantoDeviceNotConnected);
  // The array holds as many records as there are cameras.
  RecordAtAGuardPage list(dll.GetNumberOfConnectedZANTODevices());
  ASSERT_EQ(dll.GetListOfZANTODevices(list.get()), zantoSuccess);
  EXPECT_LT(strnlen(list.get()->DeviceID, sizeof list.get()->DeviceID),
            sizeof list.get()->DeviceID);
  EXPECT_EQ(dll.SelectZANTODevice(list.get()), zantoSuccess);
}

TEST_F(ZantoDll, ArgumentsOutsideTheirRangesAreRefused) {
  {
    CZANTO_DLL dll;  // no camera: the list is checked before the camera is looked for
    EXPECT_EQ(dll.GetListOfZANTODevices(nullptr), zantoNullArgument);
  }
  camsim.AddCamera(kGen10Product);
  CZANTO_DLL dll;
  EXPECT_EQ(dll.GetListOfZANTODevices(nullptr), zantoNullArgument);
  for (int level : {99, -5, 0, 7}) {
    EXPECT_EQ(dll.SetLogLevel(static_cast<TLogLevel>(level)), zantoWrongArgument) << level;
    EXPECT_FALSE(LogService::Instance().Active()) << level;
  }
  // With the log on, a folder that cannot be made (its parent is a file) is reported.
  const std::filesystem::path root(platform::SystemRoot());
  ASSERT_EQ(chdir(root.c_str()), 0);
  std::ofstream("plain-file") << "not a folder";
  ASSERT_EQ(dll.SetLogLevel(LogLevel_Debug, u"."), zantoSuccess);
  EXPECT_EQ(dll.SetLogDirectory(u"plain-file\\logs"), zantoFailure);
  EXPECT_EQ(dll.StopLogging(), zantoSuccess);

  // Formats outside their enumerations are refused before the camera is opened, without a handle.
  TZANTOStreamProfile colour{};
  colour.streamType = StreamType_Color;
  colour.colorResolution = Res_640x480;
  colour.fps = 30;
  colour.colorFormat = static_cast<TColorFormat>(999);
  TZANTOStreamProfile depth{};
  depth.streamType = StreamType_Depth;
  depth.depthResolution = Res_640x480;
  depth.depthFormat = DepthFormat_Z;
  depth.fps = 30;
  depth.irEnabled = 77;
  TZANTOStreamProfile pair = colour;
  pair.streamType = StreamType_ColorAndDepth;
  pair.depthResolution = Res_640x480;
  pair.depthFormat = DepthFormat_Z;
  for (const TZANTOStreamProfile& profile : {colour, depth, pair}) {
    int handle = -7;
    EXPECT_EQ(dll.RegisterStream(&IgnoreFrame, profile, handle), zantoWrongArgument);
    EXPECT_EQ(handle, -7);
  }
}

}  // namespace

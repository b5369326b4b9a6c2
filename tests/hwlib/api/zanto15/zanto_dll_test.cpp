// The exported camera object: what the first object starts and the last one ends, objects made
// and destroyed on many threads, the call frame with its log lines, enumeration and selection.
// With camsim in this process and in a process of its own.
#include "hwlib/api/zanto15/zanto_dll.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "hwlib/api/device/manager.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/api/device/camsim_driver.h"
#include "tests/hwlib/api/device/event_recorder.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/support/event_recorder.h"

using namespace Zanto;
using devtest::Where;

namespace {

constexpr int kClockFactor = 20;

// Device records an importer filled to the brim: no text holds a terminator, and the last record
// ends where an inaccessible page begins, so reading a text past its field faults in any build.
class RecordsAtAGuardPage {
 public:
  explicit RecordsAtAGuardPage(int count) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = sizeof(TZANTODeviceDetails) * static_cast<size_t>(count);
    data_ = (bytes + page_ - 1) / page_ * page_;
    void* p =
        mmap(nullptr, data_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<unsigned char*>(p);
    mprotect(base_ + data_, page_, PROT_NONE);
    unsigned char* first = base_ + data_ - bytes;
    std::memset(first, 'x', bytes);
    records_ = reinterpret_cast<TZANTODeviceDetails*>(first);
    for (int i = 0; i < count; ++i) {
      // Every byte stays non-zero: the flags are set, the generation word is 'xxxx'.
      records_[i].ColorConnected = records_[i].DepthConnected = records_[i].HWMonitorConnected =
          true;
    }
  }
  ~RecordsAtAGuardPage() { munmap(base_, data_ + page_); }
  RecordsAtAGuardPage(const RecordsAtAGuardPage&) = delete;
  RecordsAtAGuardPage& operator=(const RecordsAtAGuardPage&) = delete;
  TZANTODeviceDetails* get() { return records_; }
  bool IdUntouched(int i) const {
    for (char c : records_[i].DeviceID)
      if (c != 'x') return false;
    return true;
  }

 private:
  size_t page_ = 0;
  size_t data_ = 0;
  unsigned char* base_ = nullptr;
  TZANTODeviceDetails* records_ = nullptr;
};

class ZantoDll : public testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    camsim = std::make_unique<devtest::CamsimDriver>(GetParam(), kClockFactor);
  }
  size_t Count(const std::string& level, const std::string& text) { return log.Count(level, text); }
  template <class F>
  bool Eventually(F condition, int realMs = 15000) {
    return tstest::Eventually(condition, static_cast<uint64_t>(realMs));
  }

  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  LogCapture log;
  std::unique_ptr<devtest::CamsimDriver> camsim;
};

TEST_P(ZantoDll, TheFirstObjectStartsTheManagerAndTheLastEndsIt) {
  camsim->AddCamera();
  {
    hwutil_test::RealSpeed starting(clock);
    auto first = std::make_unique<CZANTO_DLL>();
    starting.End();
    EXPECT_TRUE(log.Has("DEBUG", "CZANTO_DLL::CZANTO_DLL called Number of existing instances 1"));
    EXPECT_EQ(Count("INFO", "Manager::Initialize called"), 1u);
    EXPECT_EQ(first->GetNumberOfConnectedZANTODevices(), 1);
    {
      CZANTO_DLL second;
      EXPECT_TRUE(log.Has("DEBUG", "CZANTO_DLL::CZANTO_DLL called Number of existing instances 2"));
      CZANTO_DLL copy(second);
    }
    // The manager and its threads are still there for the first object.
    EXPECT_EQ(Count("INFO", "Manager::Initialize called"), 1u);
    TZANTODeviceDetails details;
    EXPECT_EQ(first->GetSelectedZANTODevice(&details), zantoSuccess);
    // The last object ends the manager's threads, within their 2000 ms bound of real time.
    hwutil_test::RealSpeed ending(clock);
    first.reset();
  }
  EXPECT_FALSE(log.Has("ERROR", "Manager::~Manager Events Thread didn't killed\n"));
  // After the last object a new one starts again from the beginning.
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL again;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  EXPECT_EQ(Count("INFO", "Manager::Initialize called"), 2u);
  EXPECT_EQ(again.GetNumberOfConnectedZANTODevices(), 1);
}

TEST_P(ZantoDll, ObjectsMadeAndDestroyedOnManyThreadsShareOneManager) {
  camsim->AddCamera();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL keeper;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 5; ++i) {
        CZANTO_DLL object;
        EXPECT_EQ(object.GetNumberOfConnectedZANTODevices(), 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Count("INFO", "Manager::Initialize called"), 1u);
}

TEST_P(ZantoDll, FirstAndLastObjectsOnManyThreadsAtOnceNeverOverlap) {
  hwutil_test::RealSpeed starting(clock);  // objects start and end managers throughout
  camsim->AddCamera();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 3; ++i) {
        CZANTO_DLL object;
        TZANTODeviceDetails details;
        EXPECT_EQ(object.GetSelectedZANTODevice(&details), zantoSuccess);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every manager that was started was also ended.
  EXPECT_EQ(Count("INFO", "Manager::Initialize called"),
            Count("DEBUG", "CameraObject::~CameraObject called."));
}

TEST_P(ZantoDll, WithoutACameraOperationsAnswerDeviceNotConnectedWithoutALine) {
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  TZANTODeviceDetails details;
  EXPECT_EQ(camera.GetNumberOfConnectedZANTODevices(), 0);
  EXPECT_EQ(camera.GetSelectedZANTODevice(&details), zantoDeviceNotConnected);
  EXPECT_EQ(camera.GetListOfZANTODevices(&details, 1), zantoDeviceNotConnected);
  EXPECT_EQ(camera.CloseCamera(StreamType_Depth), zantoDeviceNotConnected);
  // No camera and no DFU-mode camera or ACPI control device: no recovery either.
  EXPECT_EQ(camera.InitCamera(StreamType_Depth), zantoDeviceNotConnected);
  EXPECT_EQ(Count("WARN", "Returning with status zantoDeviceNotConnected"), 0u);
  EXPECT_TRUE(log.Has("INFO", "CZANTO_DLL::GetListOfZANTODevices called"));
}

TEST_P(ZantoDll, TheFrameLogsItsLinesAndAFailureOnceAfterTheRelease) {
  camsim->AddCamera();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  EXPECT_EQ(camera.CloseCamera(StreamType_Depth), zantoSuccess);
  EXPECT_TRUE(log.Has("INFO", "CloseCamera called"));
  EXPECT_TRUE(log.Has("DEBUG", "CloseCamera ended"));
  EXPECT_EQ(camera.ReleaseAllFrames(12345), zantoSuccess);
  EXPECT_TRUE(log.Has("DEBUG", "ReleaseAllFrames ended"));
  const TZANTO_STATUS status = camera.UnRegisterStream(999);
  EXPECT_NE(status, zantoSuccess);
  // The stream handler writes its own line; the API's frame writes one more, once.
  size_t framed = 0;
  for (const auto& line : log.Lines()) {
    if (line.level == "WARN" && line.message == "Returning with status " + ToString(status) &&
        line.file == "call_frame.h")
      ++framed;
  }
  EXPECT_EQ(framed, 1u);
  EXPECT_FALSE(log.Has("DEBUG", "UnRegisterStream ended"));
  // The slot is given back after each call.
  EXPECT_EQ(Manager::Instance()->GetCamera(0)->m_userCount.load(), 0);
}

TEST_P(ZantoDll, EnumerationAndSelection) {
  camsim->AddCamera();
  const std::string second = camsim->AddCamera();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  ASSERT_EQ(camera.GetNumberOfConnectedZANTODevices(), 2);
  TZANTODeviceDetails list[2];
  ASSERT_EQ(camera.GetListOfZANTODevices(list, 2), zantoSuccess);
  EXPECT_TRUE(log.Has("DEBUG", "CZANTO_DLL::GetListOfZANTODevices ended"));
  ASSERT_EQ(camera.SelectZANTODevice(&list[1]), zantoSuccess);
  EXPECT_TRUE(log.Has("INFO", "Camera with index: 1 was selected."));
  TZANTODeviceDetails selected;
  ASSERT_EQ(camera.GetSelectedZANTODevice(&selected), zantoSuccess);
  EXPECT_STREQ(selected.DeviceID, list[1].DeviceID);
  // A copy addresses the same camera.
  CZANTO_DLL copy(camera);
  TZANTODeviceDetails copied;
  ASSERT_EQ(copy.GetSelectedZANTODevice(&copied), zantoSuccess);
  EXPECT_STREQ(copied.DeviceID, list[1].DeviceID);

  // A selection whose camera has gone stays; the operations say so until the importer selects.
  camsim->Unplug(second);
  ASSERT_TRUE(Eventually([&] { return camera.GetNumberOfConnectedZANTODevices() == 1; }));
  EXPECT_EQ(camera.GetSelectedZANTODevice(&selected), zantoObjectNotExist);

  TZANTODeviceDetails unknown;
  std::snprintf(unknown.DeviceID, sizeof unknown.DeviceID, "%s", "nobody");
  EXPECT_EQ(camera.SelectZANTODevice(&unknown), zantoDeviceNotConnected);
  EXPECT_EQ(Count("WARN", "Returning with status zantoDeviceNotConnected"), 1u);
  EXPECT_EQ(camera.SelectZANTODevice(nullptr), zantoDeviceNotConnected);
  ASSERT_EQ(camera.GetSelectedZANTODevice(&selected), zantoSuccess);
  EXPECT_STREQ(selected.DeviceID, list[0].DeviceID);
}

TEST_P(ZantoDll, EventSubscriptionsThroughTheObject) {
  const std::string cam = camsim->AddCamera();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  devtest::EventRecorder events;
  ASSERT_EQ(camera.RegisterEventCallback(&devtest::EventRecorder::Callback, &events), zantoSuccess);
  EXPECT_EQ(camera.RegisterEventCallback(&devtest::EventRecorder::Callback, &events),
            zantoAlreadyExist);
  EXPECT_EQ(camera.UnRegisterEventCallback(&devtest::EventRecorder::Callback, nullptr),
            zantoObjectNotExist);
  camsim->Unplug(cam);
  EXPECT_TRUE(events.WaitFor(DeviceDisconnected, 1));
  camsim->Plug(cam);
  EXPECT_TRUE(events.WaitFor(DeviceConnected, 1));
  EXPECT_EQ(camera.UnRegisterEventCallback(&devtest::EventRecorder::Callback, &events),
            zantoSuccess);
}

TEST_P(ZantoDll, LogControls) {
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  EXPECT_EQ(camera.SetLogDirectory(nullptr), zantoNullArgument);
  EXPECT_EQ(camera.SetLogLevel(LogLevel_Debug), zantoSuccess);
  char text[] = "a line of the importer";
  camera.PrintLineToZantoLog(text);
  EXPECT_TRUE(log.Has("INFO", "a line of the importer"));
  EXPECT_EQ(camera.SetLogLevel(LogLevel_Off, u"."), zantoSuccess);
  EXPECT_EQ(camera.StopLogging(), zantoSuccess);
  // Without a camera in slot 0 the collection is remembered for when it comes.
  EXPECT_EQ(camera.EnableFWLogs(100), zantoSuccess);
  EXPECT_EQ(camera.DisableFWLogs(), zantoSuccess);
  EXPECT_EQ(camera.GetFlashLogs(u"."), zantoFailure);  // no camera record in slot 0
}

TEST_P(ZantoDll, RecordsWithoutTerminatorsAreReadWithinTheirFields) {
  camsim->AddCamera();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  // The camera is none of the importer's full records, and there is no free one: try again.
  RecordsAtAGuardPage list(1);
  EXPECT_EQ(camera.GetListOfZANTODevices(list.get(), 1), zantoTempraryFailureTryToRecallFunction);
  EXPECT_TRUE(list.IdUntouched(0));
  // A record that names no camera: neither sent nor selected.
  RecordsAtAGuardPage named(1);
  TZANTOCommandDetails command{};
  EXPECT_EQ(camera.SendHWmonitorCommand(named.get(), command), zantoDeviceNotConnected);
  EXPECT_EQ(camera.SelectZANTODevice(named.get()), zantoDeviceNotConnected);
  TZANTODeviceDetails selected;
  EXPECT_EQ(camera.GetSelectedZANTODevice(&selected), zantoSuccess);
}

TEST_P(ZantoDll, ArgumentsOutsideTheirRangesAreRefused) {
  camsim->AddCamera();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  // No list is the importer's error; a list too short for the cameras is to be asked again.
  EXPECT_EQ(camera.GetListOfZANTODevices(nullptr, 0), zantoNullArgument);
  EXPECT_EQ(camera.GetListOfZANTODevices(nullptr, 1), zantoNullArgument);
  TZANTODeviceDetails list[1];
  EXPECT_EQ(camera.GetListOfZANTODevices(list, 1), zantoSuccess);
  EXPECT_EQ(camera.GetListOfZANTODevices(list, -1), zantoValueOutOfRange);
  TZANTODeviceDetails none[1];
  EXPECT_EQ(camera.GetListOfZANTODevices(none, 0), zantoTempraryFailureTryToRecallFunction);

  // Levels off the scale change nothing.
  ASSERT_EQ(camera.SetLogLevel(LogLevel_Warning), zantoSuccess);
  for (int level : {99, -5, 0, 7}) {
    EXPECT_EQ(camera.SetLogLevel(static_cast<TLogLevel>(level)), zantoWrongArgument) << level;
    EXPECT_EQ(LogService::Instance().GetLevel(), LogLevel_Warning) << level;
  }

  // A folder that cannot be made (its parent is a file) is refused; the log stays where it was.
  const std::filesystem::path root(platform::SystemRoot());
  std::ofstream(root / "plain-file") << "not a folder";
  const std::u16string beneathAFile = u"plain-file\\logs";
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_EQ(camera.SetLogDirectory(beneathAFile.c_str()), zantoWrongArgument);
  EXPECT_EQ(camera.SetLogLevel(LogLevel_Debug, beneathAFile.c_str()), zantoWrongArgument);
  EXPECT_FALSE(std::filesystem::exists(root / "plain-file" / "logs"));
  // One that can be made is made, with its parents.
  EXPECT_EQ(camera.SetLogDirectory(u"made\\for\\logs"), zantoSuccess);
  EXPECT_TRUE(std::filesystem::is_directory(root / "made" / "for" / "logs"));
  EXPECT_EQ(camera.SetLogLevel(LogLevel_Off, u"."), zantoSuccess);
}

INSTANTIATE_TEST_SUITE_P(Camsim, ZantoDll, testing::Values(Where::InProcess, Where::OwnProcess),
                         [](const testing::TestParamInfo<Where>& info) {
                           return std::string(devtest::WhereName(info.param));
                         });

}  // namespace

// The camera object's logs as importers see them: log-event callbacks on the library log (every
// line above the level, pairs and contexts, removal from inside a callback, the teardown), and
// the firmware logs of a camera of camsim in this process and in a process of its own (collection
// into the folder while on, a request without a camera, the flash log read to its end).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "hwlib/base/log_notification_appender.h"
#include "hwlib/base/log_service.h"
#include "hwlib/base/text_conversion.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/api/device/camsim_driver.h"
#include "tests/hwlib/hal/utility/test_clocks.h"

using namespace Zanto;
using devtest::Where;
namespace fs = std::filesystem;

namespace {

struct Received {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<int32_t> levels;
  CZANTO_DLL* removeFrom = nullptr;  // removes its own registration at its first event
  int calls = 0;
};

void OnLine(TZANTOLogEventDetails* details, void* context) {
  auto* r = static_cast<Received*>(context);
  CZANTO_DLL* remove = nullptr;
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    ++r->calls;
    r->messages.emplace_back(details->message);
    r->levels.push_back(details->level);
    std::swap(remove, r->removeFrom);
  }
  if (remove) {
    EXPECT_EQ(remove->UnRegisterLogEventCallback(&OnLine, context), zantoSuccess);
  }
}

class LogEvents : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0); }
  bool Has(Received& r, const std::string& text) {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& m : r.messages)
      if (m == text) return true;
    return false;
  }
};

TEST_F(LogEvents, ACallbackGetsEveryLineAboveTheLevel) {
  CZANTO_DLL camera;
  Received r;
  ASSERT_EQ(camera.RegisterLogEventCallback(&OnLine, &r), zantoSuccess);
  EXPECT_EQ(camera.RegisterLogEventCallback(&OnLine, &r), zantoAlreadyExist);
  EXPECT_EQ(camera.SetLogLevel(LogLevel_Warning), zantoSuccess);
  char info[] = "an importer's line at INFO";
  camera.PrintLineToZantoLog(info);
  TZANTODeviceDetails details;
  camera.GetListOfZANTODevices(&details, 1);  // no camera: its frame fails without a line
  camera.SelectZANTODevice(nullptr);          // a WARN line
  EXPECT_FALSE(Has(r, info));
  EXPECT_TRUE(Has(r, "Returning with status zantoDeviceNotConnected"));
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (int32_t level : r.levels) EXPECT_GE(level, LogLevel_Warning);
  }
  EXPECT_EQ(camera.SetLogLevel(LogLevel_Debug), zantoSuccess);
  camera.PrintLineToZantoLog(info);
  EXPECT_TRUE(Has(r, info));
  EXPECT_EQ(camera.UnRegisterLogEventCallback(&OnLine, &r), zantoSuccess);
  EXPECT_EQ(camera.UnRegisterLogEventCallback(&OnLine, &r), zantoObjectNotExist);
  EXPECT_EQ(LogService::Instance().FindNotificationAppender(), nullptr);
}

TEST_F(LogEvents, ACallbackMayRemoveItselfAndTheOthersGoOn) {
  CZANTO_DLL camera;
  camera.SetLogLevel(LogLevel_Debug);
  Received first, second;
  first.removeFrom = &camera;
  ASSERT_EQ(camera.RegisterLogEventCallback(&OnLine, &first), zantoSuccess);
  ASSERT_EQ(camera.RegisterLogEventCallback(&OnLine, &second), zantoSuccess);
  char a[] = "line a", b[] = "line b";
  camera.PrintLineToZantoLog(a);
  camera.PrintLineToZantoLog(b);
  EXPECT_EQ(first.calls, 1);
  EXPECT_TRUE(Has(second, "line a"));
  EXPECT_TRUE(Has(second, "line b"));
  // The last one removing itself from inside its callback detaches the appender.
  second.removeFrom = &camera;
  camera.PrintLineToZantoLog(a);
  EXPECT_EQ(LogService::Instance().FindNotificationAppender(), nullptr);
  const int calls = second.calls;
  camera.PrintLineToZantoLog(b);
  EXPECT_EQ(second.calls, calls);
}

// One thread registers and removes while another logs through a callback that removes itself:
// neither waits for the other for ever, and the appender ends attached exactly while a
// registration is left.
void RemoveSelf(TZANTOLogEventDetails*, void* context) {
  auto* camera = static_cast<CZANTO_DLL*>(context);
  camera->UnRegisterLogEventCallback(&RemoveSelf, context);
}

TEST_F(LogEvents, RegistrationsFromTwoThreadsAndFromCallbacksKeepTheAppenderInLine) {
  CZANTO_DLL camera;
  camera.SetLogLevel(LogLevel_Debug);
  Received r;
  std::thread other([&camera, &r] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(camera.RegisterLogEventCallback(&OnLine, &r), zantoSuccess);
      EXPECT_EQ(camera.UnRegisterLogEventCallback(&OnLine, &r), zantoSuccess);
    }
  });
  char line[] = "a line while the other thread registers";
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(camera.RegisterLogEventCallback(&RemoveSelf, &camera), zantoSuccess);
    camera.PrintLineToZantoLog(line);
  }
  other.join();
  EXPECT_EQ(camera.RegisterLogEventCallback(&OnLine, &r), zantoSuccess);
  EXPECT_NE(LogService::Instance().FindNotificationAppender(), nullptr);
  camera.PrintLineToZantoLog(line);
  EXPECT_EQ(camera.UnRegisterLogEventCallback(&OnLine, &r), zantoSuccess);
  EXPECT_EQ(LogService::Instance().FindNotificationAppender(), nullptr);
}

// A callback that replaces itself: its removal of the last registration detaches the appender
// inside the delivery; its new registration is attached outside the delivery, never by the
// delivering thread (adding an appender there takes log4cxx's locks in the reverse of their
// order at reconfiguration and shutdown, which ThreadSanitizer reports).
struct Replacing {
  CZANTO_DLL* camera = nullptr;
  Received* successor = nullptr;
};
void ReplaceSelf(TZANTOLogEventDetails*, void* context) {
  auto* r = static_cast<Replacing*>(context);
  EXPECT_EQ(r->camera->UnRegisterLogEventCallback(&ReplaceSelf, context), zantoSuccess);
  EXPECT_EQ(r->camera->RegisterLogEventCallback(&OnLine, r->successor), zantoSuccess);
}

TEST_F(LogEvents, ACallbackReplacingItselfHasItsSuccessorAttachedAfterTheDelivery) {
  CZANTO_DLL camera;
  camera.SetLogLevel(LogLevel_Debug);
  Received successor;
  Replacing replacing{&camera, &successor};
  ASSERT_EQ(camera.RegisterLogEventCallback(&ReplaceSelf, &replacing), zantoSuccess);
  char first[] = "the line that replaces the callback", second[] = "a line for the successor";
  camera.PrintLineToZantoLog(first);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto appender = LogService::Instance().FindNotificationAppender();
    if (appender && appender->Owner()) break;
    if (std::chrono::steady_clock::now() > deadline) FAIL() << "the successor was never attached";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  camera.PrintLineToZantoLog(second);
  EXPECT_TRUE(Has(successor, second));
  EXPECT_FALSE(Has(successor, first));
  EXPECT_EQ(camera.UnRegisterLogEventCallback(&OnLine, &successor), zantoSuccess);
  EXPECT_EQ(LogService::Instance().FindNotificationAppender(), nullptr);
}

// A callback that does not return holds log4cxx's lock; a thread bringing the appender in line
// waits behind it, and a registration behind that one comes back within its time limit.
struct Stalled {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, release = false;
};
void Stall(TZANTOLogEventDetails*, void* context) {
  auto* s = static_cast<Stalled*>(context);
  std::unique_lock<std::mutex> lock(s->mutex);
  s->inside = true;
  s->changed.notify_all();
  s->changed.wait(lock, [s] { return s->release; });
}
void Ignore(TZANTOLogEventDetails*, void*) {}

TEST_F(LogEvents, ARegistrationBehindAStalledCallbackComesBack) {
  CZANTO_DLL camera;
  camera.SetLogLevel(LogLevel_Debug);
  Stalled stalled;
  ASSERT_EQ(camera.RegisterLogEventCallback(&Stall, &stalled), zantoSuccess);
  char line[] = "a line whose callback stalls";
  std::thread logging([&] { camera.PrintLineToZantoLog(line); });
  bool inside = false;
  {
    std::unique_lock<std::mutex> lock(stalled.mutex);
    inside =
        stalled.changed.wait_for(lock, std::chrono::seconds(30), [&] { return stalled.inside; });
    stalled.release = !inside;
  }
  if (!inside) {
    logging.join();
    FAIL() << "the line never reached the callback";
  }
  // Removing the stalled callback leaves none: this thread detaches the appender and waits for
  // log4cxx behind the delivery.
  std::thread removing([&] { camera.UnRegisterLogEventCallback(&Stall, &stalled); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(camera.RegisterLogEventCallback(&Ignore, nullptr), zantoSuccess);
  const auto waited = std::chrono::steady_clock::now() - before;
  {
    std::lock_guard<std::mutex> lock(stalled.mutex);
    stalled.release = true;
  }
  stalled.changed.notify_all();
  logging.join();
  removing.join();
  EXPECT_LT(waited, std::chrono::seconds(30));
  // The registration left behind is in line once the stall is over.
  EXPECT_NE(LogService::Instance().FindNotificationAppender(), nullptr);
  EXPECT_EQ(camera.UnRegisterLogEventCallback(&Ignore, nullptr), zantoSuccess);
  EXPECT_EQ(LogService::Instance().FindNotificationAppender(), nullptr);
}

TEST_F(LogEvents, TheLastObjectDetachesTheAppenderFromTheLog) {
  Received r;
  {
    CZANTO_DLL camera;
    ASSERT_EQ(camera.RegisterLogEventCallback(&OnLine, &r), zantoSuccess);
  }
  EXPECT_EQ(LogService::Instance().FindNotificationAppender(), nullptr);
  const int calls = r.calls;
  ZLOG_WARN("after the teardown");
  EXPECT_EQ(r.calls, calls);
}

// --- Firmware logs against camsim.

class FirmwareLogs : public testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
    camsim = std::make_unique<devtest::CamsimDriver>(GetParam(), kClockFactor);
  }
  std::u16string Folder(const std::string& name) {
    fs::create_directories(fs::path(platform::SystemRoot()) / name);
    return Utf8ToWide((fs::path(platform::SystemRoot()) / name).string());
  }
  std::string LogText(const std::string& name) {
    std::string text;
    const fs::path dir = fs::path(platform::SystemRoot()) / name;
    if (!fs::exists(dir)) return text;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path());
      std::stringstream all;
      all << in.rdbuf();
      text += all.str();
    }
    return text;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  static constexpr int kClockFactor = 20;
  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  std::unique_ptr<devtest::CamsimDriver> camsim;
};

CZANTO_DLL* g_streaming = nullptr;

// Hands each frame back; the depth stream runs on without further orders.
void OnFrame(TZANTOStreamWrapper* frame) {
  if (g_streaming) g_streaming->ReleaseFrame(0, frame);
}

TEST_P(FirmwareLogs, WhileDepthStreamsTheFirmwaresRecordsReachTheFolder) {
  const std::string cam = camsim->AddCamera(0x0AA3);
  camsim->SetState(cam, "fw.log_period_ms", "20");
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  g_streaming = &camera;
  ASSERT_EQ(camera.EnableFWLogs(100, Folder("fwlogs").c_str()), zantoSuccess);
  ASSERT_EQ(camera.InitCamera(StreamType_Depth), zantoSuccess);
  TZANTOStreamProfile depth;
  depth.streamType = StreamType_Depth;
  depth.depthResolution = Res_640x480;
  depth.depthFormat = DepthFormat_Z;
  depth.fps = 30;
  int handle = 0;
  ASSERT_EQ(camera.RegisterStream(&OnFrame, depth, handle), zantoSuccess);
  ASSERT_EQ(camera.GetFrame(handle), zantoSuccess);
  for (int i = 0; i < 300 && Count(LogText("fwlogs"), "Time measurement") < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  camera.CloseCamera(StreamType_Depth);
  EXPECT_EQ(camera.DisableFWLogs(), zantoSuccess);
  const std::string text = LogText("fwlogs");
  EXPECT_GE(Count(text, "Time measurement. Line : "), 5u);
  EXPECT_GE(Count(text, "Starting I2C write to device 0x6c offset 0x3012"), 1u);
  EXPECT_NE(text.find("Logger.c"), std::string::npos);
  // Enabling twice keeps the first folder.
  ASSERT_EQ(camera.EnableFWLogs(100, Folder("first").c_str()), zantoSuccess);
  EXPECT_EQ(camera.EnableFWLogs(100, Folder("second").c_str()), zantoSuccess);
  EXPECT_EQ(camera.DisableFWLogs(), zantoSuccess);
  EXPECT_TRUE(LogText("second").empty());
}

TEST_P(FirmwareLogs, TheFlashLogIsReadToItsEnd) {
  const std::string cam = camsim->AddCamera(0x0A66);
  camsim->SetState(cam, "fw.flash_log_events", "70");  // two blocks
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  EXPECT_EQ(camera.GetFlashLogs(Folder("flash").c_str()), zanto_Firmware_ERROR_NoDataToReturn);
  const std::string text = LogText("flash");
  EXPECT_EQ(Count(text, "Time measurement. Line : ") + Count(text, "Starting I2C write"), 70u);
}

INSTANTIATE_TEST_SUITE_P(Camsim, FirmwareLogs, testing::Values(Where::InProcess, Where::OwnProcess),
                         [](const testing::TestParamInfo<Where>& info) {
                           return std::string(devtest::WhereName(info.param));
                         });

}  // namespace

// The camera service's events over camsim's camera in another process: camsim's suspend, resume,
// unplug and plug reach the service module's control handler as the dispatcher hands them on
// (power events as control 13, device-interface events of KSCATEGORY_VIDEO as control 11, here
// through a hidden window of this process), with the real camera binding, nox::Service or the
// multi-camera service, and the process's nox::Platform. The camera streams open on the camera
// side are counted at the camera wrapper; the resume window's 6 s pass on the test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/dbt.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/clock.h"
#include "platform/win32/windows.h"
#include "service/host/device_platform.h"
#include "service/host/jv_service_module.h"
#include "service/host/service.h"
#include "service/common/active_stream_client_base.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "tests/service/capturing_logger.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint64_t kGuardMs = 20000;  // real time, every wait of this file
// How the test clock moves while the resumed pins start: steps of this many milliseconds, each
// followed by as long in real time, for less than the resume window in all.
constexpr uint64_t kStepMs = 2;
constexpr uint64_t kStepBudgetMs = 5000;
constexpr GUID kVideoCategory = platform::GuidFromText("6994AD05-93EF-11D0-A3CC-00A0C9223196");

bool WaitFor(const std::function<bool()>& done, uint64_t realMs = kGuardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The real camera wrapper, counting the camera streams it has open.
class StreamCountingWrapper : public nox::ICameraWrapper {
 public:
  StreamCountingWrapper(std::unique_ptr<nox::ICameraWrapper> inner,
                        std::shared_ptr<std::atomic<int>> open)
      : inner_(std::move(inner)), open_(std::move(open)) {}

  std::shared_ptr<nox::IStreamWrapper> CreateStream(nox::ProfileSet& profileSet,
                                                    nox::StreamCallbacks& callbacks,
                                                    QVRPowerState::State state) override {
    std::shared_ptr<nox::IStreamWrapper> stream =
        inner_->CreateStream(profileSet, callbacks, state);
    if (!stream) return stream;
    ++*open_;
    nox::IStreamWrapper* raw = stream.get();
    return std::shared_ptr<nox::IStreamWrapper>(
        raw, [stream = std::move(stream), open = open_](nox::IStreamWrapper*) mutable {
          stream.reset();
          --*open;
        });
  }
  _DeviceBaseInfo QueryPldBuffer() override { return inner_->QueryPldBuffer(); }
  QVRCapture::DeviceModel DeviceModel() const override { return inner_->DeviceModel(); }
  QVRCapture::Device::PropertyInfo QueryPropertyInfo(uint32_t p) override {
    return inner_->QueryPropertyInfo(p);
  }
  float QueryProperty(uint32_t p) override { return inner_->QueryProperty(p); }
  std::pair<bool, float> QueryPropertyAuto(uint32_t p) override {
    return inner_->QueryPropertyAuto(p);
  }
  void SetPropertyAuto(uint32_t p, int ifAuto, float v) override {
    inner_->SetPropertyAuto(p, ifAuto, v);
  }
  void SetProperty(uint32_t p, float v) override { inner_->SetProperty(p, v); }
  unsigned int GetSerializedProjectionSize() override {
    return inner_->GetSerializedProjectionSize();
  }
  std::vector<unsigned char> GetSerializedProjectionData() override {
    return inner_->GetSerializedProjectionData();
  }
  std::u16string Name() override { return inner_->Name(); }
  bool QueryFirmwareVersion(std::string& expected, std::string& actual) override {
    return inner_->QueryFirmwareVersion(expected, actual);
  }
  void RestoreProperties() override { inner_->RestoreProperties(); }
  void StoreProperties() override { inner_->StoreProperties(); }
  std::vector<nox::ProfileInfo>& StreamProfiles() override { return inner_->StreamProfiles(); }
  std::vector<int>& StreamTypes() override { return inner_->StreamTypes(); }
  bool IsStreamProfileSetValid(nox::ProfileSet& set) override {
    return inner_->IsStreamProfileSetValid(set);
  }
  int QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) override {
    return inner_->QueryPlatformCameraInfo(info);
  }
  int SetPlatformCameraResolution(bool rectified, _JvResolution resolution) override {
    return inner_->SetPlatformCameraResolution(rectified, resolution);
  }
  void Reinitialize(std::shared_ptr<nox::IHardwareWrapper> hardware) override {
    ++reinitializations;
    inner_->Reinitialize(std::move(hardware));
  }

  std::atomic<int> reinitializations{0};

 private:
  std::unique_ptr<nox::ICameraWrapper> inner_;
  std::shared_ptr<std::atomic<int>> open_;
};

// The real camera family, whose wrappers count their streams.
class StreamCountingCamera : public zanto::Camera {
 public:
  std::unique_ptr<nox::ICameraWrapper> CreateCameraWrapper() override {
    auto wrapper =
        std::make_unique<StreamCountingWrapper>(zanto::Camera::CreateCameraWrapper(), open);
    last = wrapper.get();
    return wrapper;
  }
  std::shared_ptr<std::atomic<int>> open = std::make_shared<std::atomic<int>>(0);
  StreamCountingWrapper* last = nullptr;
};

// A device-list subscriber as a client's camera object holds it.
class ListCallback final : public IJv3dDeviceListChangedCallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnDeviceListChanged() override {
    ++calls;
    return S_OK;
  }
  std::atomic<int> calls{0};
};

// One streaming client of a capture device: counts its frames and keeps its service messages.
class Client {
 public:
  explicit Client(nox::ProfileSet set, uint64_t id)
      : handler_(std::make_shared<nox::StreamClientHandler>()),
        records_(std::make_shared<Records>()) {
    handler_->flagCallback = [records = records_](_Jv3dBufferFlag flag) {
      std::lock_guard<std::mutex> lock(records->mutex);
      records->messages.push_back(flag);
    };
    handler_->bufferCallback = [records = records_](IJv3dBuffer*, _JvSampleMetaData*) {
      ++records->frames;
    };
    parameters.priority = nox::kClientPrioritySdk;
    parameters.handler = handler_;
    parameters.clientId = id;
    parameters.profileSet = std::move(set);
  }
  int Frames() const { return records_->frames.load(); }
  std::vector<_Jv3dBufferFlag> Messages() {
    std::lock_guard<std::mutex> lock(records_->mutex);
    return records_->messages;
  }
  // At least `more` frames beyond `from` arrive.
  bool FramesAfter(int from, int more = 3) {
    return WaitFor([&] { return Frames() >= from + more; });
  }

  nox::StreamStartParameters parameters;

 private:
  struct Records {
    std::mutex mutex;
    std::vector<_Jv3dBufferFlag> messages;
    std::atomic<int> frames{0};
  };
  std::shared_ptr<nox::StreamClientHandler> handler_;
  std::shared_ptr<Records> records_;

 public:
  std::shared_ptr<nox::ActiveStreamClientBase> stream;  // last: ends first
};

nox::ProfileSet ColourSet() {
  return {{{QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 60, 640, 480}}, false, 1};
}
nox::ProfileSet DepthSet() {
  return {{{QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, 640, 480},
           {QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 640, 480}},
          false,
          6};
}

// What the dispatcher does for a service: a hidden window registered for the video interfaces
// and the power broadcasts, on a thread of its own, hands each notification to the module's
// control handler and notes what `probe` saw right after the handler returned.
struct Handled {
  DWORD control;
  DWORD eventType;
  std::u16string path;
  int probe;
};

class HandlerFeed {
 public:
  HandlerFeed(CJvServiceQvrModule& module, std::function<int()> probe)
      : module_(module), probe_(std::move(probe)) {
    g_feed = this;
    thread_ = std::thread([this] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = u"SERVICEFEED";
      RegisterClassW(&wc);
      window_ = CreateWindowExW(0, u"SERVICEFEED", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
      DEV_BROADCAST_DEVICEINTERFACE_W filter{};
      filter.dbcc_size = sizeof filter;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      filter.dbcc_classguid = kVideoCategory;
      devices_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
      power_ = RegisterPowerSettingNotification(window_, &GUID_POWERSCHEME_PERSONALITY,
                                                DEVICE_NOTIFY_WINDOW_HANDLE);
      ready_ = true;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      UnregisterClassW(u"SERVICEFEED", nullptr);
    });
    WaitFor([this] { return ready_.load(); });
  }
  ~HandlerFeed() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    g_feed = nullptr;
  }
  bool Registered() const { return devices_ && power_; }

  std::vector<Handled> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Waits until `n` notifications of this control and event type were handled.
  bool WaitForHandled(DWORD control, DWORD eventType, size_t n) {
    return WaitFor([&] { return Count(control, eventType) >= n; });
  }
  size_t Count(DWORD control, DWORD eventType) {
    size_t n = 0;
    for (const Handled& h : Seen()) n += h.control == control && h.eventType == eventType;
    return n;
  }

 private:
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HandlerFeed* self = g_feed;
    if (message == WM_CLOSE) {
      if (self->devices_) UnregisterDeviceNotification(self->devices_);
      if (self->power_) UnregisterPowerSettingNotification(self->power_);
      DestroyWindow(window);
      PostQuitMessage(0);
      return TRUE;
    }
    if (message == WM_DEVICECHANGE && lParam) {
      auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
      CJvServiceQvrModule::HandlerEx(SERVICE_CONTROL_DEVICEEVENT, static_cast<DWORD>(wParam),
                                     record, &self->module_);
      self->Note(SERVICE_CONTROL_DEVICEEVENT, static_cast<DWORD>(wParam), record->dbcc_name);
      return TRUE;
    }
    if (message == WM_POWERBROADCAST) {
      CJvServiceQvrModule::HandlerEx(SERVICE_CONTROL_POWEREVENT, static_cast<DWORD>(wParam),
                                     nullptr, &self->module_);
      self->Note(SERVICE_CONTROL_POWEREVENT, static_cast<DWORD>(wParam), u"");
      return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  void Note(DWORD control, DWORD eventType, std::u16string path) {
    const int probe = probe_ ? probe_() : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({control, eventType, std::move(path), probe});
  }

  static inline HandlerFeed* g_feed = nullptr;
  CJvServiceQvrModule& module_;
  std::function<int()> probe_;
  std::thread thread_;
  HWND window_ = nullptr;
  HDEVNOTIFY devices_ = nullptr;
  HPOWERNOTIFY power_ = nullptr;
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::vector<Handled> seen_;
};

std::string Camsim(const std::string& args) {
  return tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, args);
}

// A serial as digits and upper-case letters without leading zeros: camsim and the binding write
// the same number differently.
std::string Normalised(const std::string& serial) {
  std::string out;
  for (char ch : serial) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    }
  }
  out.erase(0, out.find_first_not_of('0'));
  return out;
}

// "serial=" of the camera's line in camsim's list.
std::string SerialOf(const std::string& id) {
  std::istringstream lines(Camsim("list"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(id + " ", 0) != 0) continue;
    const size_t at = line.find(" serial=");
    if (at == std::string::npos) return {};
    const size_t end = line.find(' ', at + 8);
    return Normalised(
        line.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8));
  }
  return {};
}

// "key=" of the camera's line in camsim's list: its USB instance, part of every interface path.
std::string KeyOf(const std::string& id) {
  std::istringstream lines(Camsim("list"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(id + " ", 0) != 0) continue;
    const size_t at = line.find(" key=");
    if (at == std::string::npos) return {};
    const size_t end = line.find(' ', at + 5);
    return line.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
  }
  return {};
}

// The device's id (its depth interface's path), lower-cased.
std::string DidOf(const std::shared_ptr<nox::CaptureDeviceBase>& device) {
  const _DeviceBaseInfo info = device->GetDeviceInfo();
  std::string did;
  for (size_t i = 0; i < 256 && info.did[i] != 0; ++i) {
    did.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(info.did[i]))));
  }
  return did;
}

std::string SerialOf(const nox::CaptureDevice& device) {
  const _DeviceBaseInfo info = device.GetDeviceInfo();
  std::string serial;
  for (size_t i = 0; i < 32 && info.serial[i] != 0; ++i) {
    serial.push_back(static_cast<char>(info.serial[i]));
  }
  return Normalised(serial);
}

int DeviceCount() { return nox::Platform::Instance().QueryDeviceNum(0); }

// camsim with its cameras, the module (the handler's context) with the service it made, a
// subscriber of nox::Platform and the feed of notifications to the handler.
class ServiceEventsCamsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
    AddCamera();
    nox::Platform::Instance().SubscribeToDeviceListChanged(
        std::shared_ptr<IJv3dDeviceListChangedCallback>(&listener_,
                                                        [](IJv3dDeviceListChangedCallback*) {}));
  }
  void TearDown() override {
    feed_.reset();
    clients_.clear();
    // The service waits for its tasks: a watchdog asleep on the test clock is woken first, and
    // what it does then waits on the real clock.
    if (clock_) {
      clock_->Advance(nox::Service::kResumeWindowMs);
      platform::SetClock(nullptr);
    }
    module_.reset();
    clock_.reset();
    nox::Platform::Instance().UnsubscribeToDeviceListChanged(
        std::shared_ptr<IJv3dDeviceListChangedCallback>(&listener_,
                                                        [](IJv3dDeviceListChangedCallback*) {}));
    EXPECT_EQ(DeviceCount(), 0);
    for (const std::string& id : ids_) tstest::RunCamsim(CAMSIM_EXECUTABLE, "remove " + id);
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
  }

  // A camera with the firmware the binding expects.
  void AddCamera() {
    ids_.push_back(tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66"));
    Camsim("state " + ids_.back() + " firmware_version 2.60.0.0");
  }

  // The single-camera service over the camera, fed by camsim's notifications.
  void StartService() {
    module_ = std::make_unique<CJvServiceQvrModule>(camera_);
    auto service = std::make_unique<nox::Service>(camera_, [](std::u16string, WORD) {});
    service_ = service.get();
    module_->SetServiceForTesting(std::move(service));
    StartFeed();
  }
  void StartFeed() {
    feed_ =
        std::make_unique<HandlerFeed>(*module_, [open = camera_->open] { return open->load(); });
    ASSERT_TRUE(feed_->Registered());
  }

  Client& Stream(nox::ProfileSet set) {
    clients_.push_back(std::make_unique<Client>(std::move(set), clients_.size() + 1));
    Client& client = *clients_.back();
    std::shared_ptr<nox::CaptureDevice> device = service_->DeviceForTesting();
    EXPECT_TRUE(device);
    if (device) client.stream = device->AddClient(client.parameters);
    return client;
  }

  void InstallTestClock() {
    clock_ = std::make_unique<platform::TestClock>();
    platform::SetClock(clock_.get());
  }

  std::unique_ptr<tstest::ChildProcess> camsim_;
  std::vector<std::string> ids_;
  tstest::CapturingLogger log_{qvrlog::kDebug};
  ListCallback listener_;
  std::shared_ptr<StreamCountingCamera> camera_ = std::make_shared<StreamCountingCamera>();
  // Declared before the module: it outlives the service's watchdogs asleep on it.
  std::unique_ptr<platform::TestClock> clock_;
  std::unique_ptr<CJvServiceQvrModule> module_;
  nox::Service* service_ = nullptr;
  std::vector<std::unique_ptr<Client>> clients_;
  std::unique_ptr<HandlerFeed> feed_;
};

bool Logged(tstest::CapturingLogger& log, const std::string& text) {
  for (const tstest::LogRecord& r : log.Records()) {
    if (r.message == text) return true;
  }
  return false;
}

// Around a suspend: the handler returns only once the pins have let go of the camera's streams;
// the resume opens them again and the clients get frames within the window; 6 s later the
// watchdog closes the window with the device the suspend found, or, the camera gone, tears the
// platform down and tells the subscribers.
struct SuspendCase {
  const char* name;
  std::vector<std::string> whileAsleep;  // camsim commands between suspend and resume ("%" = id)
  bool cameraBack;                       // the camera is there after the resume
};

class ServiceSuspendCamsimTest : public ServiceEventsCamsimTest,
                                 public ::testing::WithParamInterface<SuspendCase> {};

TEST_P(ServiceSuspendCamsimTest, PinsPauseInTheHandlerAndTheWatchdogRestoresThem) {
  const SuspendCase& c = GetParam();
  StartService();
  const std::shared_ptr<nox::CaptureDevice> device = service_->DeviceForTesting();
  ASSERT_TRUE(device);
  Client& colour = Stream(ColourSet());
  Client& depth = Stream(DepthSet());
  ASSERT_TRUE(colour.FramesAfter(0));
  ASSERT_TRUE(depth.FramesAfter(0));
  ASSERT_EQ(camera_->open->load(), 2);
  const int told = listener_.calls.load();

  Camsim("suspend");
  ASSERT_TRUE(feed_->WaitForHandled(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 1));
  for (const Handled& h : feed_->Seen()) {
    if (h.control == SERVICE_CONTROL_POWEREVENT && h.eventType == PBT_APMSUSPEND) {
      EXPECT_EQ(h.probe, 0) << "camera streams open when the suspend handler returned";
    }
  }
  EXPECT_TRUE(service_->StateForTesting().suspendResumeState);
  const int colourAsleep = colour.Frames();
  const int depthAsleep = depth.Frames();
  // The test clock goes in now, while the camera streams are closed: streams that run across the
  // swap see their clock jump back. Until the resume it moves about as fast as real time (the
  // binding waits on it while the camera goes and comes back).
  InstallTestClock();
  const auto stepFor = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      clock_->Advance(kStepMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    return true;
  };
  const size_t removals = feed_->Count(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE);
  for (std::string command : c.whileAsleep) {
    const size_t at = command.find('%');
    if (at != std::string::npos) command.replace(at, 1, ids_[0]);
    Camsim(command);
    if (command.rfind("unplug", 0) == 0) {
      ASSERT_TRUE(stepFor([&] {
        return feed_->Count(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE) >= removals + 1;
      }));
      ASSERT_TRUE(stepFor([&] { return service_->RunningTasksForTesting() == 0; }));
    } else {
      ASSERT_TRUE(stepFor([&] { return camera_->last->reinitializations.load() >= 2; }));
    }
  }
  // Within the window the device stays and nobody hears of a change; the pins stay paused
  // unless the camera came back (its arrival resumes them).
  EXPECT_EQ(service_->DeviceForTesting(), device);
  EXPECT_EQ(listener_.calls.load(), told);
  if (c.whileAsleep.size() != 2) {
    EXPECT_EQ(colour.Frames(), colourAsleep);
    EXPECT_EQ(depth.Frames(), depthAsleep);
  }

  // The test clock moves on the same way while the pins come back, short of the window.
  Camsim("resume");
  ASSERT_TRUE(feed_->WaitForHandled(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, 1));
  uint64_t stepped = 0;
  const auto step = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (stepped >= kStepBudgetMs) return false;
      clock_->Advance(kStepMs);
      stepped += kStepMs;
      std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    return true;
  };
  if (c.cameraBack) {
    EXPECT_TRUE(step(
        [&] { return colour.Frames() >= colourAsleep + 3 && depth.Frames() >= depthAsleep + 3; }));
    EXPECT_EQ(camera_->open->load(), 2);
  }
  // The resume-streams task has ended: only the watchdog is left, and the window is open.
  EXPECT_TRUE(step([&] { return service_->RunningTasksForTesting() == 1; }));
  EXPECT_TRUE(service_->StateForTesting().suspendResumeState);
  EXPECT_FALSE(Logged(log_, "StartResumedWatchdog elapsed."));

  // A whole window from now wakes the watchdog however late it fell asleep (behind the
  // resume-streams task on a busy machine); it may not have reached its sleep yet, so once more
  // if need be. Then the real clock again: the watchdog's own work waits on it.
  bool elapsed = false;
  for (int i = 0; i < 5 && !elapsed; ++i) {
    clock_->Advance(nox::Service::kResumeWindowMs);
    elapsed = WaitFor([&] { return Logged(log_, "StartResumedWatchdog elapsed."); }, 1000);
  }
  platform::SetClock(nullptr);
  ASSERT_TRUE(elapsed);
  ASSERT_TRUE(WaitFor([&] { return !service_->StateForTesting().suspendResumeState; }));
  if (c.cameraBack) {
    EXPECT_EQ(service_->DeviceForTesting(), device);
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_EQ(listener_.calls.load(), told);
    const int colourAwake = colour.Frames();
    EXPECT_TRUE(colour.FramesAfter(colourAwake));
    for (auto& client : clients_) {
      EXPECT_TRUE(client->Messages().empty()) << "message " << client->Messages().front();
    }
  } else {
    EXPECT_TRUE(WaitFor([&] { return DeviceCount() == 0 && listener_.calls.load() == told + 1; }));
    EXPECT_FALSE(service_->DeviceForTesting());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Camera, ServiceSuspendCamsimTest,
    ::testing::Values(SuspendCase{"Stays", {}, true},
                      SuspendCase{"GoneAfterTheResume", {"unplug %"}, false},
                      SuspendCase{"UnpluggedAndPluggedWhileAsleep", {"unplug %", "plug %"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Out of a suspend, an unplug tears the platform down (its clients told the device is lost) and
// a plug re-initialises it with a new device that streams; each change reaches the subscribers.
TEST_F(ServiceEventsCamsimTest, UnplugAndPlugTearDownAndReinitialiseTellingSubscribers) {
  StartService();
  // Held weakly: the device goes (telling its clients) once the service lets go of it.
  const std::weak_ptr<nox::CaptureDevice> first = service_->DeviceForTesting();
  ASSERT_FALSE(first.expired());
  ASSERT_EQ(DeviceCount(), 1);
  Client& before = Stream(DepthSet());
  ASSERT_TRUE(before.FramesAfter(0));
  const int told = listener_.calls.load();

  Camsim("unplug " + ids_[0]);
  ASSERT_TRUE(WaitFor([&] { return DeviceCount() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return listener_.calls.load() == told + 1; }));
  EXPECT_FALSE(service_->DeviceForTesting());
  EXPECT_TRUE(first.expired());
  // The client hears that its stream ended: the removal tells it the device is lost, unless its
  // pin met the unplugged camera's failing stream first and ended it with an error.
  EXPECT_TRUE(WaitFor([&] {
    for (_Jv3dBufferFlag flag : before.Messages()) {
      if (flag == JV_3D_BUFFER_FLAG_DEVICE_LOST || flag == JV_3D_BUFFER_FLAG_ERROR) return true;
    }
    return false;
  })) << before.Messages().size()
      << " messages";
  EXPECT_EQ(camera_->open->load(), 0);

  Camsim("plug " + ids_[0]);
  ASSERT_TRUE(WaitFor([&] { return DeviceCount() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return listener_.calls.load() == told + 2; }));
  ASSERT_TRUE(WaitFor([&] { return service_->RunningTasksForTesting() == 0; }));
  const std::shared_ptr<nox::CaptureDevice> second = service_->DeviceForTesting();
  ASSERT_TRUE(second);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(SerialOf(*second), SerialOf(ids_[0]));
  const nox::Service::State state = service_->StateForTesting();
  EXPECT_EQ(state.connectCounter, state.disconnectCounter);
  Client& after = Stream(DepthSet());
  EXPECT_TRUE(after.FramesAfter(0));
  EXPECT_EQ(listener_.calls.load(), told + 2);
}

// "-multi-experimental": every camera is a device of its own; unplugging one removes just its
// device, and the subscribers hear of it.
TEST_F(ServiceEventsCamsimTest, MultiCameraServiceRegistersBothAndUnplugRemovesJustOne) {
  AddCamera();
  module_ = std::make_unique<MultiCamServiceModule>(camera_);
  module_->SetServiceForTesting(module_->CreateService());
  StartFeed();
  ASSERT_EQ(DeviceCount(), 2);
  std::string kept = KeyOf(ids_[0]);
  std::string unplugged = KeyOf(ids_[1]);
  for (std::string* key : {&kept, &unplugged}) {
    for (char& ch : *key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  ASSERT_FALSE(kept.empty());
  ASSERT_NE(kept, unplugged);
  const auto devicesOf = [](const std::string& key) {
    int n = 0;
    for (unsigned i = 0; i < static_cast<unsigned>(DeviceCount()); ++i) {
      n += DidOf(nox::Platform::Instance().GetDevice(i, 0)).find(key) != std::string::npos;
    }
    return n;
  };
  EXPECT_EQ(devicesOf(kept), 1);
  EXPECT_EQ(devicesOf(unplugged), 1);
  const int told = listener_.calls.load();

  Camsim("unplug " + ids_[1]);
  ASSERT_TRUE(WaitFor([&] { return DeviceCount() == 1; }));
  EXPECT_EQ(devicesOf(kept), 1);
  EXPECT_TRUE(WaitFor([&] { return listener_.calls.load() == told + 1; }));

  // Plugged back, it arrives while the service lists the cameras, and is registered again.
  Camsim("plug " + ids_[1]);
  ASSERT_TRUE(WaitFor([&] { return DeviceCount() == 2; }));
  EXPECT_TRUE(WaitFor([&] { return devicesOf(kept) == 1 && devicesOf(unplugged) == 1; }));
}

// A camera the service has never seen, arriving after it started: registered when it arrives,
// and it streams.
TEST_F(ServiceEventsCamsimTest, ACameraFirstSeenAfterTheStartIsRegisteredWhenItArrives) {
  Camsim("remove " + ids_[0]);
  ids_.clear();
  StartService();
  ASSERT_EQ(DeviceCount(), 0);
  const int told = listener_.calls.load();
  AddCamera();
  ASSERT_TRUE(WaitFor([&] { return DeviceCount() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return listener_.calls.load() == told + 1; }));
  Client& client = Stream(DepthSet());
  EXPECT_TRUE(client.FramesAfter(0));
}

// Each camera's device of the multi-camera service carries that camera's firmware version,
// serial number and OEM id, as the single-camera service's device does.
TEST_F(ServiceEventsCamsimTest, MultiCameraServiceDevicesCarryTheirCamerasInformation) {
  AddCamera();
  Camsim("state " + ids_[1] + " firmware_version 2.60.1.7");
  Camsim("state " + ids_[1] + " oem_id 0x80000002");
  Camsim("state " + ids_[0] + " oem_id 0x80000001");
  module_ = std::make_unique<MultiCamServiceModule>(camera_);
  module_->SetServiceForTesting(module_->CreateService());
  StartFeed();
  ASSERT_EQ(DeviceCount(), 2);
  struct Expected {
    std::string key, serial;
    uint32_t oemId;
    int32_t firmware[4];
  };
  const Expected expected[] = {{KeyOf(ids_[0]), SerialOf(ids_[0]), 0x80000001u, {2, 60, 0, 0}},
                               {KeyOf(ids_[1]), SerialOf(ids_[1]), 0x80000002u, {2, 60, 1, 7}}};
  for (const Expected& e : expected) {
    ASSERT_FALSE(e.serial.empty());
    std::string key = e.key;
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    int found = 0;
    for (unsigned i = 0; i < static_cast<unsigned>(DeviceCount()); ++i) {
      const std::shared_ptr<nox::CaptureDeviceBase> device =
          nox::Platform::Instance().GetDevice(i, 0);
      if (DidOf(device).find(key) == std::string::npos) continue;
      ++found;
      const _DeviceBaseInfo info = device->GetDeviceInfo();
      std::string serial;
      for (size_t k = 0; k < 32 && info.serial[k] != 0; ++k)
        serial.push_back(static_cast<char>(info.serial[k]));
      EXPECT_EQ(Normalised(serial), e.serial) << key;
      EXPECT_EQ(static_cast<uint32_t>(info.oemID), e.oemId) << key;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(info.firmware[k], e.firmware[k]) << key << " " << k;
      EXPECT_EQ(info.deviceModel, QVRCapture::DEVICE_MODEL_M410) << key;
    }
    EXPECT_EQ(found, 1) << key;
  }
}

}  // namespace

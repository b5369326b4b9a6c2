// Test double of the stream state machine and a fixture with a simulated camera in camera slot 0
// of the device manager, for the video side of the hardware library.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include "camsim/simulator.h"
#include "hwlib/base/log_service.h"
#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/video/fw_error_types.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/video/stream_sink.h"
#include "hwlib/hal/video/video_context.h"
#include "tests/platform/mf/video_test_helpers.h"
#include "tests/support/event_recorder.h"

using namespace log4cxx;

// Collects the messages of the library log while it lives.
class CapturingAppender : public log4cxx::AppenderSkeleton {
 public:
  // The cast map chains to the base skeleton, so log4cxx can use this object through its appender
  // interfaces when it is added to a logger.
  DECLARE_LOG4CXX_OBJECT(CapturingAppender)
  BEGIN_LOG4CXX_CAST_MAP()
  LOG4CXX_CAST_ENTRY(CapturingAppender)
  LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
  END_LOG4CXX_CAST_MAP()
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
    // Count may run on the test thread while another thread logs, so both take this lock.
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(event->getRenderedMessage());
  }
  void close() override {}
  bool requiresLayout() const override { return false; }
  // Matches whole messages only: a line that merely contains the text isn't counted, so pass the
  // complete rendered message.
  size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& line : lines) n += line == text ? 1 : 0;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};
inline IMPLEMENT_LOG4CXX_OBJECT(CapturingAppender)

    namespace videotest {
  class LogCapture {
   public:
    LogCapture()
        : logger_(LogService::Instance().GetLogger()),
          appender_(std::make_shared<CapturingAppender>()) {
      // The level is saved before it is lowered to debug, so that debug messages reach the
      // appender and the destructor can put the old level back. Nested captures must end in
      // reverse order, or a wrong level stays behind.
      previous_ = logger_->getLevel();
      logger_->setLevel(log4cxx::Level::getDebug());
      logger_->addAppender(appender_);
    }
    ~LogCapture() {
      logger_->removeAppender(appender_);
      logger_->setLevel(previous_);
    }
    size_t Count(const std::string& text) { return appender_->Count(text); }

   private:
    log4cxx::LoggerPtr logger_;
    std::shared_ptr<CapturingAppender> appender_;
    log4cxx::LevelPtr previous_;
  };

  // Keeps a sample's size, stamps and status but not its data pointer, so a record stays valid
  // after the delivery has returned.
  struct Sample {
    bool color;
    int64_t size;
    uint64_t timeStamp;
    uint64_t raw;
    Zanto::TZANTO_STATUS status;
  };

  // Records every sample; can hold the delivering thread at a gate.
  class FakeStreamHandler : public StreamSink {
   public:
    void OnColorSample(const VideoSample& s) override {
      Record({true, s.size, s.timeStamp, s.rawTimeStamp, s.status});
    }
    void OnDepthSample(const VideoSample& s) override {
      Record({false, s.size, s.timeStamp, s.rawTimeStamp, s.status});
    }
    // The flags are atomics, so a test can flip them while the delivering thread asks.
    bool IsColorStreaming() override { return colorStreaming.load(); }
    bool IsDepthStreaming() override { return depthStreaming.load(); }
    Zanto::TZANTO_STATUS IsColorProfileAvailableToUser(Zanto::TColorFormat format) override {
      return format == Zanto::ColorFormat_INV_RAW16 ? Zanto::zantoSupporedInInternalBuildOnly
                                                    : Zanto::zantoSuccess;
    }
    // Relies on the enum's order: each format after DepthFormat_Last counts as internal.
    Zanto::TZANTO_STATUS IsDepthProfileAvailableToUser(Zanto::TDepthFormat format) override {
      return format > Zanto::DepthFormat_Last ? Zanto::zantoSupporedInInternalBuildOnly
                                              : Zanto::zantoSuccess;
    }
    bool RestrictedAbilitiesOpened() override { return restricted.load(); }
    // Fails until a test sets a resolution. On success only the resolution is written, and the
    // caller's other profile fields stay as they were.
    Zanto::TZANTO_STATUS GetColorStreamProfile(Zanto::TZANTOStreamProfile* out) override {
      if (colorResolution == Zanto::Res_None) return Zanto::zantoFailure;
      out->colorResolution = colorResolution;
      return Zanto::zantoSuccess;
    }
    Zanto::TZANTO_STATUS GetDepthStreamProfile(Zanto::TZANTOStreamProfile* out) override {
      if (depthResolution == Zanto::Res_None) return Zanto::zantoFailure;
      out->depthResolution = depthResolution;
      return Zanto::zantoSuccess;
    }
    // Any part other than CamType_Color counts as depth.
    void CountDroppedFrame(TCamType part) override {
      (part == CamType_Color ? droppedColor : droppedDepth)++;
    }
    Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property, Zanto::RangeF32&, float&, float&,
                                           bool&) override {
      return Zanto::zantoNotSupported;
    }

    // Lock order is the camera's mutex first, then the double's own. With the gate closed, the
    // wait gives up only the second one, so a thread that needs the camera's mutex stays blocked
    // until OpenGate.
    void Record(const Sample& s) {
      // As the stream state machine does: its state is guarded by the camera's mutex.
      std::unique_lock<std::recursive_mutex> camera;
      if (std::recursive_mutex* m = cameraMutex.load())
        camera = std::unique_lock<std::recursive_mutex>(*m);
      std::unique_lock<std::mutex> lock(mutex);
      // The sample is stored and announced before the gate is tested, so a test can wait for
      // entered to reach 1 and know that the deliverer is inside, held at the gate.
      samples.push_back(s);
      ++entered;
      changed.notify_all();
      changed.wait(lock, [&] { return !gateClosed; });
    }
    // The predicate runs with the mutex held: it may read samples or call Count, but must not call
    // OpenGate, which locks again. Only Record and OpenGate notify, so a predicate on another
    // field may not be rechecked until the timeout. Returns false if it still fails then.
    template <class Pred>
    bool WaitFor(Pred pred, int ms = 5000) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(); });
    }
    // Takes no lock itself, which lets WaitFor predicates call it. Elsewhere, hold the mutex or
    // make sure that delivery has ended.
    size_t Count(bool color, Zanto::TZANTO_STATUS status = Zanto::zantoSuccess) {
      size_t n = 0;
      for (const auto& s : samples) n += (s.color == color && s.status == status) ? 1 : 0;
      return n;
    }
    void OpenGate() {
      std::lock_guard<std::mutex> lock(mutex);
      gateClosed = false;
      changed.notify_all();
    }

    std::mutex mutex;  // guards samples, entered, gateClosed
    std::condition_variable changed;
    std::vector<Sample> samples;
    int entered = 0;
    bool gateClosed = false;
    std::atomic<std::recursive_mutex*> cameraMutex{nullptr};
    std::atomic<bool> colorStreaming{false};
    std::atomic<bool> depthStreaming{false};
    std::atomic<bool> restricted{false};
    std::atomic<int> droppedColor{0};
    std::atomic<int> droppedDepth{0};
    // Plain fields, unlike the atomics above: set them before another thread can ask for a
    // profile.
    Zanto::TSurfaceResolution colorResolution = Zanto::Res_None;
    Zanto::TSurfaceResolution depthResolution = Zanto::Res_None;
  };

  // The slot's video context with the stream layer's services a test wants: the projection and
  // the depth sync delay answer as the test says, by
  // default as for no projection and a delay that reads.
  class TestVideoContext : public VideoContext {
   public:
    // Keeps a reference, so the slot's context must outlive this object.
    explicit TestVideoContext(VideoContext& slot) : slot_(slot) {}
    StreamSink* GetStreamSink() override { return slot_.GetStreamSink(); }
    Zanto::TZANTO_STATUS QueryProjectionProperty(Zanto::Property p, float& v) override {
      return projection ? projection(p, v) : Zanto::zantoNotSupported;
    }
    // With no function set it reports success and leaves the delay value untouched.
    Zanto::TZANTO_STATUS UpdateDepthDelay(int* delay) override {
      return depthDelay ? depthDelay(delay) : Zanto::zantoSuccess;
    }
    std::function<Zanto::TZANTO_STATUS(Zanto::Property, float&)> projection;
    std::function<Zanto::TZANTO_STATUS(int*)> depthDelay;

   private:
    VideoContext& slot_;
  };

  // A simulated camera whose device record sits in camera slot 0, with the double as its stream
  // handler. The HAL is made by each test (MakeHal) so a test may first install the test clock.
  class VideoFixture : public ::testing::Test {
   protected:
    // Derived fixtures override this to choose the camera. SetUp maps 0x0A66 and 0x0AA1 to
    // generation 1.0 and any other product to 1.5, so the default 0x0AA3 gives 1.5.
    virtual uint16_t ProductId() const { return 0x0AA3; }

    void SetUp() override {
      camera = sim.AddCamera(ProductId());
      SetState(sim, camera, "video.pacing", "off");
      manager = Manager::Instance();
      slot = manager->GetCamera(0);
      // A failure here ends SetUp, but TearDown still runs, which is why that tests the slot for
      // null.
      ASSERT_NE(nullptr, slot);
      Zanto::TZANTODeviceDetails details;
      details.Index = 0;
      for (const auto& r : sim.model().Interfaces()) {
        // Only this camera's interfaces of the one device class fill the record. Interface 0
        // becomes the colour device and any other number the depth device.
        if (r.camera != camera || r.classGuid != "{E5323777-F976-4F5B-9B55-B94699C46E44}") continue;
        auto& pair = r.interfaceNumber == 0 ? details.ColorDevice : details.DepthDevice;
        Zanto::CopyBoundedText(pair.FriendlyName, platform::Utf8ToUtf16(r.friendlyName).c_str(),
                               Zanto::kDeviceTextChars);
        Zanto::CopyBoundedText(pair.DevicePath, platform::Utf8ToUtf16(r.path).c_str(),
                               Zanto::kDeviceTextChars);
        (r.interfaceNumber == 0 ? details.ColorConnected : details.DepthConnected) = true;
      }
      details.Generation = ProductId() == 0x0A66 || ProductId() == 0x0AA1 ? Zanto::Generation_1_0
                                                                          : Zanto::Generation_1_5;
      // The hook runs after the defaults are filled in and before the slot gets them. A generation
      // changed here also reaches the error mapper made below.
      ConfigureDetails(details);
      slot->SetDeviceDetails(&details);
      handler = new FakeStreamHandler;
      slot->m_streamHandler = MakeOwned<StreamSink>(handler);
      video = std::make_unique<TestVideoContext>(slot->m_seams);
      slot->m_fwErrorCodeMapper = MakeOwned(new FWErrorCodeMapper(details.Generation));
    }
    virtual void ConfigureDetails(Zanto::TZANTODeviceDetails&) {}

    void TearDown() override {
      // The HAL goes first, because it was given pointers to the slot's context and the test
      // context, and through them can reach the stream handler destroyed below.
      hal.reset();
      if (slot) {
        // What the stream layer does once a close has returned.
        slot->MarkNotInUse(CamType_Color);
        slot->MarkNotInUse(CamType_Depth);
        slot->m_streamHandler.reset();
        slot->m_fwErrorCodeMapper.reset();
      }
    }

    // Call after SetUp, which fills the slot and video. On a second call the new HAL is built
    // before the old one is destroyed.
    void MakeHal() { hal = std::make_unique<MediaFoundationHal>(&slot->m_seams, video.get(), 0); }

    camsim::Simulator sim;
    std::string camera;
    Manager* manager = nullptr;
    CameraObject* slot = nullptr;
    FakeStreamHandler* handler = nullptr;  // owned by the slot
    std::unique_ptr<TestVideoContext> video;
    std::unique_ptr<MediaFoundationHal> hal;
  };

  // Real-time poll for state another thread changes.
  using tstest::Eventually;

}  // namespace videotest

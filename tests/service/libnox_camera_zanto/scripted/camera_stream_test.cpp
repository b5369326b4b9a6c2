// Camera streams and their power manager against the scripted library: registration and its
// failures, frame statuses as HRESULTs, the time base over a camera's streams, the drop ratios
// and the depth rate, events, external memory and unregistration when its steps fail.
#include "service/libnox_camera_zanto/camera_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/win32/timeapi.h"
#include "service/common/exceptions.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/libnox_camera_zanto/scripted/zanto_double.h"

namespace {

using tstest::ScriptedFrame;
using tstest::ZantoScript;
using Z = Zanto::TZANTO_STATUS;

// What reached the pin's callbacks; `held`: what the pin answers of every buffer.
struct Pin {
  std::mutex mutex;
  std::vector<int64_t> stamps;  // first image of each delivered frame
  std::vector<long> failures;
  std::vector<std::pair<int, int>> pools;
  int buffersHandedOut = 0;
  std::vector<unsigned char*> freed;
  std::vector<int> messages;
  bool throwOnImage = false;
  std::atomic<bool> held{false};
  unsigned char buffer[64] = {};

  nox::StreamCallbacks Callbacks() {
    nox::StreamCallbacks c;
    c.onImage = [this](nox::IImageWrapper& image) {
      std::lock_guard<std::mutex> lock(mutex);
      stamps.push_back(image.QueryImageInfos().at(0).timeStamp);
      if (throwOnImage) throw std::runtime_error("pin failed");
    };
    c.onFrameFailure = [this](long hr) {
      std::lock_guard<std::mutex> lock(mutex);
      failures.push_back(hr);
    };
    c.onBufferPoolInit = [this](int bytes, int count) {
      std::lock_guard<std::mutex> lock(mutex);
      pools.emplace_back(bytes, count);
    };
    c.onBufferNeeded = [this](unsigned char** out) {
      std::lock_guard<std::mutex> lock(mutex);
      *out = buffer + buffersHandedOut++;
    };
    c.onFreeBuffer = [this](unsigned char* b) {
      std::lock_guard<std::mutex> lock(mutex);
      freed.push_back(b);
    };
    c.onCameraMessage = [this](_Jv3dBufferFlag flag) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(flag);
    };
    c.isBufferHeld = [this](unsigned char*) { return held.load(); };
    return c;
  }
};

nox::ProfileSet Colour(int fps) {
  return {
      {nox::ProfileInfo(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, fps, 640, 480)},
      false,
      1};
}
nox::ProfileSet DepthIr(int fps) {
  return {
      {nox::ProfileInfo(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, fps, 640, 480),
       nox::ProfileInfo(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, fps, 640, 480)},
      false,
      6};
}
nox::ProfileSet Synced(int fps) {
  nox::ProfileSet set = DepthIr(fps);
  set.profiles.insert(set.profiles.begin(), Colour(fps).profiles[0]);
  set.synced = true;
  set.streams = 7;
  return set;
}

class CameraStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZantoScript::Get().Reset();
    wrapper_ = std::make_unique<zanto::CameraWrapper>();
    ZantoScript::Get().ClearCalls();
  }
  std::shared_ptr<nox::IStreamWrapper> Make(nox::ProfileSet set, QVRPowerState::State state,
                                            Pin& pin) {
    nox::StreamCallbacks callbacks = pin.Callbacks();
    return wrapper_->CreateStream(set, callbacks, state);
  }
  static int Handle() { return ZantoScript::Get().streams.rbegin()->first; }
  static std::vector<ScriptedFrame> Good(int n, int64_t stamp = 1000) {
    std::vector<ScriptedFrame> frames(n);
    for (int i = 0; i < n; ++i) frames[i].depthStamp = frames[i].colorStamp = stamp + i;
    return frames;
  }
  static bool Logged(tstest::CapturingLogger& log, const std::string& text) {
    for (const auto& r : log.Records()) {
      if (r.message == text) return true;
    }
    return false;
  }

  std::unique_ptr<zanto::CameraWrapper> wrapper_;
};

TEST_F(CameraStreamTest, Registration) {
  struct Case {
    const char* name;
    nox::ProfileSet set;
    Z registerStatus;
    bool eventCallback;  // registered while the stream lives
    const char* error;   // what() of the failure, or null
  };
  const Case cases[] = {
      {"colour", Colour(30), Zanto::zantoSuccess, false, nullptr},
      {"depth with infrared", DepthIr(60), Zanto::zantoSuccess, true, nullptr},
      {"synchronised", Synced(30), Zanto::zantoSuccess, true, nullptr},
      {"refused", DepthIr(60), Zanto::zantoFailure, false,
       "CameraException: Error Registering stream: 1010zantoFailure (1010) (1010)"},
      {"empty", nox::ProfileSet{}, Zanto::zantoSuccess, false, "invalid vector<T> subscript"},
      {"rejected", nox::ProfileSet{{Colour(30).profiles[0], Colour(30).profiles[0]}, true, 1},
       Zanto::zantoSuccess, false, "Invalid profile set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZantoScript::Get().ClearCalls();
    ZantoScript::Get().Queue("RegisterStream", {c.registerStatus});
    Pin pin;
    try {
      auto stream = Make(c.set, QVRPowerState::STATE_C0, pin);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(ZantoScript::Get().eventCallbacks.size(), c.eventCallback ? 1u : 0u);
      stream.reset();
      const std::vector<std::string> calls = ZantoScript::Get().Calls();
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(calls[calls.size() - 2].rfind("CloseCamera", 0), 0u);
      EXPECT_EQ(calls.back().substr(calls.back().size() - 6), " false");
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
      if (c.set.profiles.size() != 2 || c.registerStatus == Zanto::zantoSuccess) {
        EXPECT_EQ(ZantoScript::Get().Count("RegisterStream"), 0);
      }
    }
    // No camera event can reach a stream that is gone or never came to be.
    EXPECT_TRUE(ZantoScript::Get().eventCallbacks.empty());
  }
}

TEST_F(CameraStreamTest, FramesStatusesAndBadInput) {
  Pin pin;
  auto stream = Make(DepthIr(30), QVRPowerState::STATE_C0, pin);
  tstest::CapturingLogger log;
  std::vector<ScriptedFrame> frames(6);
  frames[0].status = Zanto::zantoFailedToStartStreamLackOfHwResources;
  frames[1].status = Zanto::zantoFailure;
  frames[3].nullRecord = true;
  frames[4].nullContext = true;
  ZantoScript::Get().DeliverFrames(Handle(), frames);
  EXPECT_EQ(pin.failures,
            (std::vector<long>{static_cast<long>(0xC00D3704u), static_cast<long>(0x80004005u)}));
  EXPECT_EQ(pin.stamps.size(), 2u);
  // Every frame the stream could own went back, failed ones included.
  EXPECT_EQ(ZantoScript::Get().released, 4);
  EXPECT_TRUE(Logged(log, "Stream or usercontext is null"));

  // A pin whose callback throws: the frame still goes back, the failure is reported.
  pin.throwOnImage = true;
  ZantoScript::Get().DeliverFrames(Handle(), Good(1));
  EXPECT_EQ(ZantoScript::Get().released, 5);
  EXPECT_EQ(pin.failures.back(), static_cast<long>(0x80004005u));

  ZantoScript::Get().Queue("GetFrame",
                           {Zanto::zantoSuccess, Zanto::zantoFailure, Zanto::zantoItemUnAvailable});
  EXPECT_TRUE(stream->ReadStreamAsync());
  EXPECT_FALSE(stream->ReadStreamAsync());
  EXPECT_THROW(stream->ReadStreamAsync(), nox::CameraException);
  EXPECT_TRUE(Logged(log, "GetFrame failed: zantoFailure (1010)."));
}

// A frame whose buffer a client still holds stays out of the library, which would write into it
// again, until the client lets go; the library's stream takes what is kept when it goes.
TEST_F(CameraStreamTest, AHeldFrameGoesBackOnlyOnceLetGo) {
  Pin pin;
  auto stream = Make(DepthIr(30), QVRPowerState::STATE_C0, pin);
  const int& released = ZantoScript::Get().released;
  pin.held = true;
  ZantoScript::Get().DeliverFrames(Handle(), Good(2));
  EXPECT_EQ(pin.stamps.size(), 2u);
  EXPECT_EQ(released, 0);
  EXPECT_TRUE(stream->ReadStreamAsync());
  EXPECT_EQ(released, 0);
  pin.held = false;
  EXPECT_TRUE(stream->ReadStreamAsync());  // a library with every frame kept would send none
  EXPECT_EQ(released, 2);

  pin.held = true;
  ZantoScript::Get().DeliverFrames(Handle(), Good(1));
  EXPECT_EQ(released, 2);
  pin.held = false;
  ZantoScript::Get().DeliverFrames(Handle(), Good(1));  // goes back at once, the kept one too
  EXPECT_EQ(released, 4);

  pin.held = true;
  ZantoScript::Get().DeliverFrames(Handle(), Good(1));
  stream.reset();
  EXPECT_EQ(released, 4);
}

TEST_F(CameraStreamTest, TimeBaseOverTheCamerasStreams) {
  Pin depthPin, colourPin;
  auto depth = Make(DepthIr(30), QVRPowerState::STATE_C0, depthPin);
  const int depthHandle = Handle();
  auto colour = Make(Colour(30), QVRPowerState::STATE_C0, colourPin);
  const int colourHandle = Handle();
  SYSTEMTIME first{2026, 12, 0, 27, 19, 0, 0, 0};
  FILETIME file{};
  ASSERT_TRUE(SystemTimeToFileTime(&first, &file));
  const int64_t base =
      static_cast<int64_t>(static_cast<uint64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime);
  // Three frames on each stream, frame i a second after the first on the system clock, its
  // stamp at 1000 + i.
  auto frames = [&](int from) {
    std::vector<ScriptedFrame> out = Good(3, 1000 + from);
    for (int i = 0; i < 3; ++i) {
      out[i].system = first;
      out[i].system.wSecond = static_cast<WORD>(from + i);
    }
    return out;
  };
  const std::vector<ScriptedFrame> a = frames(0), b = frames(3);
  ZantoScript::Get().DeliverFrames(depthHandle, a);
  ZantoScript::Get().DeliverFrames(colourHandle, b);
  const int64_t second = 10000000;
  // The first five frames each set the offset (system time - stamp); the sixth reuses the fifth.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(depthPin.stamps[i], base + i * second);
  EXPECT_EQ(colourPin.stamps[0], base + 3 * second);
  EXPECT_EQ(colourPin.stamps[1], base + 4 * second);
  EXPECT_EQ(colourPin.stamps[2], base + 4 * second + 1);
}

// The library leaves the stamp of a part a frame does not carry as it was, so a reused frame
// record can bring one that is already near the end of the 64-bit range: moving it wraps (and
// trapped as an overflow in the sanitizer build) while the frame's own stamp lands on the clock.
TEST_F(CameraStreamTest, AStampNearTheEndOfTheRangeIsMovedWithoutOverflow) {
  Pin pin;
  auto stream = Make(DepthIr(30), QVRPowerState::STATE_C0, pin);
  SYSTEMTIME at{2026, 12, 0, 27, 19, 0, 0, 0};
  FILETIME file{};
  ASSERT_TRUE(SystemTimeToFileTime(&at, &file));
  const int64_t base =
      static_cast<int64_t>(static_cast<uint64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime);
  std::vector<ScriptedFrame> frames = Good(6);
  for (ScriptedFrame& f : frames) {
    f.system = at;
    f.colorStamp = INT64_MAX - 5;  // a depth frame's colour stamp, moved many times before
  }
  ZantoScript::Get().DeliverFrames(Handle(), frames);
  ASSERT_EQ(pin.stamps.size(), 6u);
  for (int64_t stamp : pin.stamps) EXPECT_LT(std::llabs(stamp - base), 1000) << stamp - base;
}

// The library stamps synchronised frames on a timeline of their own, far from the single
// streams': after a depth stream measured the offset, a synchronised stream measures its own, so
// both kinds land on the system clock.
TEST_F(CameraStreamTest, SynchronisedStreamsKeepATimeBaseOfTheirOwn) {
  SYSTEMTIME at{2026, 12, 0, 27, 19, 0, 0, 0};
  FILETIME file{};
  ASSERT_TRUE(SystemTimeToFileTime(&at, &file));
  const int64_t base =
      static_cast<int64_t>(static_cast<uint64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime);
  auto frames = [&](int64_t stamp) {
    std::vector<ScriptedFrame> out = Good(6, stamp);
    for (ScriptedFrame& f : out) f.system = at;
    return out;
  };
  struct Case {
    const char* name;
    nox::ProfileSet set;
    int64_t stamp;  // the library's stamp of the stream's first frame
  };
  const Case cases[] = {
      {"depth with infrared", DepthIr(30), 1000},
      {"synchronised, on the library's other timeline", Synced(30), 4294967296LL * 10},
      {"colour, back on the single streams' timeline", Colour(30), 1006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pin pin;
    auto stream = Make(c.set, QVRPowerState::STATE_C0, pin);
    ZantoScript::Get().DeliverFrames(Handle(), frames(c.stamp));
    ASSERT_EQ(pin.stamps.size(), 6u);
    // Within the six frames' own spread of the system time: the first five measure, the sixth
    // keeps the fifth's offset (or the kind's earlier one).
    for (int64_t stamp : pin.stamps) EXPECT_LT(std::llabs(stamp - base), 1000) << stamp - base;
  }
}

TEST_F(CameraStreamTest, PowerStatesAndDropRatios) {
  struct Case {
    const char* name;
    nox::ProfileSet set;
    QVRPowerState::State initial;
    int delivered;         // of 8 good frames
    std::vector<int> fps;  // SetDynamicFps calls by the first frame
  };
  const Case cases[] = {
      {"depth 60 in state 1", DepthIr(60), QVRPowerState::STATE_C1, 8, {15}},
      {"depth 30 in state 0", DepthIr(30), QVRPowerState::STATE_C0, 8, {30}},
      {"colour 30 in state 1", Colour(30), QVRPowerState::STATE_C1, 4, {}},
      {"colour 60 in state 2", Colour(60), QVRPowerState::STATE_C2, 2, {}},
      {"colour 20 in state 1", Colour(20), QVRPowerState::STATE_C1, 8, {}},
      {"colour 30 in state 0", Colour(30), QVRPowerState::STATE_C0, 8, {}},
      {"synchronised in state 1", Synced(30), QVRPowerState::STATE_C1, 8, {15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZantoScript::Get().fpsSet.clear();
    ZantoScript::Get().ClearCalls();
    Pin pin;
    auto stream = Make(c.set, c.initial, pin);
    EXPECT_TRUE(ZantoScript::Get().fpsSet.empty());
    ZantoScript::Get().DeliverFrames(Handle(), Good(8));
    EXPECT_EQ(static_cast<int>(pin.stamps.size()), c.delivered);
    EXPECT_EQ(ZantoScript::Get().fpsSet, c.fps);
    // A dropped frame asks for the next one itself.
    EXPECT_EQ(ZantoScript::Get().Count("GetFrame"), 8 - c.delivered);
    EXPECT_EQ(ZantoScript::Get().released, 8);
    ZantoScript::Get().released = 0;
  }

  Pin pin;
  auto depth = Make(DepthIr(60), QVRPowerState::STATE_C1, pin);
  ZantoScript::Get().fpsSet.clear();
  depth->SetPowerState(QVRPowerState::STATE_C0);
  depth->SetPowerState(QVRPowerState::STATE_C0);  // the same state: nothing
  depth->SetPowerState(QVRPowerState::STATE_C2);
  depth->SetPowerState(QVRPowerState::STATE_C1);
  EXPECT_EQ(ZantoScript::Get().fpsSet, (std::vector<int>{60, 60, 15}));
  EXPECT_EQ(depth->QueryPowerState(), QVRPowerState::STATE_C1);
  {
    tstest::CapturingLogger log;
    ZantoScript::Get().Queue("SetDynamicFps", {Zanto::zantoFailure});
    depth->SetPowerState(QVRPowerState::STATE_C0);
    EXPECT_TRUE(Logged(log, "(Depth,IR) SetDynamicFps failed: zantoFailure (1010)."));
    EXPECT_EQ(depth->QueryPowerState(), QVRPowerState::STATE_C0);
  }
  Pin colourPin;
  auto colour = Make(Colour(30), QVRPowerState::STATE_C0, colourPin);
  ZantoScript::Get().fpsSet.clear();
  colour->SetPowerState(QVRPowerState::STATE_C1);
  EXPECT_TRUE(ZantoScript::Get().fpsSet.empty());
}

TEST_F(CameraStreamTest, EventsAndExternalMemory) {
  Pin pin;
  auto stream = Make(DepthIr(30), QVRPowerState::STATE_C0, pin);
  tstest::CapturingLogger log;
  ZantoScript::Get().FireEvent(3);
  ZantoScript::Get().FireEvent(1);
  ZantoScript::Get().FireEvent(3, /*nullContext=*/true);
  ZantoScript::Get().FireEvent(3, false, /*nullEvent=*/true);
  EXPECT_EQ(pin.messages, std::vector<int>{8});
  EXPECT_TRUE(Logged(log, "Null user context"));
  EXPECT_TRUE(Logged(log, "Null input"));

  std::vector<unsigned char*> buffers;
  ZantoScript::Get().RequestBuffers(Handle(), 640 * 480 * 3, 4, buffers);
  EXPECT_EQ(pin.pools, (std::vector<std::pair<int, int>>{{640 * 480 * 3, 4}}));
  EXPECT_EQ(buffers, (std::vector<unsigned char*>{pin.buffer, pin.buffer + 1, pin.buffer + 2,
                                                  pin.buffer + 3}));
  ZantoScript::Get().FreeBuffer(Handle(), buffers[2]);
  EXPECT_EQ(pin.freed, std::vector<unsigned char*>{pin.buffer + 2});
}

// Every scope the stream traces carries its signature text as the log's readers know it, after
// the stream's name where the stream has one.
TEST_F(CameraStreamTest, ScopeTracesCarryTheirSignatureTexts) {
  tstest::CapturingLogger log;
  {
    Pin pin;
    auto stream = Make(DepthIr(30), QVRPowerState::STATE_C0, pin);
    ZantoScript::Get().Queue("GetFrame", {Zanto::zantoSuccess});
    EXPECT_TRUE(stream->ReadStreamAsync());
    stream->SetPowerState(QVRPowerState::STATE_C1);
    ZantoScript::Get().FireEvent(3);
    std::vector<unsigned char*> buffers;
    ZantoScript::Get().RequestBuffers(Handle(), 640 * 480 * 3, 1, buffers);
    ZantoScript::Get().FreeBuffer(Handle(), buffers[0]);
    ZantoScript::Get().DeliverFrames(Handle(), Good(1));
  }
  const char* const texts[] = {
      "(Depth,IR) zanto::CameraWrapperStream::PowerManager::PowerManager(Zanto::CZANTO_DLL &, "
      "QVRPowerState::State, const std::basic_string<char, std::char_traits<char>, "
      "std::allocator<char>> &, int, int, bool)",
      "(Depth,IR) void zanto::CameraWrapperStream::RegisterStream()",
      "(Depth,IR) bool zanto::CameraWrapperStream::ReadStreamAsync()",
      "(Depth,IR) void zanto::CameraWrapperStream::SetPowerState(QVRPowerState::State)",
      "(Depth,IR) void zanto::CameraWrapperStream::PowerManager::SetPowerState("
      "QVRPowerState::State)",
      "(Depth,IR) void zanto::CameraWrapperStream::PowerManager::Apply()",
      "(Depth,IR) void zanto::CameraWrapperStream::PowerManager::ReapplyPowerState()",
      "(Depth,IR) void zanto::CameraWrapperStream::NotifyCalibrationUpdated()",
      "(Depth,IR) zanto::CameraWrapperStream::~CameraWrapperStream()",
      "(Depth,IR) void zanto::CameraWrapperStream::UnregisterStream()",
      "void __stdcall zanto::CameraWrapperStream::ImageCallback(Zanto::TZANTOStreamWrapper *)",
      "void __stdcall zanto::CameraWrapperStream::ExternalMemoryInitCallback(void *, int, int)",
      "void __stdcall zanto::CameraWrapperStream::ExternalMemoryGetBufferCallback(void *, "
      "unsigned char **)",
      "void __stdcall zanto::CameraWrapperStream::ExternalMemoryFreeBufferCallback(void *, "
      "unsigned char *)",
  };
  for (const char* text : texts) EXPECT_TRUE(Logged(log, text)) << text;
}

TEST_F(CameraStreamTest, UnregistrationGoesOnWhenStepsFail) {
  Pin pin;
  auto stream = Make(DepthIr(30), QVRPowerState::STATE_C0, pin);
  const int handle = Handle();
  ZantoScript::Get().ClearCalls();
  ZantoScript::Get().Queue("UnRegisterStream", {Zanto::zantoFailure});
  ZantoScript::Get().Queue("CloseCamera", {Zanto::zantoFailure});
  ZantoScript::Get().Queue("InitCamera", {Zanto::zantoFailure});
  tstest::CapturingLogger log;
  stream.reset();
  const std::vector<std::string> expected = {"UnRegisterEventCallback",
                                             "UnRegisterStream " + std::to_string(handle),
                                             "CloseCamera 1", "InitCamera 1 false"};
  EXPECT_EQ(ZantoScript::Get().Calls(), expected);
  EXPECT_TRUE(Logged(log, "UnRegisterStream failed: zantoFailure (1010)."));
  EXPECT_TRUE(Logged(log, "CloseCamera failed: zantoFailure (1010)."));
  EXPECT_TRUE(Logged(log, "InitCamera failed: zantoFailure (1010)."));
}

}  // namespace

namespace {

// Frames of two streams on two library threads while the pipeline changes power states: what
// the streams share (the camera's time base, the power state) is shared without races (run
// under ThreadSanitizer), and every frame still goes back.
TEST_F(CameraStreamTest, ConcurrentFramesAndPowerChanges) {
  Pin depthPin, colourPin;
  auto depth = Make(DepthIr(60), QVRPowerState::STATE_C0, depthPin);
  const int depthHandle = Handle();
  auto colour = Make(Colour(30), QVRPowerState::STATE_C0, colourPin);
  const int colourHandle = Handle();
  std::thread a([&] { ZantoScript::Get().DeliverFrames(depthHandle, Good(200)); });
  std::thread b([&] { ZantoScript::Get().DeliverFrames(colourHandle, Good(200)); });
  for (int i = 0; i < 200; ++i) {
    const auto state = i % 2 ? QVRPowerState::STATE_C1 : QVRPowerState::STATE_C0;
    depth->SetPowerState(state);
    colour->SetPowerState(state);
    (void)depth->QueryPowerState();
  }
  a.join();
  b.join();
  EXPECT_EQ(ZantoScript::Get().released, 400);
  EXPECT_EQ(depthPin.stamps.size(), 200u);
  EXPECT_LE(colourPin.stamps.size(), 200u);
}

}  // namespace

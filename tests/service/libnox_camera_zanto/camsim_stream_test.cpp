// Camera streams end to end over the real older library, with a camsim camera in another
// process: depth with infrared, colour and the synchronised set arrive in buffers this test hands
// out, stamped near the wall clock, and every buffer comes back; colour frames are dropped in
// power state 1 and the depth rate follows it; an unplug while streaming ends cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/win32/timeapi.h"
#include "service/common/exceptions.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "tests/support/camsim_process.h"
#include "tests/support/event_recorder.h"

namespace {

constexpr uint64_t kFrameWaitMs = 5000;  // real time, per frame
constexpr int64_t kSecond = 10'000'000;  // FILETIME units

int64_t WallClock() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>(static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

struct Frame {
  std::vector<nox::ImageInfo> images;
  int types = 0;
  unsigned char* buffer = nullptr;
  int64_t arrived = 0;  // wall clock at delivery
};

// The stream pin's side: a buffer pool of its own, handed out on request and taken back, and the
// frames and failures it was given.
class Pin {
 public:
  nox::StreamCallbacks Callbacks() {
    nox::StreamCallbacks c;
    c.onImage = [this](nox::IImageWrapper& image) {
      frames.Record(Frame{image.QueryImageInfos(), image.QueryStreamTypes(), image.QueryBuffer(),
                          WallClock()});
    };
    c.onFrameFailure = [this](long hr) { failures.Record(hr); };
    c.onBufferPoolInit = [this](int bytes, int count) {
      std::lock_guard<std::mutex> lock(mutex_);
      bytes_ = bytes;
      pools_.emplace_back(bytes, count);
    };
    c.onBufferNeeded = [this](unsigned char** out) {
      std::lock_guard<std::mutex> lock(mutex_);
      storage_.push_back(std::make_unique<unsigned char[]>(static_cast<size_t>(bytes_)));
      *out = storage_.back().get();
      handedOut_.insert(*out);
    };
    c.onFreeBuffer = [this](unsigned char* b) {
      std::lock_guard<std::mutex> lock(mutex_);
      freed_.push_back(b);
    };
    c.onCameraMessage = [](_Jv3dBufferFlag) {};
    return c;
  }

  bool HandedOut(unsigned char* b) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handedOut_.count(b) != 0;
  }
  // Every buffer handed out came back exactly once, and nothing else did.
  void ExpectEveryBufferBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_FALSE(pools_.empty());
    EXPECT_FALSE(handedOut_.empty());
    std::vector<unsigned char*> freed = freed_;
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(std::adjacent_find(freed.begin(), freed.end()), freed.end()) << "freed twice";
    EXPECT_EQ(std::set<unsigned char*>(freed.begin(), freed.end()), handedOut_);
  }

  tstest::EventRecorder<Frame> frames;
  tstest::EventRecorder<long> failures;

 private:
  std::mutex mutex_;
  int bytes_ = 0;
  std::vector<std::pair<int, int>> pools_;
  std::vector<std::unique_ptr<unsigned char[]>> storage_;
  std::set<unsigned char*> handedOut_;
  std::vector<unsigned char*> freed_;
};

nox::ProfileInfo Colour(int fps) {
  return nox::ProfileInfo(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, fps, 640,
                          480);
}
nox::ProfileInfo Depth(int fps) {
  return nox::ProfileInfo(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, fps, 640,
                          480);
}
nox::ProfileInfo Ir(int fps) {
  return nox::ProfileInfo(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, fps, 640, 480);
}

class CamsimStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
    id_ = tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "state " + id_ + " firmware_version 2.60.0.0");
    camera_ = factory_.CreateCameraWrapper();
  }
  // Cameras are kept in the system root: the next test starts without this one's.
  void TearDown() override {
    camera_.reset();
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "remove " + id_);
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
  }

  // Asks for `n` more frames one at a time, as a pin's capture task does, each waited for with a
  // bound; false when one does not come.
  static bool Read(nox::IStreamWrapper& stream, Pin& pin, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const size_t before = pin.frames.Size();
      if (!stream.ReadStreamAsync()) return false;
      if (!pin.frames.WaitForCount(before + 1, kFrameWaitMs)) return false;
    }
    return true;
  }

  // Spacing of the last `n` stamps of one stream type, in FILETIME units.
  static std::vector<int64_t> Spacing(const std::vector<Frame>& frames, QVRCapture::StreamType type,
                                      size_t n) {
    std::vector<int64_t> stamps;
    for (const Frame& f : frames) {
      for (const nox::ImageInfo& i : f.images) {
        if (i.streamType == type) stamps.push_back(i.timeStamp);
      }
    }
    std::vector<int64_t> gaps;
    for (size_t i = stamps.size() > n ? stamps.size() - n : 1; i < stamps.size(); ++i) {
      gaps.push_back(stamps[i] - stamps[i - 1]);
    }
    return gaps;
  }

  std::unique_ptr<tstest::ChildProcess> camsim_;
  std::string id_;
  zanto::Camera factory_;
  std::unique_ptr<nox::ICameraWrapper> camera_;
};

// Each case on a camera wrapper of its own: camsim's camera clock starts anew whenever streaming
// starts again, so a time base measured on an earlier stream would not hold for a later one
// (a real camera's clock runs on).
TEST_F(CamsimStreamTest, EachSetArrivesInThePinsBuffersNearTheWallClock) {
  struct Case {
    const char* name;
    nox::ProfileSet set;
    bool afterDepth;  // while a depth stream runs on the same camera first
    std::vector<QVRCapture::StreamType> images;
  };
  const Case cases[] = {
      {"depth with infrared",
       {{Depth(30), Ir(30)}, false, 6},
       false,
       {QVRCapture::STREAM_TYPE_DEPTH, QVRCapture::STREAM_TYPE_IR}},
      {"colour", {{Colour(60)}, false, 1}, false, {QVRCapture::STREAM_TYPE_COLOR}},
      // The library stamps synchronised frames on a timeline of their own, far from the depth
      // stream's, whose frames measured the camera's time base first.
      {"synchronised, after a depth stream",
       {{Colour(30), Depth(30), Ir(30)}, true, 7},
       true,
       {QVRCapture::STREAM_TYPE_COLOR, QVRCapture::STREAM_TYPE_DEPTH, QVRCapture::STREAM_TYPE_IR}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera_ = factory_.CreateCameraWrapper();
    if (c.afterDepth) {
      Pin depthPin;
      nox::ProfileSet set{{Depth(30), Ir(30)}, false, 6};
      nox::StreamCallbacks callbacks = depthPin.Callbacks();
      auto depth = camera_->CreateStream(set, callbacks, QVRPowerState::STATE_C0);
      ASSERT_TRUE(Read(*depth, depthPin, 6));
    }
    Pin pin;
    {
      nox::ProfileSet set = c.set;
      nox::StreamCallbacks callbacks = pin.Callbacks();
      std::shared_ptr<nox::IStreamWrapper> stream =
          camera_->CreateStream(set, callbacks, QVRPowerState::STATE_C0);
      ASSERT_TRUE(Read(*stream, pin, 8));
    }
    pin.ExpectEveryBufferBack();
    EXPECT_EQ(pin.failures.Size(), 0u);
    for (const Frame& f : pin.frames.Events()) {
      EXPECT_EQ(f.types, c.set.streams);
      EXPECT_TRUE(pin.HandedOut(f.buffer));
      std::vector<QVRCapture::StreamType> images;
      for (const nox::ImageInfo& i : f.images) {
        images.push_back(i.streamType);
        EXPECT_EQ(i.width, 640);
        // On the system clock: the stamp lies within a second of the frame's delivery.
        EXPECT_LT(std::llabs(i.timeStamp - f.arrived), kSecond)
            << i.streamType << ": " << i.timeStamp << " at " << f.arrived;
      }
      EXPECT_EQ(images, c.images);
    }
  }
}

TEST_F(CamsimStreamTest, PowerStateOneDropsColourFramesAndLowersTheDepthRate) {
  auto near = [](int64_t gap, int64_t period) { return std::llabs(gap - period) < period / 4; };
  struct Case {
    const char* name;
    nox::ProfileSet set;
    QVRCapture::StreamType stamped;
    int64_t full, low;  // spacing of the delivered stamps in states 0 and 1
  };
  const Case cases[] = {
      // 60 over the low-power 15: one frame in four passes.
      {"colour: frames dropped",
       {{Colour(60)}, false, 1},
       QVRCapture::STREAM_TYPE_COLOR,
       kSecond / 60,
       kSecond / 15},
      {"depth with infrared: the camera's rate lowered",
       {{Depth(30), Ir(30)}, false, 6},
       QVRCapture::STREAM_TYPE_DEPTH,
       kSecond / 30,
       kSecond / 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pin pin;
    nox::ProfileSet set = c.set;
    nox::StreamCallbacks callbacks = pin.Callbacks();
    std::shared_ptr<nox::IStreamWrapper> stream =
        camera_->CreateStream(set, callbacks, QVRPowerState::STATE_C0);
    // Past the camera's first five frames, which measure the time base.
    ASSERT_TRUE(Read(*stream, pin, 10));
    for (int64_t gap : Spacing(pin.frames.Events(), c.stamped, 3)) {
      EXPECT_TRUE(near(gap, c.full)) << gap;
    }
    stream->SetPowerState(QVRPowerState::STATE_C1);
    EXPECT_EQ(stream->QueryPowerState(), QVRPowerState::STATE_C1);
    // A frame may have been under way at the change.
    ASSERT_TRUE(Read(*stream, pin, 6));
    for (int64_t gap : Spacing(pin.frames.Events(), c.stamped, 3)) {
      EXPECT_TRUE(near(gap, c.low)) << gap;
    }
    stream->SetPowerState(QVRPowerState::STATE_C0);
    ASSERT_TRUE(Read(*stream, pin, 6));
    for (int64_t gap : Spacing(pin.frames.Events(), c.stamped, 3)) {
      EXPECT_TRUE(near(gap, c.full)) << gap;
    }
    stream.reset();
    pin.ExpectEveryBufferBack();
    EXPECT_EQ(pin.failures.Size(), 0u);
  }
}

TEST_F(CamsimStreamTest, AnUnplugWhileStreamingEndsCleanly) {
  Pin pin;
  {
    nox::ProfileSet set{{Depth(30), Ir(30)}, false, 6};
    nox::StreamCallbacks callbacks = pin.Callbacks();
    std::shared_ptr<nox::IStreamWrapper> stream =
        camera_->CreateStream(set, callbacks, QVRPowerState::STATE_C0);
    ASSERT_TRUE(Read(*stream, pin, 3));
    tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, "unplug " + id_);
    // A frame already on its way may still come; after that a request is refused, raises, ends
    // as a failed frame (E_FAIL) or is never answered, depending on when the library's reader
    // saw the camera go. Frames stop, in any case.
    bool ended = false;
    for (int i = 0; i < 4 && !ended; ++i) {
      const size_t seen = pin.frames.Size();
      try {
        ended = !stream->ReadStreamAsync();
      } catch (const nox::CameraException&) {
        ended = true;
      }
      if (!ended) {
        pin.failures.WaitUntil(
            [&](const std::vector<long>& f) { return !f.empty() || pin.frames.Size() > seen; },
            1000);
        ended = pin.failures.Size() != 0 || pin.frames.Size() == seen;
      }
    }
    EXPECT_TRUE(ended);
    for (long hr : pin.failures.Events()) EXPECT_EQ(hr, static_cast<long>(0x80004005u));
  }
  // Destroying the stream and then the camera wrapper returns, every buffer back.
  pin.ExpectEveryBufferBack();
  camera_.reset();
}

}  // namespace

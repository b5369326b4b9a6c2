// The stream pin over the scripted camera, on the test clock: how its capture thread answers
// silent waits, frames, refused and throwing requests, frame failures and camera messages; the
// frames it hands to its clients; pause and resume; and the order in which it lets go.
#include "service/libnox/stream_pin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/win32/clock.h"
#include "platform/win32/errors.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/fake_camera.h"
#include "tests/service/sync_helpers.h"

namespace {

using tstest::FakeCamera;
using tstest::FakeStream;
using tstest::ReadReply;

// The failure cases treat this code apart from other ones. Alone it sends the clients nothing, and
// after a pending E_FAIL it turns their message into DEVICE_LOST.
constexpr long kDeviceInvalidated = static_cast<long>(0xC00D3EA2);
// Clients are expected to see this failure as DEVICE_BUSY, where E_FAIL gives them the general
// ERROR flag.
constexpr long kFailedStartStreaming = static_cast<long>(0xC00D3704);

nox::ProfileSet SetOf(std::vector<nox::ProfileInfo> profiles, bool synced = false) {
  nox::ProfileSet set;
  set.profiles = std::move(profiles);
  set.synced = synced;
  // The mask comes from set.profiles because the parameter has been moved from by now. Make passes
  // this mask on as the pin's stream type, so it has to match the profiles.
  set.streams = nox::StreamMaskOf(set.profiles);
  return set;
}
nox::ProfileInfo Colour() {
  return {QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480};
}
nox::ProfileInfo Depth() {
  return {QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, 640, 480};
}
nox::ProfileInfo Infrared() {
  return {QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 640, 480};
}

// The plane records of a metadata VARIANT, or nothing when it is not laid out as clients expect.
std::vector<nox::ImageInfo> PlanesOf(const VARIANT& planes) {
  std::vector<nox::ImageInfo> out;
  // A wrong layout gives an empty result and not a failure, so callers have to compare the number
  // of planes with what they expect.
  if (planes.vt != (VT_ARRAY | VT_VARIANT) || !planes.parray) return out;
  // Starting at -1 makes a bound that was never written look like a wrong layout: lower fails the
  // zero test below, and upper allows no pass of the loop.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(planes.parray, 1, &lower);
  SafeArrayGetUBound(planes.parray, 1, &upper);
  if (lower != 0) return out;
  // The upper bound is inclusive, so an empty array, with bounds 0 and -1, gives no records.
  for (LONG i = 0; i <= upper; ++i) {
    VARIANT item;
    VariantInit(&item);
    // The element arrives as a copy that owns its own nested array, which is why each pass ends in
    // VariantClear. One unreadable element discards the records gathered so far.
    if (FAILED(SafeArrayGetElement(planes.parray, &i, &item))) return {};
    LONG lo = -1, hi = -1;
    if (item.vt == (VT_ARRAY | VT_UI1) && item.parray) {
      SafeArrayGetLBound(item.parray, 1, &lo);
      SafeArrayGetUBound(item.parray, 1, &hi);
    }
    // A record of n bytes must have the bounds 0 and n - 1 exactly. An element of another size is
    // skipped, which shows up as a plane too few.
    if (lo == 0 && hi == static_cast<LONG>(sizeof(nox::ImageInfo)) - 1) {
      void* data = nullptr;
      // Access locks the array, and a locked array cannot be destroyed, so the unaccess below has
      // to come before VariantClear. Copying the bytes out means the record stays valid after
      // that.
      SafeArrayAccessData(item.parray, &data);
      nox::ImageInfo info;
      std::memcpy(&info, data, sizeof info);
      SafeArrayUnaccessData(item.parray);
      out.push_back(info);
    }
    VariantClear(&item);
  }
  return out;
}

bool SameInfo(const nox::ImageInfo& a, const nox::ImageInfo& b) {
  // Comparing whole records covers a field added to ImageInfo later without a change here. Padding
  // bytes take part as well.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One frame as a client saw it during the buffer callback.
struct SeenFrame {
  LONG bufId;
  LONG ctxId;
  LONG dataOffset;
  unsigned streamTypes;
  std::vector<nox::ImageInfo> planes;
  std::vector<uint8_t> firstBytes;  // the first byte of each plane, read in the buffer
};

// What the pin's clients and owner were told.
class Recorder {
 public:
  // The recording methods run on whichever thread the pin calls back from, while the test thread
  // reads, so they and the readers share one mutex.
  void Flag(_Jv3dBufferFlag flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    flags_.push_back(flag);
    cv_.notify_all();
  }
  void Event(nox::StreamPin::Events event, QVRCapture::StreamType type) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({event, type});
    cv_.notify_all();
  }
  // The metadata and the frame bytes are read during the callback and copied into SeenFrame,
  // because the buffer may be reused for the next frame. This reading happens outside the lock,
  // which is taken only to store the result.
  void Frame(IJv3dBuffer* buffer, _JvSampleMetaData* meta) {
    SeenFrame seen{
        meta->bufId, meta->ctxId, meta->dataOffset, meta->streamTypeScope, PlanesOf(meta->planes),
        {}};
    platform::ComPtr<IJv3dBufferInternal> internal;
    void* data = nullptr;
    int bufId = 0, ctxId = 0, recorded = 0, size = 0;
    // When the buffer gives no internal interface or no data, firstBytes stays empty, and the
    // test's at(p) then throws instead of reading past the end.
    if (buffer && SUCCEEDED(buffer->QueryInterface(internal.GetAddressOf())) &&
        SUCCEEDED(internal->GetBufferData(&data, &bufId, &ctxId, &recorded, &size))) {
      // Three distances add up to a plane's first byte: the frame header, the data offset from the
      // metadata and the plane's own offset. With a data offset of 64, a plane at offset 0 starts
      // 64 bytes after the header.
      const auto* frame = static_cast<const uint8_t*>(data) + nox::kFrameHeaderSize;
      for (const nox::ImageInfo& p : seen.planes) {
        seen.firstBytes.push_back(frame[meta->dataOffset + p.offset]);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (keepBuffers_ && buffer) {
      // The list holds raw pointers, so it needs a reference of its own for each one. The
      // destructor gives these back.
      buffer->AddRef();
      kept_.push_back(buffer);
    }
    frames_.push_back(std::move(seen));
    cv_.notify_all();
  }
  ~Recorder() {
    // No lock is needed here: the fixture destroys the pin first, so no callback can still be
    // running. The buffer objects may outlive the pool whose memory they describe.
    for (IJv3dBuffer* b : kept_) b->Release();
  }

  void KeepBuffers() {
    std::lock_guard<std::mutex> lock(mutex_);
    keepBuffers_ = true;
  }
  // The pointers come without an added reference and are valid only as long as the recorder lives.
  std::vector<IJv3dBuffer*> Kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }
  // The readers return copies, so a test can walk through the result while the capture thread goes
  // on adding to the original.
  std::vector<_Jv3dBufferFlag> Flags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flags_;
  }
  std::vector<SeenFrame> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  size_t EventCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  std::vector<std::pair<nox::StreamPin::Events, QVRCapture::StreamType>> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool WaitForEvent() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate asks for at least one event since the recorder was made, so an event that came
    // before the call ends the wait at once. The limit runs in real time, not on the test clock.
    return cv_.wait_for(lock, tstest::kHangGuard, [&] { return !events_.empty(); });
  }

 private:
  // Guards all the fields below.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<_Jv3dBufferFlag> flags_;
  std::vector<std::pair<nox::StreamPin::Events, QVRCapture::StreamType>> events_;
  std::vector<SeenFrame> frames_;
  bool keepBuffers_ = false;
  std::vector<IJv3dBuffer*> kept_;
};

// Each test gets a stopped clock, a scripted camera and a recorder, and drives the pin's capture
// thread from outside. Tests make the pin themselves, so that they can script the camera first.
class StreamPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is installed for the whole process and has to be in place before a pin is made,
    // since the capture thread's waits run on it.
    platform::SetClock(&clock_);
    // The level must let debug records through, because FlagsAreLoggedWithTheirPlace searches for
    // them.
    logger_ = std::make_unique<tstest::CapturingLogger>(qvrlog::kDebug);
    handler_->flagCallback = [this](_Jv3dBufferFlag f) { recorder_.Flag(f); };
    handler_->bufferCallback = [this](IJv3dBuffer* b, _JvSampleMetaData* m) {
      recorder_.Frame(b, m);
    };
  }
  void TearDown() override {
    // A test may have destroyed its pin already; the reset then does nothing and Drive returns
    // without moving the clock.
    EXPECT_TRUE(Drive([this] { pin_.reset(); })) << "the pin did not go";
    logger_.reset();  // after the pin: its thread logs until it ends
    // The clock is a member of the fixture, so it must be uninstalled before it is destroyed, and
    // only after the pin's thread has ended.
    platform::SetClock(nullptr);
  }

  void Make(const nox::ProfileSet& set, bool suspended = false) {
    // pin_ is assigned only when the constructor returns. If it throws, pin_ stays empty, which
    // the start failure cases check.
    pin_ = std::make_unique<nox::StreamPin>(
        camera_, static_cast<QVRCapture::StreamType>(set.streams), set, handler_,
        [this](nox::StreamPin::Events e, QVRCapture::StreamType t) { recorder_.Event(e, t); },
        suspended);
  }
  void MakeDepth(bool suspended = false) { Make(SetOf({Depth(), Infrared()}), suspended); }

  // Runs `action` on another thread until it is done. Pausing and destroying end the capture
  // thread through its stop step, which waits up to one time-out for a last frame: once the
  // thread has logged that it is there, the clock is moved on past that wait. (Moving it any
  // earlier could count as silent waits of the running stream.)
  template <class F>
  bool Drive(F action) {
    // The count is taken before the action starts, so a stop step logged by an earlier pause is
    // not mistaken for this one. With one already logged, Finish waits for a second.
    const size_t before = StopSteps();
    auto done = std::async(std::launch::async, action);
    return Finish(done, before);
  }
  // The same for an action already started, when `before` stop steps had been logged.
  bool Finish(std::future<void>& done, size_t before) {
    auto ready = [&] {
      // A zero wait only polls, which leaves this thread free to move the clock while the action
      // is still blocked.
      return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // The limit uses the real clock, as the test clock stands still unless a test moves it.
    const auto end = std::chrono::steady_clock::now() + tstest::kHangGuard;
    bool advanced = false;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // One advance is enough, because the stop step waits for one time-out at most. The flag
      // keeps later rounds from moving the clock again.
      if (!advanced && StopSteps() > before) {
        // The clock must not move before the thread has begun its wait, or the advance would be
        // spent too early. The result is not checked: a last frame may have ended the thread
        // already, and then no wait is pending.
        clock_.WaitForPendingWaits(1, 100);
        clock_.Advance(nox::StreamPin::kWaitTimeoutMs);
        advanced = true;
      }
      std::this_thread::yield();
    }
    return true;
  }
  size_t StopSteps() {
    size_t n = 0;
    for (const tstest::LogRecord& r : logger_->Records()) {
      // The match is on the exact text. If the pin's wording changes, Finish no longer moves the
      // clock, and an action that needs the time-out runs into kHangGuard.
      if (r.message == "Got stop event" || r.message == "Got Pause event") ++n;
    }
    return n;
  }

  // Lets one wait of the capture thread time out and waits until it has asked for a frame.
  bool SilentWait(FakeStream& stream) {
    // The count has to be read before the clock moves, since the thread may ask for its next frame
    // the moment the wait ends.
    const int reads = stream.Reads();
    // Time that passes before the thread waits does not count towards that wait, so the advance
    // has to follow the start of the wait.
    if (!clock_.WaitForPendingWaits(1)) return false;
    clock_.Advance(nox::StreamPin::kWaitTimeoutMs);
    return stream.WaitForReads(reads + 1);
  }
  // Delivers one frame and waits until the capture thread has asked for the next.
  bool Frame(FakeStream& stream, uint8_t fill = 0x11) {
    // Taken before delivery for the same reason as in SilentWait. The clock does not move here, so
    // a frame adds no silent wait.
    const int reads = stream.Reads();
    return stream.DeliverFrame(fill) && stream.WaitForReads(reads + 1);
  }

  // Bounded wait for a condition another thread makes true.
  template <class Pred>
  static bool Eventually(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + tstest::kHangGuard;
    // The condition is tested before the time limit, so one that already holds succeeds at once.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // Members are destroyed in reverse order, so pin_, the last one, goes before the recorder and
  // the clock its thread uses.
  platform::TestClock clock_;
  std::unique_ptr<tstest::CapturingLogger> logger_;
  std::shared_ptr<FakeCamera> camera_ = std::make_shared<FakeCamera>();
  Recorder recorder_;
  std::shared_ptr<nox::StreamClientHandler> handler_ = std::make_shared<nox::StreamClientHandler>();
  std::unique_ptr<nox::StreamPin> pin_;
};

// --- waits ---

enum class Step { Silent, Frame, Refused };
struct WaitCase {
  const char* name;
  // Pairs of a step and how often it is repeated, played from left to right.
  std::vector<std::pair<Step, int>> steps;
  bool failed;     // the stream was given up: error to clients, StreamFailed to the owner
  int errorFlags;  // JV_3D_BUFFER_FLAG_ERROR messages in all
};

class StreamPinWaits : public StreamPinTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(StreamPinWaits, CountsConsecutiveSilentWaits) {
  const WaitCase& c = GetParam();
  MakeDepth();
  // Holding a reference here lets the test question the stream after the pin has let go of it.
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  for (size_t s = 0; s < c.steps.size(); ++s) {
    const auto [step, count] = c.steps[s];
    for (int i = 0; i < count; ++i) {
      // True only for the last repetition of the last step, the one point where a failing case
      // gives up.
      const bool last = s + 1 == c.steps.size() && i + 1 == count;
      if (step == Step::Frame) {
        ASSERT_TRUE(Frame(*stream));
      } else if (step == Step::Refused) {
        // The request now outstanding has already been answered, so the scripted refusal meets the
        // one made after the coming wait. A refused request still raises Reads(), which is what
        // SilentWait waits for.
        stream->ScriptReads({ReadReply::Refuse});
        ASSERT_TRUE(SilentWait(*stream));
      } else if (last && c.failed) {
        // The last silent wait of a failing case ends the procedure: no request follows.
        ASSERT_TRUE(clock_.WaitForPendingWaits(1));
        clock_.Advance(nox::StreamPin::kWaitTimeoutMs);
      } else {
        ASSERT_TRUE(SilentWait(*stream)) << "wait " << i;
      }
    }
  }
  if (c.failed) {
    // The checks below run without further waiting, so they also require the pin to release its
    // stream and tell the clients before it reports to the owner.
    ASSERT_TRUE(recorder_.WaitForEvent());
    EXPECT_EQ(recorder_.Events()[0].first, nox::StreamPin::StreamFailed);
    // The event carries the pin's whole stream mask, here depth and infrared together, and not a
    // single stream.
    EXPECT_EQ(recorder_.Events()[0].second, QVRCapture::StreamType(6));
    EXPECT_TRUE(stream->Released());
    EXPECT_FALSE(pin_->HasStream());
  } else {
    // Still pumping: a frame is answered with the next request.
    ASSERT_TRUE(Frame(*stream));
    EXPECT_EQ(recorder_.EventCount(), 0u);
    EXPECT_TRUE(pin_->HasStream());
  }
  int errors = 0;
  for (_Jv3dBufferFlag f : recorder_.Flags()) {
    EXPECT_EQ(f, JV_3D_BUFFER_FLAG_ERROR);
    ++errors;
  }
  EXPECT_EQ(errors, c.errorFlags);
}

// The limit is more than ten silent waits in a row. Three refused waits and eight plain ones make
// eleven, so that stream fails with four error flags: one for each refusal and one for giving up.
// With 7 silent waits, 2 frames and 11 silent waits, the first 7 no longer count.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamPinWaits,
    ::testing::Values(
        WaitCase{"TenSilentWaitsSurvive", {{Step::Silent, 10}}, false, 0},
        WaitCase{"TheEleventhFailsTheStream", {{Step::Silent, 11}}, true, 1},
        WaitCase{"AFrameResetsTheCount",
                 {{Step::Silent, 10}, {Step::Frame, 1}, {Step::Silent, 10}},
                 false,
                 0},
        WaitCase{"ElevenAfterAFrameFail",
                 {{Step::Silent, 7}, {Step::Frame, 2}, {Step::Silent, 11}},
                 true,
                 1},
        // A refused request tells the clients and keeps the count of silent waits going.
        WaitCase{
            "RefusedRequestsReportAndCount", {{Step::Refused, 3}, {Step::Silent, 8}}, true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// --- exceptions in the capture procedure ---

struct ThrowCase {
  const char* name;
  bool afterFrame;  // the throwing request follows a frame, else a silent wait
};
class StreamPinThrows : public StreamPinTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(StreamPinThrows, AThrowingRequestGivesTheStreamUp) {
  MakeDepth();
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  // The stream's first request was made while the pin was being built, so the throw meets the
  // second one.
  stream->ScriptReads({ReadReply::Throw});
  if (GetParam().afterFrame) {
    // Delivered directly and not through Frame, because the request that follows throws and ends
    // the stream.
    ASSERT_TRUE(stream->DeliverFrame(0x22));
  } else {
    ASSERT_TRUE(clock_.WaitForPendingWaits(1));
    clock_.Advance(nox::StreamPin::kWaitTimeoutMs);
  }
  // A pin that keeps a dead stream holds its place for every later client: it must report.
  ASSERT_TRUE(recorder_.WaitForEvent());
  EXPECT_EQ(recorder_.Events()[0].first, nox::StreamPin::StreamFailed);
  // Read straight after the event without a wait, so the clients' flag must be sent before the
  // owner's event. Comparing the whole list also rules out a second message.
  EXPECT_EQ(recorder_.Flags(), std::vector<_Jv3dBufferFlag>{JV_3D_BUFFER_FLAG_ERROR});
  EXPECT_TRUE(stream->Released());
  EXPECT_FALSE(pin_->HasStream());
}

INSTANTIATE_TEST_SUITE_P(Table, StreamPinThrows,
                         ::testing::Values(ThrowCase{"AfterAFrame", true},
                                           ThrowCase{"AfterASilentWait", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- frame failures ---

struct FailureCase {
  const char* name;
  std::vector<long> failures;  // delivered while the capture thread is busy, in order
  _Jv3dBufferFlag flag;        // what the clients get; OK for nothing
};
class StreamPinFailures : public StreamPinTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StreamPinFailures, FrameFailuresReachClientsAsMessages) {
  const FailureCase& c = GetParam();
  MakeDepth();
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  // Hold the capture thread inside its next request so that all failures land before it looks.
  tstest::Gate inRequest, release;
  stream->OnRead([&] {
    inRequest.Open();
    release.Wait();
  });
  // This frame wakes the capture thread, which then asks for the next one and stops inside the
  // hook. Until release opens, it cannot look at any failure.
  ASSERT_TRUE(stream->DeliverFrame(0x33));
  ASSERT_TRUE(inRequest.Wait());
  // The hook refers to gates that live only in this function, so it is removed before later
  // requests could call it.
  stream->OnRead(nullptr);
  // The thread sees only what is left once all have arrived, which is how the order within a case
  // decides the flag.
  for (long hr : c.failures) ASSERT_TRUE(stream->Fail(hr));
  release.Open();

  // OK is never sent as a message here; it marks the case in which the stream must carry on
  // undisturbed.
  if (c.flag == JV_3D_BUFFER_FLAG_OK) {
    ASSERT_TRUE(Frame(*stream));
    EXPECT_TRUE(recorder_.Flags().empty());
    EXPECT_EQ(recorder_.EventCount(), 0u);
    EXPECT_TRUE(pin_->HasStream());
  } else {
    ASSERT_TRUE(recorder_.WaitForEvent());
    EXPECT_EQ(recorder_.Events()[0].first, nox::StreamPin::StreamFailed);
    EXPECT_EQ(recorder_.Flags(), std::vector<_Jv3dBufferFlag>{c.flag});
    EXPECT_TRUE(stream->Released());
  }
}

// A device loss changes the message only when another failure is already pending. E_FAIL and then
// the loss give DEVICE_LOST; the loss and then the failed start give DEVICE_BUSY, since the later
// failure replaces it.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamPinFailures,
    ::testing::Values(
        FailureCase{"DeviceLossAloneSendsNothing", {kDeviceInvalidated}, JV_3D_BUFFER_FLAG_OK},
        FailureCase{
            "StartStreamingFailureIsBusy", {kFailedStartStreaming}, JV_3D_BUFFER_FLAG_DEVICE_BUSY},
        FailureCase{"OtherFailureIsError", {E_FAIL}, JV_3D_BUFFER_FLAG_ERROR},
        FailureCase{"LossWhileAFailureIsPending",
                    {E_FAIL, kDeviceInvalidated},
                    JV_3D_BUFFER_FLAG_DEVICE_LOST},
        FailureCase{"FailureAfterALossOverwritesIt",
                    {kDeviceInvalidated, kFailedStartStreaming},
                    JV_3D_BUFFER_FLAG_DEVICE_BUSY}),
    [](const auto& info) { return std::string(info.param.name); });

// --- camera messages ---

struct MessageCase {
  _Jv3dBufferFlag flag;
  bool forwarded;
};
class StreamPinMessages : public StreamPinTest,
                          public ::testing::WithParamInterface<MessageCase> {};

TEST_P(StreamPinMessages, OnlyCalibrationUpdatesReachClients) {
  MakeDepth();
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->Message(GetParam().flag));
  // The flags are read as soon as Message returns, so the pin has to forward the update within
  // that call.
  if (GetParam().forwarded) {
    EXPECT_EQ(recorder_.Flags(), std::vector<_Jv3dBufferFlag>{GetParam().flag});
  } else {
    EXPECT_TRUE(recorder_.Flags().empty());
  }
  EXPECT_EQ(recorder_.EventCount(), 0u);
  EXPECT_TRUE(Frame(*stream)) << "a message does not stop the stream";
}

// These cases have no name field, so gtest numbers them in table order.
INSTANTIATE_TEST_SUITE_P(Table, StreamPinMessages,
                         ::testing::Values(MessageCase{JV_3D_BUFFER_FLAG_CALIB_UPDATE, true},
                                           MessageCase{JV_3D_BUFFER_FLAG_ERROR, false},
                                           MessageCase{JV_3D_BUFFER_FLAG_DATAINFOCHANGED, false},
                                           MessageCase{JV_3D_BUFFER_FLAG_DEVICE_LOST, false},
                                           MessageCase{JV_3D_BUFFER_FLAG_DEVICE_BUSY, false},
                                           MessageCase{JV_3D_BUFFER_FLAG_PROFILES_LIST_UPDATE,
                                                       false}));

// --- frames ---

struct FrameCase {
  const char* name;
  nox::ProfileSet set;
  int dataOffset;
};
class StreamPinFrames : public StreamPinTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(StreamPinFrames, EachFrameReachesClientsInItsBuffer) {
  const FrameCase& c = GetParam();
  tstest::FakeStreamScript script;
  script.dataOffset = c.dataOffset;
  // The script has to be set before Make, because the pin opens its stream while it is being
  // built.
  camera_->SetStreamScript(script);
  Make(c.set);
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  // Each call waits for the next request, so the frames go through one at a time and the same
  // buffer can serve all six.
  for (uint8_t fill : {0x41, 0x42, 0x43, 0x44, 0x45, 0x46}) ASSERT_TRUE(Frame(*stream, fill));

  const std::vector<SeenFrame> frames = recorder_.Frames();
  ASSERT_EQ(frames.size(), 6u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const SeenFrame& f = frames[i];
    EXPECT_EQ(f.dataOffset, c.dataOffset);
    EXPECT_EQ(f.streamTypes, static_cast<unsigned>(c.set.streams));
    EXPECT_EQ(f.ctxId, 0) << "one pool serves a client that gives its buffers back";
    EXPECT_EQ(f.bufId, 0) << "the camera gave the buffer back before the next frame";
    ASSERT_EQ(f.planes.size(), stream->Planes().size());
    for (size_t p = 0; p < f.planes.size(); ++p) {
      // The expected record starts from the stream's own plane description; only the time stamp
      // differs from frame to frame, running from 0 to 5.
      nox::ImageInfo expected = stream->Planes()[p];
      expected.timeStamp = static_cast<int64_t>(i);
      EXPECT_TRUE(SameInfo(f.planes[p], expected)) << "plane " << p;
      // The fill byte ties each recorded frame to the one delivered: the frame at index 2 must
      // read 0x43 in every plane. A mixed-up or stale buffer would show another value.
      EXPECT_EQ(f.firstBytes.at(p), 0x41 + i) << "plane " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamPinFrames,
    ::testing::Values(FrameCase{"Colour", SetOf({Colour()}), 0},
                      FrameCase{"DepthAndInfrared", SetOf({Depth(), Infrared()}), 0},
                      FrameCase{"SynchronisedThreePlanes",
                                SetOf({Depth(), Colour(), Infrared()}, true), 0},
                      FrameCase{"DataOffset", SetOf({Colour(), Depth()}), 64}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamPinTest, FramesOutsideThePoolReachNobodyButKeepThePump) {
  MakeDepth();
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  unsigned char foreign[4096] = {};
  unsigned char* held = stream->TakeBuffer();
  ASSERT_NE(held, nullptr);
  // Three addresses the pin must turn away: null, memory no pool owns, and a point inside a real
  // buffer that is not its start. The last shows that lying within the pool is not enough.
  for (unsigned char* address : {static_cast<unsigned char*>(nullptr), foreign + 2112, held + 1}) {
    const int reads = stream->Reads();
    ASSERT_TRUE(stream->DeliverImage(address));
    ASSERT_TRUE(stream->WaitForReads(reads + 1)) << "the frame event is set in any case";
  }
  // Checked after all three requests have been made, so the thread has had its chance to pass the
  // images on.
  EXPECT_TRUE(recorder_.Frames().empty());
  // Nor does giving back an address that is no buffer's change anything.
  ASSERT_TRUE(stream->GiveBack(foreign));
  ASSERT_TRUE(stream->GiveBack(nullptr));
  ASSERT_TRUE(stream->GiveBack(held));
}

TEST_F(StreamPinTest, BuffersRunOutOnlyWithoutAPool) {
  tstest::FakeStreamScript script;
  script.initPool = false;
  camera_->SetStreamScript(script);
  MakeDepth();
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  // Without a pool the client gets null, and no flag is sent for it: the list checked below holds
  // only the error from the failed InitPool.
  EXPECT_EQ(stream->TakeBuffer(), nullptr);
  // A pool the set cannot make is reported to the clients.
  ASSERT_TRUE(stream->InitPool(-5, 2));
  EXPECT_EQ(recorder_.Flags(), std::vector<_Jv3dBufferFlag>{JV_3D_BUFFER_FLAG_ERROR});
  ASSERT_TRUE(stream->InitPool(1000, 2));
  std::vector<unsigned char*> taken;
  // Three buffers are held at once after InitPool(1000, 2), with none returned in between, so a
  // set that handed out a fixed two would give null for the third.
  for (int i = 0; i < 3; ++i) taken.push_back(stream->TakeBuffer());
  for (unsigned char* b : taken) EXPECT_NE(b, nullptr) << "the set grows while buffers are held";
  for (unsigned char* b : taken) stream->GiveBack(b);
}

// --- starting, pausing and resuming ---

enum class Act { Pause, Resume, Resumed, Frame, SetLowPower };
struct StateCase {
  const char* name;
  bool suspended;       // the pin is built while the system is suspended
  ReadReply firstRead;  // the answer to the first request of every stream
  std::vector<Act> acts;
  // Resumed and suspended are not opposites. A pin started while suspended is both until its first
  // frame arrives.
  bool resumed, isSuspended, hasStream;
  // A stream whose first request was refused counts too, so this can be 1 while hasStream is
  // false.
  size_t streams;                  // camera streams made in all
  QVRPowerState::State lastState;  // the state the last stream was opened with
};
class StreamPinStates : public StreamPinTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StreamPinStates, PauseAndResume) {
  const StateCase& c = GetParam();
  tstest::FakeStreamScript script;
  // Only the stream opened by the constructor meets this answer, as the script is replaced right
  // after.
  script.reads = {c.firstRead};
  camera_->SetStreamScript(script);
  ASSERT_NO_THROW(MakeDepth(c.suspended));
  camera_->SetStreamScript({});  // later streams accept every request
  for (Act act : c.acts) {
    switch (act) {
      case Act::Pause: {
        const size_t framesBefore = recorder_.Frames().size();
        // Without a stream there is no capture thread to wait for, and Pause must return by
        // itself.
        std::shared_ptr<FakeStream> stream = pin_->HasStream() ? camera_->LastStream() : nullptr;
        const size_t stopSteps = StopSteps();
        // Pause blocks until the capture thread has ended, and that needs a frame or a clock step
        // from this thread, so it has to run on another one.
        auto pause = std::async(std::launch::async, [this] { pin_->Pause(); });
        if (stream) {
          // Frames from now on are dropped; the first one lets the capture thread end.
          ASSERT_TRUE(Eventually([&] { return !pin_->IsResumed(); }));
          stream->DeliverFrame(0x55);
          EXPECT_EQ(recorder_.Frames().size(), framesBefore) << "a frame after Pause was passed on";
        }
        ASSERT_TRUE(Finish(pause, stopSteps));
        if (stream) {
          EXPECT_TRUE(stream->Released());
        }
        break;
      }
      case Act::Resume:
        // Resume opens a stream again but leaves the pin suspended until a frame arrives.
        pin_->Resume();
        break;
      case Act::Resumed:
        // Resumed ends the suspension at once, without waiting for a frame, and opens a stream if
        // there is none.
        pin_->Resumed();
        break;
      case Act::Frame:
        ASSERT_TRUE(Frame(*camera_->LastStream()));
        break;
      case Act::SetLowPower:
        pin_->SetPowerState(QVRPowerState::STATE_C1);
        break;
    }
  }
  EXPECT_EQ(pin_->IsResumed(), c.resumed);
  EXPECT_EQ(pin_->IsSuspended(), c.isSuspended);
  EXPECT_EQ(pin_->HasStream(), c.hasStream);
  // An assertion and not an expectation, because back() below needs a list that is not empty.
  ASSERT_EQ(camera_->StreamCount(), c.streams);
  EXPECT_EQ(camera_->Streams().back().state, c.lastState);
  EXPECT_EQ(recorder_.EventCount(), 0u) << "pausing and resuming fail nothing";
}

constexpr auto C0 = QVRPowerState::STATE_C0;
constexpr auto C1 = QVRPowerState::STATE_C1;
constexpr auto kAccept = ReadReply::Accept;
constexpr auto kRefuse = ReadReply::Refuse;

// In ResumeReopensWithTheRecordedState the open stream is set to C1, Pause closes it, and Resume
// opens a second one in C1; no frame has come, so the pin is still suspended. In
// PowerStateWithoutAStreamIsNotKept there is no stream to take C1, so the next one opens in C0.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamPinStates,
    ::testing::Values(
        StateCase{"Streaming", false, kAccept, {}, true, false, true, 1, C0},
        StateCase{"StartedWhileSuspended", true, kAccept, {}, true, true, true, 1, C0},
        StateCase{"TheFirstFrameEndsTheSuspension",
                  true,
                  kAccept,
                  {Act::Frame},
                  true,
                  false,
                  true,
                  1,
                  C0},
        StateCase{
            "RefusedWhileSuspendedWaitsToResume", true, kRefuse, {}, false, true, false, 1, C0},
        StateCase{"ResumedStartsTheWaitingStream",
                  true,
                  kRefuse,
                  {Act::Resumed},
                  true,
                  false,
                  true,
                  2,
                  C0},
        StateCase{"PauseWithoutAStreamChangesNothing",
                  true,
                  kRefuse,
                  {Act::Pause},
                  false,
                  true,
                  false,
                  1,
                  C0},
        StateCase{"PowerStateWithoutAStreamIsNotKept",
                  true,
                  kRefuse,
                  {Act::SetLowPower, Act::Resumed},
                  true,
                  false,
                  true,
                  2,
                  C0},
        StateCase{"Paused", false, kAccept, {Act::Pause}, false, true, false, 1, C0},
        StateCase{"ResumeReopensWithTheRecordedState",
                  false,
                  kAccept,
                  {Act::SetLowPower, Act::Pause, Act::Resume},
                  true,
                  true,
                  true,
                  2,
                  C1},
        StateCase{"ResumedAfterPause",
                  false,
                  kAccept,
                  {Act::Pause, Act::Resumed},
                  true,
                  false,
                  true,
                  2,
                  C0},
        StateCase{"AFrameAfterResumeEndsTheSuspension",
                  false,
                  kAccept,
                  {Act::Pause, Act::Resume, Act::Frame},
                  true,
                  false,
                  true,
                  2,
                  C0},
        StateCase{"ResumeOnAStreamingPinDoesNothing",
                  false,
                  kAccept,
                  {Act::Resume, Act::Frame},
                  true,
                  false,
                  true,
                  1,
                  C0},
        StateCase{"PauseTwice",
                  false,
                  kAccept,
                  {Act::Pause, Act::Resume, Act::Pause},
                  false,
                  true,
                  false,
                  2,
                  C0}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartFailureCase {
  const char* name;
  bool suspended;
  bool createThrows;  // CameraStatusException from the camera, else the first request refused
  bool throwsFromConstructor;
};
class StreamPinStartFailures : public StreamPinTest,
                               public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StreamPinStartFailures, RefusedStartsThrowUnlessSuspended) {
  const StartFailureCase& c = GetParam();
  if (c.createThrows) {
    // The hook throws before any stream exists, while the other branch makes a stream that refuses
    // its first request. Both have to be treated alike by a suspended pin.
    camera_->SetCreateHook(
        [](const nox::ProfileSet&) { throw nox::CameraStatusException("refused", -201); });
  } else {
    tstest::FakeStreamScript script;
    script.reads = {ReadReply::Refuse};
    camera_->SetStreamScript(script);
  }
  if (c.throwsFromConstructor) {
    // The type of the exception tells the two refusals apart: the camera's own status exception
    // comes through unchanged, and a refused request becomes a CameraException with a fixed text.
    try {
      MakeDepth(c.suspended);
      FAIL() << "no exception";
    } catch (const nox::CameraStatusException& e) {
      EXPECT_TRUE(c.createThrows) << e.what();
    } catch (const nox::CameraException& e) {
      EXPECT_FALSE(c.createThrows);
      EXPECT_STREQ(e.what(), "CameraException: Failed to ReadStreamAsync");
    }
    EXPECT_FALSE(pin_);
    return;
  }
  ASSERT_NO_THROW(MakeDepth(c.suspended));
  EXPECT_FALSE(pin_->HasStream());
  EXPECT_FALSE(pin_->IsResumed());
  // Both refusals are lifted before Resumed, so that the second attempt can succeed.
  camera_->SetCreateHook(nullptr);
  camera_->SetStreamScript({});
  pin_->Resumed();
  EXPECT_TRUE(pin_->HasStream());
  EXPECT_TRUE(pin_->IsResumed());
  EXPECT_TRUE(Frame(*camera_->LastStream()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamPinStartFailures,
    ::testing::Values(StartFailureCase{"RefusedRequest", false, false, true},
                      StartFailureCase{"RefusedStream", false, true, true},
                      StartFailureCase{"RefusedRequestWhileSuspended", true, false, false},
                      StartFailureCase{"RefusedStreamWhileSuspended", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamPinTest, OtherCameraFailuresThrowAlsoWhileSuspended) {
  // Suspension excuses only the refusals covered by the start failure cases. An invalid argument
  // would fail again on every later attempt, so it must leave the constructor even then.
  camera_->SetCreateHook(
      [](const nox::ProfileSet&) { throw std::invalid_argument("Invalid profile set"); });
  EXPECT_THROW(MakeDepth(true), std::invalid_argument);
}

TEST_F(StreamPinTest, SetPowerStateReachesTheOpenStream) {
  MakeDepth();
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  pin_->SetPowerState(QVRPowerState::STATE_C2);
  EXPECT_EQ(stream->QueryPowerState(), QVRPowerState::STATE_C2);
  // The pin keeps the state as well as passing it on, since a stream reopened after a pause starts
  // with it.
  EXPECT_EQ(pin_->PowerState(), QVRPowerState::STATE_C2);
}

// --- letting go ---

TEST_F(StreamPinTest, TheStreamClosesBeforeItsBuffers) {
  // The kept reference lets the test ask about the frame memory after the pin is gone.
  recorder_.KeepBuffers();
  MakeDepth();
  // Only a weak reference is held, because a shared one would keep the stream alive past the pin
  // and its destroy hook would not run during the reset. The short scope below drops the temporary
  // one.
  std::weak_ptr<FakeStream> weak = camera_->LastStream();
  {
    std::shared_ptr<FakeStream> stream = weak.lock();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(Frame(*stream));
  }
  ASSERT_EQ(recorder_.Kept().size(), 1u);
  platform::ComPtr<IJv3dBufferInternal> buffer;
  ASSERT_EQ(recorder_.Kept()[0]->QueryInterface(buffer.GetAddressOf()), S_OK);
  // The buffer object lives on through the test's reference; its GetBufferData stops returning
  // S_OK once the pool memory behind it is gone.
  auto memoryAlive = [&] {
    void* data = nullptr;
    int bufId = 0, ctxId = 0, recorded = 0, size = 0;
    return buffer->GetBufferData(&data, &bufId, &ctxId, &recorded, &size) == S_OK;
  };
  // Stays -1 if the hook never runs, which the later comparison with 1 reports just like memory
  // that went too early.
  std::atomic<int> aliveAtClose{-1};
  weak.lock()->OnDestroy([&] { aliveAtClose = memoryAlive() ? 1 : 0; });

  ASSERT_TRUE(Drive([this] { pin_.reset(); }));
  EXPECT_TRUE(weak.expired()) << "the pin kept its camera stream";
  EXPECT_EQ(aliveAtClose.load(), 1) << "the frame memory went before the camera stream";
  EXPECT_FALSE(memoryAlive()) << "the pool outlived the pin";
}

TEST_F(StreamPinTest, DestroyingAStreamingPinEndsItsThread) {
  MakeDepth();
  // The shared reference keeps the stream object alive after the pin, so that its releases can
  // still be counted.
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(Frame(*stream));
  ASSERT_TRUE(Drive([this] { pin_.reset(); }));
  EXPECT_EQ(stream->Releases(), 1);
  EXPECT_EQ(recorder_.EventCount(), 0u);
  EXPECT_TRUE(recorder_.Flags().empty());
  EXPECT_FALSE(stream->DeliverFrame(0x66)) << "callbacks reached a stream after its release";
}

// A flags line says where it comes from: the operation's signature text, the source name and
// the line; the capture procedure's lines name the procedure.
TEST_F(StreamPinTest, FlagsAreLoggedWithTheirPlace) {
  MakeDepth();
  std::shared_ptr<FakeStream> stream = camera_->LastStream();
  ASSERT_TRUE(stream);
  // One full round of the capture thread makes sure its own log line is there before the records
  // are read.
  ASSERT_TRUE(SilentWait(*stream));
  auto logged = [this](const std::string& prefix) {
    for (const tstest::LogRecord& r : logger_->Records()) {
      // Searching backwards from position 0 can match only at the start of the message, so the
      // rest of the line is free to vary.
      if (r.level == qvrlog::kDebug && r.message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  // The signature text and the number in brackets must match character for character, so changes
  // to the constructor have to be repeated here. Both flags are still false, as this line is
  // logged before the stream starts.
  EXPECT_TRUE(
      logged("nox::StreamPin::StreamPin(const std::shared_ptr<nox::ICameraWrapper> &, "
             "QVRCapture::StreamType, const nox::ProfileSet &, "
             "const std::shared_ptr<nox::StreamClientHandler> &, "
             "const std::function<void (nox::StreamPin::Events, QVRCapture::StreamType)> &, bool) "
             "@ \"StreamPin\"(40)  - m_resumed: false m_suspended: false"));
  // This prefix and the next stop after the place, so the flag values on those lines are not
  // checked.
  EXPECT_TRUE(
      logged("void nox::StreamPin::StartStream(QVRPowerState::State) @ \"StreamPin\"(142) "));
  EXPECT_TRUE(logged("void nox::StreamPin::VideoCaptureProc() @ \"StreamPin\"(187) "));
}

}  // namespace

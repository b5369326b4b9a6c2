// The Media Foundation stand-in against the simulated camera: device enumeration and activation,
// native media types, asynchronous reading with the camera clock in each frame, flush, faults and
// the standard video controls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camsim/simulator.h"
#include "camsim/streams_timing.h"
#include "platform/com/objbase.h"
#include "platform/mf/mfreadwrite.h"
#include "platform/mf/mft0.h"
#include "platform/mf/strmif.h"
#include "tests/platform/mf/video_test_helpers.h"

using platform::ComPtr;

namespace {

// The tests act as the host: they activate a video function by its symbolic link, wrap the source
// in an asynchronous reader and let a RecordingCallback gather frames, errors and flushes. One
// ReadSample starts the flow, after which the callback asks for further samples itself until
// stopAfter frames are in. The gathered lists are shared between the delivering thread and the
// test, so both go through mutex_, and the test waits on the condition variable for a state to be
// reached. Faults and removals are caused on the simulator's side and observed only through the
// callback.
struct Frame {
  uint32_t clock = 0;
  DWORD length = 0;
  LONG pitch = 0;
};

// Collects what the reader reports; optionally asks for the next sample from inside the callback,
// as the hardware library does.
class RecordingCallback final
    : public platform::ComObject<RecordingCallback, IMFSourceReaderCallback> {
 public:
  // A call with the error flag records the status, and one with a sample records a frame. A call
  // with neither records nothing but still leads to another read while the frame limit is not
  // reached.
  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG,
                                         IMFSample* sample) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (flags & MF_SOURCE_READERF_ERROR) {
      errors.push_back(status);
    } else if (sample) {
      ComPtr<IMFMediaBuffer> buffer;
      Frame f;
      if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer))) {
        BYTE* data = nullptr;
        buffer->Lock(&data, nullptr, &f.length);
        // The camera clock is the first four bytes of the image data. A shorter buffer leaves the
        // clock at 0.
        if (f.length >= 4) std::memcpy(&f.clock, data, 4);
        buffer->Unlock();
        ComPtr<IMF2DBuffer> twoD;
        // The pitch is known only if the buffer also offers IMF2DBuffer; otherwise it stays 0. The
        // plain lock has been given back before the 2D lock is taken.
        if (SUCCEEDED(buffer.As(&twoD))) {
          BYTE* line = nullptr;
          if (SUCCEEDED(twoD->Lock2D(&line, &f.pitch))) twoD->Unlock2D();
        }
      }
      frames.push_back(f);
    }
    // Decided under the lock because a test may raise stopAfter while reads are running. With
    // stopAfter at 6, the sixth frame makes 6 < 6 false and the chain ends.
    IMFSourceReader* next =
        (reader && continueReading && frames.size() < stopAfter) ? reader : nullptr;
    changed_.notify_all();
    // The mutex is not recursive, so it is released before ReadSample, which might otherwise lead
    // back into this callback while it is held.
    lock.unlock();
    // An error ends the chain, so each further entry in errors answers a read that the test itself
    // requested.
    if (next && !(flags & MF_SOURCE_READERF_ERROR))
      next->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++flushes;
    changed_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  // The predicate runs with mutex_ held, so it may read the lists but must not lock again. It is
  // tested before the first wait, so something that has already happened is not missed; on a
  // timeout the result is its final value.
  template <class Pred>
  bool WaitFor(Pred pred, int ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(); });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames;
  std::vector<HRESULT> errors;
  int flushes = 0;
  // The reader is given this callback as an attribute, so a counted pointer back to it would tie
  // the two together in a cycle.
  IMFSourceReader* reader = nullptr;  // not owned
  bool continueReading = true;
  size_t stopAfter = 1000;
};

class MfSourceReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = sim.AddCamera(0x0AA3);
    // Pacing is off for the whole fixture; the one test that measures elapsed host time turns it
    // back on.
    videotest::SetState(sim, camera, "video.pacing", "off");
  }

  // The tests use function 0 for colour and function 2 for depth. The symbolic link selects the
  // function, so no enumeration is needed first.
  ComPtr<IMFMediaSource> Activate(int interfaceNumber) {
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(S_OK, MFCreateAttributes(&attributes, 2));
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    std::u16string path =
        platform::Utf8ToUtf16(videotest::FunctionPath(sim, camera, interfaceNumber));
    attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, path.c_str());
    ComPtr<IMFActivate> activate;
    EXPECT_EQ(S_OK, MFCreateDeviceSourceActivate(attributes.Get(), &activate));
    ComPtr<IMFMediaSource> source;
    EXPECT_EQ(S_OK, activate->ActivateObject(IID_PPV_ARGS(&source)));
    return source;
  }

  // The callback attribute makes the reader asynchronous: ReadSample then takes null outputs and
  // results arrive in OnReadSample. The callback gets its reader pointer here, before the first
  // read, since it needs it to continue the chain.
  ComPtr<IMFSourceReader> Reader(IMFMediaSource* source, RecordingCallback* callback) {
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(&attributes, 1);
    attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
    ComPtr<IMFSourceReader> reader;
    EXPECT_EQ(S_OK, MFCreateSourceReaderFromMediaSource(source, attributes.Get(), &reader));
    callback->reader = reader.Get();
    return reader;
  }

  // Index of the native type with this FourCC and size.
  DWORD FindType(IMFSourceReader* reader, uint32_t fourcc, UINT32 width, UINT32 height) {
    // The loop has no upper limit of its own; it ends at the first index the reader refuses.
    for (DWORD i = 0;; ++i) {
      ComPtr<IMFMediaType> type;
      if (FAILED(reader->GetNativeMediaType(0, i, &type))) break;
      GUID subtype{};
      UINT32 w = 0, h = 0;
      type->GetGUID(MF_MT_SUBTYPE, &subtype);
      MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
      // A video subtype GUID carries its FourCC in Data1, so comparing that field is enough.
      if (subtype.Data1 == fourcc && w == width && h == height) return i;
    }
    // Marks the test as failed but lets it run on with type 0.
    ADD_FAILURE() << "type not listed";
    return 0;
  }

  void Select(IMFSourceReader* reader, DWORD index) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(S_OK, reader->GetNativeMediaType(0, index, &type));
    ASSERT_EQ(S_OK, reader->SetCurrentMediaType(0, nullptr, type.Get()));
  }

  // The readers and sources are locals of the test bodies, so they are released before the fixture
  // destroys the simulator.
  camsim::Simulator sim;
  std::string camera;
};

// A FourCC is stored with its first character in the lowest byte: 59 55 59 32 reads "YUY2".
constexpr uint32_t kYuy2 = 0x32595559;
constexpr uint32_t kZnvz = 0x5A564E5A;  // "ZNVZ"

TEST_F(MfSourceReaderTest, EnumeratesBothVideoFunctionsOfTheCamera) {
  ComPtr<IMFAttributes> attributes;
  MFCreateAttributes(&attributes, 1);
  attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  ASSERT_EQ(S_OK, MFEnumDeviceSources(attributes.Get(), &devices, &count));
  ASSERT_EQ(2u, count);
  std::vector<std::u16string> names;
  for (UINT32 i = 0; i < count; ++i) {
    WCHAR name[256];
    UINT32 length = 0;
    EXPECT_EQ(S_OK,
              devices[i]->GetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, name, 256, &length));
    names.emplace_back(name, length);
    // The caller owns both the activation objects and the array holding them, so each object is
    // released before the array is freed.
    devices[i]->Release();
  }
  CoTaskMemFree(devices);
  std::vector<std::u16string> expected;
  // The expected names come from the simulator's own model, limited to one interface class, so the
  // comparison covers the order as well as the names.
  for (const auto& r : sim.model().Interfaces()) {
    if (r.classGuid == "{E5323777-F976-4F5B-9B55-B94699C46E44}")
      expected.push_back(platform::Utf8ToUtf16(r.friendlyName));
  }
  EXPECT_EQ(expected, names);
}

TEST_F(MfSourceReaderTest, ListsNativeTypesWithRatesAndTheTypeAttribute) {
  auto source = Activate(0);
  auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
  auto reader = Reader(source.Get(), callback.Get());
  DWORD index = FindType(reader.Get(), kYuy2, 640, 480);
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(S_OK, reader->GetNativeMediaType(0, index, &type));
  UINT32 num = 0, den = 0;
  ASSERT_EQ(S_OK, MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE_RANGE_MIN, &num, &den));
  EXPECT_EQ(30u, num);
  EXPECT_EQ(1u, den);
  ASSERT_EQ(S_OK, MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE_RANGE_MAX, &num, &den));
  EXPECT_EQ(60u, num);
  ComPtr<IMFMediaType> past;
  // An index far past the end gives this error; a failure of this kind is what ends the search in
  // FindType.
  EXPECT_EQ(MF_E_NO_MORE_TYPES, reader->GetNativeMediaType(0, 1000, &past));
}

TEST_F(MfSourceReaderTest, FramesCarryTheWrappingCameraClock) {
  // Start just below the wrap so the 32-bit clock wraps within a few frames.
  videotest::SetState(sim, camera, "video.clock_start", std::to_string(0xFFFFFFFFull - 700000));
  auto source = Activate(2);
  auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
  callback->stopAfter = 6;
  auto reader = Reader(source.Get(), callback.Get());
  Select(reader.Get(), FindType(reader.Get(), kZnvz, 640, 480));
  ASSERT_EQ(S_OK, reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr,
                                     nullptr, nullptr));
  ASSERT_TRUE(callback->WaitFor([&] { return callback->frames.size() >= 6; }));
  // Taken only after WaitFor has returned, because WaitFor locks the same mutex.
  std::lock_guard<std::mutex> lock(callback->mutex_);
  EXPECT_EQ(640u * 480u * 2u, callback->frames[0].length);
  // 640 pixels of two bytes each give a row of 1280 bytes.
  EXPECT_EQ(1280, callback->frames[0].pitch);
  bool wrapped = false;
  for (size_t i = 1; i < callback->frames.size(); ++i) {
    // Unsigned subtraction gives the right step across the wrap: from 4294267295 to 2633332 it
    // yields 3333333.
    uint32_t step = callback->frames[i].clock - callback->frames[i - 1].clock;  // modulo 2^32
    // The tolerance of one tick allows for whole-number clock values around 3333333.3.
    EXPECT_NEAR(3333333.3, step, 1.0) << i;  // 30 frames per second in 10 ns ticks
    // The start lies 700000 ticks below the top and a frame adds about 3333333, so one of the six
    // frames must show a smaller clock than the one before.
    if (callback->frames[i].clock < callback->frames[i - 1].clock) wrapped = true;
  }
  EXPECT_TRUE(wrapped);
}

// The camera's clock runs on while the host reads nothing: a reader that comes back later gets
// a frame taken about then, not the next one in line, so two parts read at different speeds stay
// on one timeline.
TEST_F(MfSourceReaderTest, AReaderFarBehindLosesTheFramesTakenMeanwhile) {
  // The lag below is measured in host time, so the camera has to deliver in real time and keep its
  // clock going between reads.
  videotest::SetState(sim, camera, "video.pacing", "on");
  videotest::SetState(sim, camera, "video.clock_runs_on", "1");
  auto source = Activate(2);
  auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
  // With a limit of one frame the callback asks for nothing more, so the reader is truly idle
  // during the sleep.
  callback->stopAfter = 1;
  auto reader = Reader(source.Get(), callback.Get());
  Select(reader.Get(), FindType(reader.Get(), kZnvz, 640, 480));
  ASSERT_EQ(S_OK, reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr,
                                     nullptr, nullptr));
  ASSERT_TRUE(callback->WaitFor([&] { return callback->frames.size() >= 1; }));
  // The host falls 12 periods (30 fps) behind: more than the camera holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  {
    std::lock_guard<std::mutex> lock(callback->mutex_);
    // The higher limit lets the callback ask again if a read returns without a sample. The lock is
    // held only for this change, since the callback needs it to record the next frame.
    callback->stopAfter = 2;
  }
  ASSERT_EQ(S_OK, reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr,
                                     nullptr, nullptr));
  ASSERT_TRUE(callback->WaitFor([&] { return callback->frames.size() >= 2; }));
  std::lock_guard<std::mutex> lock(callback->mutex_);
  const uint32_t step = callback->frames[1].clock - callback->frames[0].clock;  // modulo 2^32
  constexpr uint32_t kPeriod = 3333333;                                         // 10 ns ticks
  // At least 12 periods passed; the camera keeps the last few of them.
  EXPECT_GE(step, (12 - camsim::kFramesHeld - 1) * kPeriod);
  // Of the 12 periods missed, those still held by the camera are not lost, and one more is allowed
  // for timing. The suffix names the video function opened above.
  EXPECT_GE(videotest::Counters(camera)["lost.2"],
            12 - static_cast<long long>(camsim::kFramesHeld) - 1);
}

TEST_F(MfSourceReaderTest, FlushCompletesThroughOnFlush) {
  auto source = Activate(0);
  auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
  // The chain ends after two frames, so the callback requests no further read once the wait below
  // is met.
  callback->stopAfter = 2;
  auto reader = Reader(source.Get(), callback.Get());
  reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(callback->WaitFor([&] { return callback->frames.size() >= 2; }));
  ASSERT_EQ(S_OK, reader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM));
  // S_OK from Flush only says that it was accepted; the callback reports completion, exactly once.
  EXPECT_TRUE(callback->WaitFor([&] { return callback->flushes == 1; }));
}

// The kind is both the fault's name for the simulator and the name of the test case; expected is
// the status the callback should receive.
struct ReadFault {
  const char* kind;
  int arg;
  HRESULT expected;
};

class MfReadFaultTest : public MfSourceReaderTest,
                        public ::testing::WithParamInterface<ReadFault> {};

TEST_P(MfReadFaultTest, AFailedReadIsReportedWithTheErrorFlag) {
  // Set before the source is activated, so that it is already in place when streaming starts.
  videotest::SetVideoFault(camera, GetParam().kind, 2, 1, GetParam().arg);
  auto source = Activate(2);
  auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
  auto reader = Reader(source.Get(), callback.Get());
  reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(callback->WaitFor([&] { return !callback->errors.empty(); }));
  std::lock_guard<std::mutex> lock(callback->mutex_);
  EXPECT_EQ(GetParam().expected, callback->errors[0]);
}

// The read error passes its HRESULT as the fault argument and expects the same value back. The
// casts are needed because 0x80070015 is larger than a signed int can hold.
INSTANTIATE_TEST_SUITE_P(
    Faults, MfReadFaultTest,
    ::testing::Values(ReadFault{"start_error", 0, MF_E_HW_MFT_FAILED_START_STREAMING},
                      ReadFault{"read_error", static_cast<int>(0x80070015u),
                                static_cast<HRESULT>(0x80070015u)}),
    [](const ::testing::TestParamInfo<ReadFault>& info) { return std::string(info.param.kind); });

// The ways a camera leaves while it streams; each ends reading at once, as a real removal does.
struct Removal {
  const char* name;
  // Takes the owning pointer by reference so that one of the ways can destroy the simulator
  // altogether.
  void (*remove)(std::unique_ptr<camsim::Simulator>& sim, const std::string& camera);
};

// Owns the simulator through a pointer, which is null after the way that ends it, so nothing after
// the removal may use sim.
class MfRemovalTest : public ::testing::TestWithParam<Removal> {
 protected:
  void SetUp() override {
    sim = std::make_unique<camsim::Simulator>();
    camera = sim->AddCamera(0x0AA3);
  }
  std::unique_ptr<camsim::Simulator> sim;
  std::string camera;
};

TEST_P(MfRemovalTest, ARemovedCameraFailsItsReadsAndCompletesItsFlushAtOnce) {
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(S_OK, MFCreateAttributes(&attributes, 2));
  attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  const std::u16string path = platform::Utf8ToUtf16(videotest::FunctionPath(*sim, camera, 2));
  attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, path.c_str());
  ComPtr<IMFActivate> activate;
  ASSERT_EQ(S_OK, MFCreateDeviceSourceActivate(attributes.Get(), &activate));
  ComPtr<IMFMediaSource> source;
  ASSERT_EQ(S_OK, activate->ActivateObject(IID_PPV_ARGS(&source)));
  auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
  ComPtr<IMFAttributes> readerAttributes;
  MFCreateAttributes(&readerAttributes, 1);
  readerAttributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback.Get());
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(S_OK,
            MFCreateSourceReaderFromMediaSource(source.Get(), readerAttributes.Get(), &reader));
  callback->reader = reader.Get();

  reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(callback->WaitFor([&] { return callback->frames.size() >= 1; }));
  // The callback keeps its default limit of 1000 frames, so reading is still going on when the
  // camera goes.
  GetParam().remove(sim, camera);
  // One second instead of the default minute is what holds the failure to coming at once.
  ASSERT_TRUE(callback->WaitFor([&] { return !callback->errors.empty(); }, 1000));
  // Later reads fail too, each at once.
  for (int i = 0; i < 2; ++i)
    reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
  // One error from the running chain plus the two reads just requested makes three, as the
  // callback never asks again after an error.
  EXPECT_TRUE(callback->WaitFor([&] { return callback->errors.size() >= 3; }, 1000));
  {
    std::lock_guard<std::mutex> lock(callback->mutex_);
    // The code has to be the same for each read and whichever way the camera left.
    for (HRESULT error : callback->errors) EXPECT_EQ(HRESULT_FROM_WIN32(1167), error);
  }
  // A flush must still be accepted and completed with the camera gone, or a host waiting for it
  // during shutdown would hang.
  EXPECT_EQ(S_OK, reader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM));
  EXPECT_TRUE(callback->WaitFor([&] { return callback->flushes == 1; }, 1000));
  // The callback's pointer is not counted, so it is cleared before the reader is released.
  callback->reader = nullptr;
  reader.Reset();
  source->Shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MfRemovalTest,
    ::testing::Values(Removal{"Unplug",
                              [](auto& sim, const std::string& camera) { sim->Unplug(camera); }},
                      Removal{"IntoDfuMode",
                              [](auto& sim, const std::string& camera) {
                                // The camera comes back in another mode, and the stream already
                                // open must fail just as it does after unplugging.
                                sim->Reenumerate(camera, camsim::Mode::Dfu);
                              }},
                      Removal{"CamsimEnds", [](auto& sim, const std::string&) { sim.reset(); }}),
    [](const ::testing::TestParamInfo<Removal>& info) { return std::string(info.param.name); });

TEST_F(MfSourceReaderTest, AFlushOfAHungReadCompletesOnceTheReadEnds) {
  auto source = Activate(2);
  auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
  auto reader = Reader(source.Get(), callback.Get());
  videotest::SetVideoFault(camera, "read_hang", 2, 1, 0);
  reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
  // Polls for up to 500 * 5 ms = 2.5 s until the camera counts a hung read, so the flush is sure
  // to meet a read that is stuck and not one yet to begin.
  for (int i = 0; i < 500 && videotest::Counters(camera)["read_hangs"] == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(1, videotest::Counters(camera)["read_hangs"]);
  ASSERT_EQ(S_OK, reader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM));
  // The flush has to stay pending behind the stuck read. The wait is meant to time out, so it is
  // short.
  EXPECT_FALSE(callback->WaitFor([&] { return callback->flushes > 0; }, 100));
  // Clearing the fault lets the read end, and only then can the flush complete.
  videotest::ClearVideoFaults(camera);
  EXPECT_TRUE(callback->WaitFor([&] { return callback->flushes == 1; }));
  std::lock_guard<std::mutex> lock(callback->mutex_);
  EXPECT_TRUE(callback->frames.empty()) << "the frame asked for before the flush is dropped";
}

TEST_F(MfSourceReaderTest, OnlyTheDepthFunctionHasThePassThroughTransform) {
  for (int function : {0, 2}) {
    auto source = Activate(function);
    auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
    auto reader = Reader(source.Get(), callback.Get());
    ComPtr<IMFSourceReaderEx> ex;
    ASSERT_EQ(S_OK, reader.As(&ex));
    ComPtr<IMFTransform> transform;
    GUID category{};
    HRESULT hr =
        ex->GetTransformForStream(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &category, &transform);
    // The colour function has no transform even at index 0, so the index itself is refused.
    if (function == 0) {
      EXPECT_EQ(MF_E_INVALIDINDEX, hr);
      continue;
    }
    ASSERT_EQ(S_OK, hr);
    ComPtr<IMft0> mft;
    ASSERT_EQ(S_OK, transform.As(&mft));
    EXPECT_EQ(S_OK, mft->Initialize());
    // The count is kept on the camera's side, so it shows that Initialize got through to it. Only
    // the depth pass reaches this line, hence 1.
    EXPECT_EQ(1, videotest::Counters(camera)["mft_initialize"]);
  }
}

TEST_F(MfSourceReaderTest, VideoControlsOfTheColourFunction) {
  auto source = Activate(0);
  auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
  auto reader = Reader(source.Get(), callback.Get());
  ComPtr<IAMVideoProcAmp> procAmp;
  // The stream index asks for the media source behind the reader instead of one of its streams.
  ASSERT_EQ(S_OK, reader->GetServiceForStream(MF_SOURCE_READER_MEDIASOURCE, GUID_NULL,
                                              IID_PPV_ARGS(&procAmp)));
  LONG min, max, step, def, caps;
  ASSERT_EQ(S_OK, procAmp->GetRange(VideoProcAmp_Gain, &min, &max, &step, &def, &caps));
  EXPECT_EQ(0, min);
  EXPECT_EQ(128, max);
  ASSERT_EQ(S_OK, procAmp->Set(VideoProcAmp_Gain, 63, VideoProcAmp_Flags_Manual));
  LONG value = 0, flags = 0;
  ASSERT_EQ(S_OK, procAmp->Get(VideoProcAmp_Gain, &value, &flags));
  EXPECT_EQ(63, value);
  EXPECT_EQ(VideoProcAmp_Flags_Manual, flags);
  // 500 lies above the maximum of 128 reported by GetRange and must be refused, not clamped.
  EXPECT_FALSE(SUCCEEDED(procAmp->Set(VideoProcAmp_Gain, 500, VideoProcAmp_Flags_Manual)));

  ComPtr<IAMCameraControl> cameraControl;
  ASSERT_EQ(S_OK, reader->GetServiceForStream(MF_SOURCE_READER_MEDIASOURCE, GUID_NULL,
                                              IID_PPV_ARGS(&cameraControl)));
  ASSERT_EQ(S_OK, cameraControl->Set(CameraControl_Exposure, -5, CameraControl_Flags_Auto));
  ASSERT_EQ(S_OK, cameraControl->Get(CameraControl_Exposure, &value, &flags));
  // Only the mode is compared after the switch to automatic exposure, not the value that was sent
  // along.
  EXPECT_EQ(CameraControl_Flags_Auto, flags);

  auto depth = Activate(2);
  ComPtr<IAMVideoProcAmp> none;
  // The depth source does not offer the interface at all, so a host has to be ready for a failed
  // query here.
  EXPECT_EQ(E_NOINTERFACE, depth->QueryInterface(IID_PPV_ARGS(&none)));
}

}  // namespace

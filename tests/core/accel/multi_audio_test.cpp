// The multi-format object's access protocol, shown on its audio form: readers share, a writer
// excludes, waits run on the test clock, conversion on access, bad records and modes refused.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/accel/multi_audio.h"
#include "platform/win32/clock.h"
#include "tests/core/accel/accel_fixtures.h"
#include "tests/core/core/core_fixtures.h"

namespace {

using qvrcore::MultiAudio;
using Data = QVRAudio::AudioData;
// One PCM object with room for 64 samples goes through read and write accesses, and the tests
// check status, sample count and reference count after each stage. A granted access adds a
// reference and is tied to the caller's record, which has to go back to ReleaseAccess to end it.
// The fixture writes four samples first, so PCM is valid from the start and float is made from it
// when a reader asks. Waiting is tested with a second thread and a hand-moved clock, which must be
// uninstalled before it goes out of scope. The last tests cover release hooks and the allocator's
// argument checks.
constexpr auto kPcm = QVRAudio::AUDIO_FORMAT_PCM;
constexpr auto kFloat = QVRAudio::AUDIO_FORMAT_FLOAT;
// Format 0 names no format; with just PCM valid, a reader gets the same buffer as one asking for
// PCM.
constexpr auto kAny = static_cast<QVRAudio::AudioFormat>(0);

class MultiAudioTest : public testing::Test {
 protected:
  void SetUp() override {
    QVRAudio::AudioInfo info = acceltest::AudioInfoOf(64, kPcm, 16000, 1);
    QVRAudio* made = nullptr;
    ASSERT_EQ(session_.allocator().CreateAudio(&info, 0, nullptr, &made), 0);
    audio_ = static_cast<MultiAudio*>(made);
    // 16384 is half of 32768, so its float form is exactly 0.5 and can be compared without
    // rounding doubts.
    ASSERT_EQ(acceltest::WritePcm(audio_, {1, -2, 3, 16384}), 0);
  }
  void TearDown() override {
    // Null when SetUp failed, or when a test has already done the last release itself.
    if (audio_) audio_->Release();
  }
  coretest::RecordingLogger log_;
  acceltest::AllocatorSession session_;
  MultiAudio* audio_ = nullptr;
};

TEST_F(MultiAudioTest, ReadersShareAndEachHoldsAReference) {
  Data a{}, b{};
  ASSERT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_READ, kAny, 0, &a), 0);
  ASSERT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_READ, kPcm, 0, &b), 0);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(a.dataSize, 4);
  // The creator's reference plus one for each of the two readers.
  EXPECT_EQ(audio_->QueryRefCount(), 3);
  Data w{};
  // A writer facing readers is refused with -2, not with the timeout status, and the refusal adds
  // no reference.
  EXPECT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_WRITE, kPcm, 0, &w), -2);
  EXPECT_TRUE(log_.Has(40000, "failed on !access_list.size()", "coreaccel_manager"));
  EXPECT_EQ(audio_->QueryRefCount(), 3);
  EXPECT_EQ(audio_->ReleaseAccess(&a), 0);
  // The release clears the record's pointer, which lets the same record be used for another
  // access.
  EXPECT_EQ(a.samples, nullptr);
  EXPECT_EQ(audio_->ReleaseAccess(&b), 0);
  EXPECT_EQ(audio_->QueryRefCount(), 1);
}

TEST_F(MultiAudioTest, ConvertsOnFirstReadAndAgainAfterAWrite) {
  Data f{};
  ASSERT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_READ, kFloat, 0, &f), 0);
  ASSERT_EQ(f.format, kFloat);
  ASSERT_EQ(f.dataSize, 4);
  EXPECT_FLOAT_EQ(static_cast<float*>(f.samples)[3], 0.5f);
  ASSERT_EQ(audio_->ReleaseAccess(&f), 0);
  EXPECT_TRUE(audio_->IsValid(kPcm));
  EXPECT_TRUE(audio_->IsValid(kFloat));

  // A write makes the other formats stale. The float buffer stays allocated but invalid, and the
  // next float read fills it again from the new PCM: -32768 / 32768 is -1.0, with a count of 1
  // instead of 4.
  ASSERT_EQ(acceltest::WritePcm(audio_, {-32768}), 0);
  EXPECT_FALSE(audio_->IsValid(kFloat));  // the write left one buffer valid
  ASSERT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_READ, kFloat, 0, &f), 0);
  EXPECT_EQ(f.dataSize, 1);
  EXPECT_FLOAT_EQ(static_cast<float*>(f.samples)[0], -1.0f);
  ASSERT_EQ(audio_->ReleaseAccess(&f), 0);
  EXPECT_EQ(audio_->BufferCount(), 2u);  // kept, not made again
}

TEST_F(MultiAudioTest, AFormatWithoutAConversionIsRefused) {
  Data d{};
  EXPECT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_READ,
                                  static_cast<QVRAudio::AudioFormat>(0x41414108), 0, &d),
            -2);
  EXPECT_EQ(audio_->QueryRefCount(), 1);
  // The refused conversion leaves the stored samples as they were.
  EXPECT_EQ(acceltest::ReadPcm(audio_).size(), 4u);
}

class BadMode : public MultiAudioTest, public testing::WithParamInterface<int32_t> {};

TEST_P(BadMode, IsRefusedWithNothingHeld) {
  Data d{};
  EXPECT_EQ(audio_->AcquireAccess(static_cast<QVRAudio::Access>(GetParam()), kPcm, 0, &d), -2);
  EXPECT_EQ(audio_->QueryRefCount(), 1);
  Data w{};
  // A write is granted only when no access is open, so its success shows that the bad mode left
  // none on the list.
  EXPECT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_WRITE, kPcm, 0, &w), 0);  // nothing held
  EXPECT_EQ(audio_->ReleaseAccess(&w), 0);
}

// Zero, the values just above 3, a negative one and both ends of the int32_t range.
INSTANTIATE_TEST_SUITE_P(Modes, BadMode, testing::Values(0, 4, 5, -1, 0x7FFFFFFF, INT32_MIN));

TEST_F(MultiAudioTest, ARecordHoldingAnAccessKeepsIt) {
  Data d{};
  ASSERT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_READ, kPcm, 0, &d), 0);
  const Data before = d;
  // The record is the sole handle to the open read. Filling it again would lose that handle and
  // leave the first access impossible to end, so the call fails and the fields stay as they were.
  EXPECT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_READ, kFloat, 0, &d), -2);
  EXPECT_EQ(d.samples, before.samples);
  EXPECT_EQ(d.format, before.format);
  EXPECT_EQ(audio_->QueryRefCount(), 2);
  EXPECT_EQ(audio_->ReleaseAccess(&d), 0);
  // The first release took the access off the list, so the same record no longer matches anything.
  EXPECT_EQ(audio_->ReleaseAccess(&d), QVR_STATUS_HANDLE_INVALID);  // a second release
  EXPECT_TRUE(log_.Has(40000, "failed on it != access_list.end()"));
  EXPECT_EQ(audio_->ReleaseAccess(nullptr), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_READ, kPcm, 0, nullptr),
            QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(audio_->QueryRefCount(), 1);
}

TEST_F(MultiAudioTest, ReInitWaitsForNoAccessAndReleasesNothingMeanwhile) {
  Data d{};
  ASSERT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_READ, kPcm, 0, &d), 0);
  QVRAudio::AudioInfo info = acceltest::AudioInfoOf(8, kPcm, 8000, 1);
  auto* service = static_cast<QVRAudioService*>(audio_->QueryInstance(QVRAudioService::CUID));
  ASSERT_NE(service, nullptr);
  // ReInit does not block while a reader is active. It returns an error and changes nothing, so
  // the description, the buffer and the reader's pointer all stay good.
  EXPECT_EQ(service->ReInit(0, &info, nullptr, 0), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(audio_->QueryInfo().sampleRate, 16000);
  EXPECT_EQ(audio_->BufferCount(), 1u);
  EXPECT_EQ(static_cast<int16_t*>(d.samples)[3], 16384);  // the reader's samples still there
  ASSERT_EQ(audio_->ReleaseAccess(&d), 0);
  EXPECT_EQ(service->ReInit(0, &info, nullptr, 0), 0);
  // The old buffers are gone and none has been made yet for the new description.
  EXPECT_EQ(audio_->BufferCount(), 0u);
  EXPECT_EQ(audio_->QueryInfo().sampleRate, 8000);
}

TEST_F(MultiAudioTest, AWriterWithAnImpossibleSizeStillEndsItsAccess) {
  Data w{};
  ASSERT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_WRITE, kPcm, 0, &w), 0);
  w.dataSize = 65;  // above the 64-sample capacity
  // The count is rejected but the access ends all the same; otherwise the object would stay locked
  // against later readers and writers.
  EXPECT_EQ(audio_->ReleaseAccess(&w), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(audio_->QueryRefCount(), 1);
  EXPECT_EQ(acceltest::ReadPcm(audio_).size(), 4u);  // the old count stands
}

TEST_F(MultiAudioTest, ReadersWaitForTheWriterOnTheClock) {
  platform::TestClock clock;
  platform::SetClock(&clock);
  Data w{};
  ASSERT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_WRITE, kPcm, 0, &w), 0);
  // The starting value 1 is neither success nor the timeout status, so it marks a call that has
  // not returned.
  std::atomic<qvrStatus> status{1};
  // Kept outside the thread, because the main thread checks and releases this access after the
  // join.
  Data r{};
  std::thread reader([&] { status = audio_->AcquireAccess(QVRAudio::ACCESS_READ, kPcm, 0, &r); });
  // The clock may move only once the reader is really waiting; an earlier advance would not count
  // towards its wait.
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  // One millisecond short of the 5000 limit, so the reader must still be blocked.
  clock.Advance(4999);
  EXPECT_EQ(status.load(), 1);  // still waiting
  static_cast<int16_t*>(w.samples)[0] = 99;
  w.dataSize = 1;
  ASSERT_EQ(audio_->ReleaseAccess(&w), 0);
  reader.join();
  EXPECT_EQ(status.load(), 0);
  EXPECT_EQ(static_cast<int16_t*>(r.samples)[0], 99);
  EXPECT_EQ(audio_->ReleaseAccess(&r), 0);
  // The test clock is a local, so the global pointer to it has to be dropped before the function
  // returns.
  platform::SetClock(nullptr);
}

TEST_F(MultiAudioTest, AReaderGivesUpAfterFiveSeconds) {
  platform::TestClock clock;
  platform::SetClock(&clock);
  Data w{};
  ASSERT_EQ(audio_->AcquireAccess(QVRAudio::ACCESS_WRITE, kPcm, 0, &w), 0);
  std::atomic<qvrStatus> status{1};
  std::thread reader([&] {
    Data r{};
    status = audio_->AcquireAccess(QVRAudio::ACCESS_READ, kPcm, 0, &r);
  });
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  // Reaching the limit exactly is enough to time out; compare the 4999 in the test above.
  clock.Advance(5000);
  reader.join();
  EXPECT_EQ(status.load(), QVR_STATUS_EXEC_TIMEOUT);
  EXPECT_EQ(audio_->QueryRefCount(), 2);  // the writer's only
  EXPECT_EQ(audio_->ReleaseAccess(&w), 0);
  platform::SetClock(nullptr);
}

TEST_F(MultiAudioTest, NotifySwitchLeavesTheOptionsWord) {
  audio_->SetOptions(7);
  // SetOptions handles this one word apart and does not store it, so the 7 set before survives.
  // The value is above INT32_MAX, hence the unsigned literal and the cast.
  audio_->SetOptions(static_cast<int32_t>(0xC8136925u));
  EXPECT_EQ(audio_->QueryOptions(), 7);
}

// The argument is the pointer registered together with the callback, here an int counter.
void CountCall(void* value) { ++*static_cast<int*>(value); }

// Release only counts and deletes nothing, so an instance can live on the stack and still be
// attached.
class Counted : public QVRBase {
 public:
  explicit Counted(int* released) : released_(released) {}
  QVRBase* QueryInstance(int) override { return this; }
  void Release() override { ++*released_; }

 private:
  int* released_;
};

TEST_F(MultiAudioTest, InvalidationAndTheLastReleaseRunCallbackAndAttachedObjects) {
  int calls = 0, released = 0;
  Counted attached(&released);
  auto* release = static_cast<QVRReleaseService*>(audio_->QueryInstance(QVRReleaseService::CUID));
  ASSERT_NE(release, nullptr);
  release->SetReleaseCallback(&CountCall, &calls);
  release->AttachObject(&attached);
  auto* metadata = static_cast<QVRMetadata*>(audio_->QueryInstance(QVRMetadata::CUID));
  ASSERT_NE(metadata, nullptr);
  unsigned char byte = 5;
  ASSERT_EQ(metadata->AttachBuffer(9, &byte, 1), 0);
  // One invalidation runs the callback, releases the attached object and drops the metadata, while
  // the emptied sample buffer remains.
  EXPECT_EQ(audio_->InvalidateData(), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(metadata->QueryBufferSize(9), 0);
  EXPECT_FALSE(audio_->IsValid(kPcm));
  EXPECT_EQ(audio_->BufferCount(), 1u);  // kept for reuse
  release->SetReleaseCallback(&CountCall, &calls);
  // Released here and not in TearDown, because the callback writes to the local calls, which must
  // still exist. Clearing audio_ then keeps TearDown from releasing it twice.
  audio_->Release();
  audio_ = nullptr;
  EXPECT_EQ(calls, 2);
}

TEST(AllocatorAudio, ChecksItsArguments) {
  acceltest::AllocatorSession session;
  QVRAudio::AudioInfo info = acceltest::AudioInfoOf(4, kPcm, 8000, 1);
  Data data{kPcm, 2, nullptr};
  // A marker address that is never dereferenced; it shows that a failed call leaves the output
  // pointer alone.
  QVRAudio* audio = reinterpret_cast<QVRAudio*>(8);
  EXPECT_EQ(session.allocator().CreateAudio(&info, 0, nullptr, nullptr), -101);
  EXPECT_EQ(session.allocator().CreateAudio(nullptr, 0, &data, &audio), -101);
  EXPECT_EQ(audio, reinterpret_cast<QVRAudio*>(8));  // untouched
  // The object wraps this array, so the array has to live until the release below.
  int16_t samples[4] = {4, 3, 2, 1};
  data.samples = samples;
  ASSERT_EQ(session.allocator().CreateAudio(&info, 0, &data, &audio), 0);
  // The capacity is 4 but the record reported 2 valid samples, so a read returns just the first
  // two.
  EXPECT_EQ(acceltest::ReadPcm(audio), (std::vector<int16_t>{4, 3}));  // wrapped, valid
  EXPECT_NE(audio->QueryInstance(QVRAddRef::CUID), nullptr);
  EXPECT_NE(audio->QueryInstance(QVRMetadataInternal::CUID), nullptr);
  EXPECT_EQ(audio->QueryInstance(QVRAudio::CUID2), audio->QueryInstance(0));
  audio->Release();
}

}  // namespace

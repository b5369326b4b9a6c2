// The audio object's copy and sample conversion, its system-memory storage and the copy between
// two audio objects of the allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/accel/multi_audio.h"
#include "core/audio/audio_sysmem.h"
#include "core/audio/base_audio.h"
#include "tests/core/accel/accel_fixtures.h"

namespace {

using qvrcore::AudioSysMem;
using qvrcore::BaseAudio;
using Info = QVRAudio::AudioInfo;
using Data = QVRAudio::AudioData;
constexpr auto kPcm = QVRAudio::AUDIO_FORMAT_PCM;
constexpr auto kFloat = QVRAudio::AUDIO_FORMAT_FLOAT;
// The lowest byte gives the bits per sample: 0x08 is 8 bits or 1 byte, and 0x18 in the next line
// is 24 bits or 3 bytes. Both are made up from a number, so the copy knows their size but has no
// conversion for them.
constexpr auto kByte = static_cast<QVRAudio::AudioFormat>(0x41414108);  // 1 byte per sample
constexpr auto kWide = static_cast<QVRAudio::AudioFormat>(0x4D435018);  // 3 bytes, no conversion

TEST(AudioFormat, BytesPerSampleComeFromTheLowestByte) {
  EXPECT_EQ(qvrcore::AudioBytesPerSample(kPcm), 2);
  EXPECT_EQ(qvrcore::AudioBytesPerSample(kFloat), 4);
  EXPECT_EQ(qvrcore::AudioBytesPerSample(kByte), 1);
  // Pins the number itself, because the size is derived from it: the lowest byte 0x20 is 32 bits,
  // hence 4 bytes.
  EXPECT_EQ(static_cast<uint32_t>(kFloat), 0x544C4620u);
}

// Input and output are doubles because they hold 16-bit integers and these fractions exactly, so
// one table serves both directions.
struct ValueCase {
  QVRAudio::AudioFormat from;
  double in;
  double out;
};

class SampleConversion : public testing::TestWithParam<ValueCase> {};

TEST_P(SampleConversion, ScalesRoundsAndSaturates) {
  const ValueCase& c = GetParam();
  // The source format alone sets the direction: PCM goes to float, and float goes to PCM.
  const bool toFloat = c.from == kPcm;
  Info srcInfo = acceltest::AudioInfoOf(1, c.from, 48000, 1);
  Info dstInfo = acceltest::AudioInfoOf(1, toFloat ? kFloat : kPcm, 48000, 1);
  int16_t pcm = static_cast<int16_t>(c.in);
  float flt = static_cast<float>(c.in);
  int16_t pcmOut = 0;
  float fltOut = 0;
  // Both variables were filled from the same input, but only the one of the source's type is
  // passed on. The destination pointer below is chosen the same way.
  Data src{c.from, 1, toFloat ? static_cast<void*>(&pcm) : static_cast<void*>(&flt)};
  Data dst{dstInfo.format, 0, toFloat ? static_cast<void*>(&fltOut) : static_cast<void*>(&pcmOut)};
  // The object has neither description nor data of its own; the copy works only on what it is
  // handed.
  BaseAudio audio(nullptr, nullptr);
  ASSERT_EQ(audio.CopySystemBuffer(&srcInfo, &src, &dstInfo, &dst, nullptr), 0);
  // The destination started with 0 valid samples, so the 1 comes from the copy.
  EXPECT_EQ(dst.dataSize, 1);
  if (toFloat) {
    EXPECT_FLOAT_EQ(fltOut, static_cast<float>(c.out));
  } else {
    EXPECT_EQ(pcmOut, static_cast<int16_t>(c.out));
  }
}

// The scale is 32768 both ways: 16384 / 32768 = 0.5 and 0.25 * 32768 = 8192. 1.0 would give 32768,
// one more than 16 bits hold, and is cut to 32767, while -1.0 fits exactly. Values such as 3.0 and
// -3.0 end at the limits and do not wrap.
INSTANTIATE_TEST_SUITE_P(
    Values, SampleConversion,
    testing::Values(ValueCase{kPcm, -32768, -1.0}, ValueCase{kPcm, 16384, 0.5},
                    ValueCase{kPcm, 32767, 32767.0 / 32768}, ValueCase{kPcm, 0, 0},
                    ValueCase{kFloat, 0.5, 16384}, ValueCase{kFloat, 1.0, 32767},
                    ValueCase{kFloat, -1.0, -32768}, ValueCase{kFloat, 3.0, 32767},
                    ValueCase{kFloat, -3.0, -32768}, ValueCase{kFloat, 0.25, 8192}));

// dataSize is the number of valid samples in the source; the two capacities become the buffer
// sizes in the descriptions. All three count samples, not bytes.
struct CopyCase {
  const char* name;
  QVRAudio::AudioFormat srcFormat, dstFormat;
  int32_t dataSize, srcCapacity, dstCapacity;
  qvrStatus status;
};

class SystemBufferCopy : public testing::TestWithParam<CopyCase> {};

// A copy moves dataSize samples and reports them; any size it cannot hold or read leaves the
// destination as it was.
TEST_P(SystemBufferCopy, MovesWhatFitsAndRefusesTheRest) {
  const CopyCase& c = GetParam();
  Info srcInfo = acceltest::AudioInfoOf(c.srcCapacity, c.srcFormat, 16000, 1);
  Info dstInfo = acceltest::AudioInfoOf(c.dstCapacity, c.dstFormat, 16000, 1);
  // The real storage is far larger than the stated capacities, so a copy that ignored them would
  // show up as changed bytes and not as a crash. 0xEE marks what was not written.
  std::vector<uint8_t> src(4096), dst(4096, 0xEE);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  Data srcData{c.srcFormat, c.dataSize, src.data()};
  // The starting count of 7 matches no size in the table, so it tells an untouched record from one
  // that was set.
  Data dstData{c.dstFormat, 7, dst.data()};
  BaseAudio audio(nullptr, nullptr);
  EXPECT_EQ(audio.CopySystemBuffer(&srcInfo, &srcData, &dstInfo, &dstData, nullptr), c.status);
  if (c.status < 0) {
    EXPECT_EQ(dstData.dataSize, 7);
    EXPECT_EQ(dst, std::vector<uint8_t>(4096, 0xEE));
    return;
  }
  EXPECT_EQ(dstData.dataSize, c.dataSize);
  // The source bytes are a pattern and no meaningful samples, so after a conversion only the count
  // is checked. Values are covered by SampleConversion.
  if (c.srcFormat == c.dstFormat) {
    const size_t bytes =
        static_cast<size_t>(c.dataSize) * qvrcore::AudioBytesPerSample(c.srcFormat);
    EXPECT_EQ(std::memcmp(src.data(), dst.data(), bytes), 0);
    // The byte right behind the copied range must still hold the marker: for 480 PCM samples that
    // is byte 960.
    EXPECT_EQ(dst[bytes], 0xEE);
  }
}

// The refusals fall into three groups: a count above either capacity, such as 481 into 480, a
// negative count, and a format pair without a conversion, where the sizes would have fitted. A
// count of 0 is valid with and without conversion.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemBufferCopy,
    testing::Values(CopyCase{"pcm480", kPcm, kPcm, 480, 480, 480, 0},
                    CopyCase{"bytes", kByte, kByte, 100, 100, 100, 0},
                    CopyCase{"empty", kFloat, kFloat, 0, 10, 10, 0},
                    CopyCase{"emptyConversion", kPcm, kFloat, 0, 10, 10, 0},
                    CopyCase{"floatToPcm", kFloat, kPcm, 16, 16, 16, 0},
                    CopyCase{"aboveDestination", kPcm, kPcm, 481, 1000, 480, -2},
                    CopyCase{"aboveSource", kPcm, kPcm, 11, 10, 100, -2},
                    CopyCase{"negative", kPcm, kPcm, -1, 10, 10, -2},
                    CopyCase{"negativeConversion", kFloat, kPcm, -5, 10, 10, -2},
                    CopyCase{"byteToPcm", kByte, kPcm, 4, 4, 4, -2},
                    CopyCase{"pcmToByte", kPcm, kByte, 4, 4, 4, -2},
                    CopyCase{"wideToFloat", kWide, kFloat, 4, 4, 4, -2}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// Source and destination share one array. The call still has to carry the count over, since the
// two records are separate even when the samples are not.
TEST(SystemBufferCopy, SameSamplesCopyNothingButSetTheSize) {
  Info info = acceltest::AudioInfoOf(8, kFloat, 16000, 1);
  float samples[8] = {1, 2, 3};
  Data src{kFloat, 3, samples};
  Data dst{kFloat, 0, samples};
  BaseAudio audio(nullptr, nullptr);
  EXPECT_EQ(audio.CopySystemBuffer(&info, &src, &info, &dst, nullptr), 0);
  EXPECT_EQ(dst.dataSize, 3);
  EXPECT_EQ(samples[2], 3.0f);
}

TEST(SystemBufferCopy, NullSamplesFailAsThePrimitiveDoes) {
  Info info = acceltest::AudioInfoOf(8, kPcm, 16000, 1);
  int16_t samples[8] = {};
  Data src{kPcm, 3, nullptr};
  Data dst{kPcm, 0, samples};
  BaseAudio audio(nullptr, nullptr);
  // The count and both capacities are fine here, so the status comes from the copy step and not
  // from the size checks, which answer with -2.
  EXPECT_EQ(audio.CopySystemBuffer(&info, &src, &info, &dst, nullptr), QVR_STATUS_ALLOC_FAILED);
}

TEST(BaseAudioObject, DataWithoutADescriptionIsRefused) {
  int16_t samples[2] = {};
  Data data{kPcm, 2, samples};
  BaseAudio audio(nullptr, &data);
  // A constructor cannot return a status, so the failure is kept in the object and has to be asked
  // for after construction.
  EXPECT_EQ(audio.CreationStatus(), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(audio.QueryInfo().format, 0);
  // The object exists but has no usable format, so an access is turned down, while the interface
  // queries below still answer.
  EXPECT_EQ(audio.AcquireAccess(QVRAudio::ACCESS_READ, kPcm, 0, &data), -1);
  EXPECT_NE(audio.QueryInstance(QVRAudioService::CUID), nullptr);
  EXPECT_EQ(audio.QueryInstance(QVRAudio::CUID2), audio.QueryInstance(0));
  EXPECT_EQ(audio.QueryInstance(0x12345678), nullptr);
}

TEST(AudioSysMemBuffer, AllocatesTheCapacityWithNothingValid) {
  // The size counts samples over both channels, so stereo does not double it: 4800 floats take
  // 19200 bytes, the amount written below.
  Info info = acceltest::AudioInfoOf(4800, kFloat, 48000, 2);
  AudioSysMem* buffer = nullptr;
  ASSERT_EQ(qvrcore::CreateAudioSysMem(&info, kFloat, nullptr, &buffer), 0);
  Data data{};
  ASSERT_EQ(buffer->AcquireNativeAccess(QVRAudio::ACCESS_WRITE, 0, &data), 0);
  EXPECT_EQ(data.format, kFloat);
  // Capacity and valid count are separate: a fresh buffer has room for all samples and reports
  // none.
  EXPECT_EQ(data.dataSize, 0);
  ASSERT_NE(data.samples, nullptr);
  std::memset(data.samples, 0x5A, 19200);  // the whole capacity is there (sanitizers check)
  EXPECT_EQ(buffer->AcquireNativeAccess(QVRAudio::ACCESS_READ, 0, nullptr), -101);
  buffer->Release();
}

TEST(AudioSysMemBuffer, WrapsCallerSamplesAndTakesTheRequestedFormat) {
  Info info = acceltest::AudioInfoOf(4, kPcm, 8000, 1);
  int16_t samples[4] = {1, 2, 3, 4};
  // The caller's record leaves the format at 0. The buffer takes the format from the separate
  // argument, as the access below shows.
  Data caller{static_cast<QVRAudio::AudioFormat>(0), 4, samples};
  AudioSysMem* buffer = nullptr;
  ASSERT_EQ(qvrcore::CreateAudioSysMem(&info, kPcm, &caller, &buffer), 0);
  Data data{};
  ASSERT_EQ(buffer->AcquireNativeAccess(QVRAudio::ACCESS_READ, 0, &data), 0);
  EXPECT_EQ(data.format, kPcm);
  // The same address comes back, so the samples are wrapped and not copied. The caller's array has
  // to outlive the buffer.
  EXPECT_EQ(data.samples, samples);
  EXPECT_EQ(data.dataSize, 4);
  buffer->Release();
  EXPECT_EQ(samples[3], 4);  // caller memory is never freed or changed here
}

TEST(AudioSysMemBuffer, RefusesCapacitiesItCannotHold) {
  // A marker that is not null shows that a refused size clears the result. The pointer must not be
  // used before that.
  AudioSysMem* buffer = reinterpret_cast<AudioSysMem*>(1);
  Info negative = acceltest::AudioInfoOf(-1, kPcm, 8000, 1);
  EXPECT_EQ(qvrcore::CreateAudioSysMem(&negative, kPcm, nullptr, &buffer), -2);
  EXPECT_EQ(buffer, nullptr);
  // 0x7FFFFFFF floats would take 8589934588 bytes, more than 32 bits can hold. The capacity has to
  // be refused, not wrapped to a small size.
  Info huge = acceltest::AudioInfoOf(0x7FFFFFFF, kFloat, 8000, 1);
  EXPECT_EQ(qvrcore::CreateAudioSysMem(&huge, kFloat, nullptr, &buffer), -2);
  EXPECT_EQ(qvrcore::CreateAudioSysMem(nullptr, kFloat, nullptr, &buffer), -101);
}

// One writer's report: the count it claims, the status of the release, and the count a later
// reader finds.
struct WriterCase {
  int32_t reported;
  qvrStatus status;
  int32_t kept;
};

class WriterSize : public testing::TestWithParam<WriterCase> {};

// A writer reports how many samples it wrote; a count the buffer cannot hold keeps the old one.
TEST_P(WriterSize, IsTakenOnlyWithinTheCapacity) {
  const WriterCase& c = GetParam();
  Info info = acceltest::AudioInfoOf(100, kPcm, 8000, 1);
  AudioSysMem* buffer = nullptr;
  ASSERT_EQ(qvrcore::CreateAudioSysMem(&info, kPcm, nullptr, &buffer), 0);
  Data data{};
  ASSERT_EQ(buffer->AcquireNativeAccess(QVRAudio::ACCESS_WRITE, 0, &data), 0);
  // This first write leaves a known count of 40, which the refused reports below have to preserve.
  data.dataSize = 40;
  ASSERT_EQ(buffer->ReleaseNativeAccess(&data), 0);
  ASSERT_EQ(buffer->AcquireNativeAccess(QVRAudio::ACCESS_WRITE, 0, &data), 0);
  data.dataSize = c.reported;
  EXPECT_EQ(buffer->ReleaseNativeAccess(&data), c.status);
  // Since the release clears the record, the count must be read or set before it, and the sample
  // pointer is gone afterwards.
  EXPECT_EQ(data.samples, nullptr);  // the caller's record is zeroed either way
  ASSERT_EQ(buffer->AcquireNativeAccess(QVRAudio::ACCESS_READ, 0, &data), 0);
  EXPECT_EQ(data.dataSize, c.kept);
  buffer->Release();
}

// 100 equals the capacity and is still accepted, 101 is the first count too many. INT32_MIN guards
// against a check that negates or subtracts the count.
INSTANTIATE_TEST_SUITE_P(Sizes, WriterSize,
                         testing::Values(WriterCase{100, 0, 100}, WriterCase{0, 0, 0},
                                         WriterCase{101, -2, 40}, WriterCase{-1, -2, 40},
                                         WriterCase{INT32_MIN, -2, 40}));

// Base of the tests that copy between two audio objects of one session. Objects are released in
// TearDown, before the session member goes away.
class CopyAudioTest : public testing::Test {
 protected:
  QVRAudio* Make(int32_t samples, int32_t rate, int32_t channels,
                 QVRAudio::AudioFormat format = kPcm) {
    Info info = acceltest::AudioInfoOf(samples, format, rate, channels);
    QVRAudio* audio = session_.CreateAudio(&info, nullptr);
    made_.push_back(audio);
    return audio;
  }
  // The count is not part of the public interface, hence the cast to the concrete class that the
  // session's audio objects have.
  int32_t Refs(QVRAudio* audio) {
    return static_cast<qvrcore::MultiAudio*>(audio)->QueryRefCount();
  }
  void TearDown() override {
    for (QVRAudio* audio : made_) {
      if (audio) audio->Release();
    }
  }
  acceltest::AllocatorSession session_;
  std::vector<QVRAudio*> made_;
};

TEST_F(CopyAudioTest, CopiesTheSamplesAndTheirCount) {
  QVRAudio* src = Make(480, 48000, 1);
  QVRAudio* dst = Make(480, 48000, 1);
  ASSERT_TRUE(src && dst);
  std::vector<int16_t> samples(480);
  for (int i = 0; i < 480; ++i) samples[i] = static_cast<int16_t>(i * 61 - 9000);
  ASSERT_EQ(acceltest::WritePcm(src, samples), 0);
  EXPECT_EQ(dst->CopyAudio(src), 0);
  EXPECT_EQ(acceltest::ReadPcm(dst), samples);
  // A copy reads from one object and writes to the other. Both counts back at 1 show that each
  // access was ended.
  EXPECT_EQ(Refs(src), 1);
  EXPECT_EQ(Refs(dst), 1);
}

// Between two own formats the copy converts, and the destination's buffer of its own format
// holds the result.
TEST_F(CopyAudioTest, AFloatSourceIsConvertedIntoAPcmDestination) {
  QVRAudio* src = Make(4, 48000, 1, kFloat);
  QVRAudio* dst = Make(4, 48000, 1, kPcm);
  QVRAudio::AudioData data{};
  ASSERT_EQ(src->AcquireAccess(QVRAudio::ACCESS_WRITE, kFloat, 0, &data), 0);
  const float values[3] = {0.5f, -1.0f, 0.25f};
  std::memcpy(data.samples, values, sizeof(values));
  // Only three of the four samples are valid, and the PCM result below has exactly three, so the
  // copy goes by the count and not by the capacity.
  data.dataSize = 3;
  ASSERT_EQ(src->ReleaseAccess(&data), 0);
  EXPECT_EQ(dst->CopyAudio(src), 0);
  EXPECT_EQ(acceltest::ReadPcm(dst), (std::vector<int16_t>{16384, -32768, 8192}));
  // The destination now holds only PCM, so reading it as float converts back: 16384 / 32768 = 0.5,
  // which survives the round trip exactly.
  ASSERT_EQ(dst->AcquireAccess(QVRAudio::ACCESS_READ, kFloat, 0, &data), 0);
  EXPECT_FLOAT_EQ(static_cast<float*>(data.samples)[0], 0.5f);
  ASSERT_EQ(dst->ReleaseAccess(&data), 0);
}

TEST_F(CopyAudioTest, RefusesAnotherRateOrLayoutBeforeAnyAccess) {
  QVRAudio* src = Make(480, 48000, 1);
  QVRAudio* otherRate = Make(480, 44100, 1);
  // The sample capacity is the same as the source's; only the channel count differs, so the size
  // cannot be the reason for the refusal.
  QVRAudio* otherChannels = Make(480, 48000, 2);
  ASSERT_EQ(acceltest::WritePcm(src, std::vector<int16_t>(10, 3)), 0);
  EXPECT_EQ(otherRate->CopyAudio(src), QVR_STATUS_FEATURE_UNSUPPORTED);
  EXPECT_EQ(otherChannels->CopyAudio(src), QVR_STATUS_FEATURE_UNSUPPORTED);
  EXPECT_EQ(otherRate->CopyAudio(nullptr), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(Refs(src), 1);
  EXPECT_TRUE(acceltest::ReadPcm(otherRate).empty());  // never written: nothing to read
}

TEST_F(CopyAudioTest, ASourceLargerThanTheDestinationIsRefused) {
  QVRAudio* src = Make(480, 48000, 1);
  QVRAudio* dst = Make(100, 48000, 1);
  ASSERT_EQ(acceltest::WritePcm(dst, std::vector<int16_t>(100, 5)), 0);
  // The source has 480 valid samples against room for 100. The copy is refused as a whole and is
  // not cut to what fits.
  ASSERT_EQ(acceltest::WritePcm(src, std::vector<int16_t>(480, 3)), 0);
  EXPECT_EQ(dst->CopyAudio(src), QVR_STATUS_PARAM_UNSUPPORTED);
  // This refusal is about size and not layout, so the count checks that no access to the
  // destination stays open.
  EXPECT_EQ(Refs(dst), 1);
}

TEST_F(CopyAudioTest, AnUnreadableSourceGivesMinusTwo) {
  QVRAudio* src = Make(480, 48000, 1);  // never written
  QVRAudio* dst = Make(480, 48000, 1);
  // The failed access is reported on standard output. Capturing starts right before the call, and
  // fetching the text ends it, so later output appears as usual.
  testing::internal::CaptureStdout();
  EXPECT_EQ(dst->CopyAudio(src), QVR_STATUS_PARAM_UNSUPPORTED);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("AcquireAudioAccess, audio="), std::string::npos);
  // The message has to name the function that asked for the access, which is what leads from the
  // log line to the failing call.
  EXPECT_NE(printed.find("by BaseAudio::CopyAudio"), std::string::npos);
}

}  // namespace

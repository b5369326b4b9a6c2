// The audio converter: the copy path, the resampling path through mono PCM with its history
// kept between pieces, and the layouts and rates it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/accel/multi_audio.h"
#include "core/audio/audio_converter.h"
#include "tests/core/accel/accel_fixtures.h"
#include "tests/core/core/core_fixtures.h"

namespace {

using qvrcore::AudioConverter;
using Info = QVRAudio::AudioInfo;
constexpr auto kPcm = QVRAudio::AUDIO_FORMAT_PCM;
constexpr auto kFloat = QVRAudio::AUDIO_FORMAT_FLOAT;

// Base of the converter tests. Sources come from the session, whose audioMade counter tells how
// many objects a conversion made, and the log tells how often the resampler was set up. TearDown
// drops one reference for each entry of keep_.
class ConverterTest : public testing::Test {
 protected:
  // The buffer size counts samples over all channels, so 4800 stereo frames ask for 9600. The
  // object is already in keep_ and must not be passed to Keep again.
  QVRAudio* Source(int32_t frames, int32_t rate, int32_t channels, int32_t mask = 0) {
    Info info = acceltest::AudioInfoOf(frames * channels, kPcm, rate, channels, mask);
    QVRAudio* audio = session_.CreateAudio(&info, nullptr);
    keep_.push_back(audio);
    return audio;
  }
  // Takes over the reference of an object that did not come from Source, such as a conversion's
  // result. Null is allowed, because TearDown skips it.
  QVRAudio* Keep(QVRAudio* audio) {
    keep_.push_back(audio);
    return audio;
  }
  int SetUpLines() {
    int count = 0;
    for (const auto& line : log_.Lines()) {
      // rfind with position 0 tests for a prefix. The spelling has to match the logged text letter
      // for letter, or the count silently stays 0.
      if (line.text.rfind("Audio resampler initilized in ", 0) == 0) ++count;
    }
    return count;
  }
  void TearDown() override {
    for (QVRAudio* audio : keep_) {
      if (audio) audio->Release();
    }
  }
  coretest::RecordingLogger log_;
  acceltest::AllocatorSession session_;
  // The converter keeps to the session declared above it, so that one has to be built first and
  // destroyed last.
  AudioConverter converter_{&session_};
  std::vector<QVRAudio*> keep_;
};

TEST_F(ConverterTest, OneRateAndOneChannelIsACopy) {
  QVRAudio* src = Source(100, 16000, 1, 4);
  src->SetTimeStamp(12345);
  std::vector<int16_t> samples(100);
  // The values run from -15000 to 14700, all different and inside 16 bits, so a shifted or scaled
  // copy would not compare equal.
  for (int i = 0; i < 100; ++i) samples[i] = static_cast<int16_t>(i * 300 - 15000);
  ASSERT_EQ(acceltest::WritePcm(src, samples), 0);
  // Size 999 and mask 9 differ from the source's 100 and 4 on purpose: only rate, format and
  // channel count decide that this is a plain copy.
  Info wanted = acceltest::AudioInfoOf(999, kPcm, 16000, 1, 9);  // mask ignored for mono
  QVRAudio* dst = nullptr;
  ASSERT_EQ(converter_.ConvertAudio(src, wanted, dst), 0);
  Keep(dst);
  EXPECT_EQ(dst->QueryInfo().bufferSize, 100);  // the source's description, not the wanted one
  EXPECT_EQ(dst->QueryTimeStamp(), 12345);
  EXPECT_EQ(acceltest::ReadPcm(dst), samples);
  // A source rate of 0 together with no log line shows that the resampler was never set up on this
  // path.
  EXPECT_EQ(converter_.SourceRate(), 0);
  EXPECT_EQ(SetUpLines(), 0);
}

TEST_F(ConverterTest, StereoAt48kBecomesMonoAt16kWithOneSetUp) {
  const int frames = 4800;
  QVRAudio* src = Source(frames, 48000, 2, 3);
  src->SetTimeStamp(77);
  std::vector<int16_t> samples(frames * 2);
  for (int i = 0; i < frames; ++i) {  // a 500 Hz tone, the same on both channels
    // At 48000 Hz a 500 Hz tone repeats after 96 frames, so 4800 frames hold exactly 50 periods.
    // The same piece can therefore be fed again later without a jump in the tone.
    const auto v = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 500 * i / 48000.0)));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  ASSERT_EQ(acceltest::WritePcm(src, samples), 0);
  Info wanted = acceltest::AudioInfoOf(0, kPcm, 16000, 1);
  QVRAudio* dst = nullptr;
  ASSERT_EQ(converter_.ConvertAudio(src, wanted, dst), 0);
  Keep(dst);
  EXPECT_TRUE(log_.Has(20000, "Audio resampler initilized in 48000 Hz -> 16000 Hz mode",
                       "audio_converter"));
  // The destination is made with room to spare: 4800 / 3 + 32 = 1632 samples, while at most 1600
  // are filled.
  EXPECT_EQ(dst->QueryInfo().bufferSize, frames / 3 + 32);
  EXPECT_EQ(dst->QueryTimeStamp(), 77);
  const std::vector<int16_t> out = acceltest::ReadPcm(dst);
  // The filter's half length (32 input samples) is still in the history at the end.
  EXPECT_GT(out.size(), static_cast<size_t>(frames / 3 - 16));
  EXPECT_LE(out.size(), static_cast<size_t>(frames / 3));
  // Past the start-up, the output is the tone at a third of the rate (norm 0.98), in step with
  // the input: the history holds the samples before the window, not a delay.
  double worst = 0;
  // Output sample 12 lies at input sample 36, just past the 32 that the filter reaches back into
  // the silence before the first piece.
  for (size_t j = 12; j < out.size(); ++j) {
    const double expected = 0.98 * 8000 * std::sin(2 * M_PI * 500 * j / 16000.0);
    worst = std::max(worst, std::abs(out[j] - expected));
  }
  // The tone peaks at 0.98 * 8000 = 7840, so 200 allows an error of about 2.5 percent. A shift of
  // one output sample would already change the steep parts by some 1500.
  EXPECT_LT(worst, 200);

  // A second piece at the same rates goes on from the history.
  QVRAudio* next = Source(frames, 48000, 2, 3);
  ASSERT_EQ(acceltest::WritePcm(next, samples), 0);
  QVRAudio* dst2 = nullptr;
  ASSERT_EQ(converter_.ConvertAudio(next, wanted, dst2), 0);
  Keep(dst2);
  EXPECT_EQ(SetUpLines(), 1);
  // The first piece came out short by what stayed in the history. The second gets that back at its
  // start and holds the same amount at its end, so it yields the full 1600.
  EXPECT_EQ(acceltest::ReadPcm(dst2).size(), static_cast<size_t>(frames / 3));
}

TEST_F(ConverterTest, AnotherRatePairStartsOverFromSilence) {
  Info wanted = acceltest::AudioInfoOf(0, kPcm, 8000, 1);
  QVRAudio* a = Source(480, 16000, 1);
  ASSERT_EQ(acceltest::WritePcm(a, std::vector<int16_t>(480, 1000)), 0);
  QVRAudio* dst = nullptr;
  ASSERT_EQ(converter_.ConvertAudio(a, wanted, dst), 0);
  Keep(dst);
  QVRAudio* b = Source(441, 44100, 1);
  ASSERT_EQ(acceltest::WritePcm(b, std::vector<int16_t>(441, 1000)), 0);
  // dst still points to the first result when it is passed in again. That object is safe to lose
  // from the variable because keep_ already holds it.
  ASSERT_EQ(converter_.ConvertAudio(b, wanted, dst), 0);
  Keep(dst);
  // The destination rate is 8000 both times, so a change of the source rate alone is enough for a
  // new set-up.
  EXPECT_EQ(SetUpLines(), 2);
  EXPECT_EQ(converter_.SourceRate(), 44100);
  EXPECT_EQ(converter_.DestinationRate(), 8000);
}

TEST_F(ConverterTest, ATwoChannelDestinationAtAnotherRateIsMadeThenRefused) {
  QVRAudio* src = Source(480, 48000, 2);
  ASSERT_EQ(acceltest::WritePcm(src, std::vector<int16_t>(960, 100)), 0);
  Info wanted = acceltest::AudioInfoOf(0, kPcm, 16000, 2);
  QVRAudio* dst = nullptr;
  EXPECT_EQ(converter_.ConvertAudio(src, wanted, dst), QVR_STATUS_FEATURE_UNSUPPORTED);
  // The call fails and still leaves an object in dst, which the caller then owns. Releasing only
  // after success would leak it.
  Keep(dst);
  EXPECT_NE(dst, nullptr);
  // One object is the source and the other the refused destination, so the refusal comes after the
  // creation.
  EXPECT_EQ(session_.audioMade, 2);
}

TEST_F(ConverterTest, AFloatDestinationIsRefusedBeforeAnythingIsMade) {
  QVRAudio* src = Source(480, 48000, 1);
  Info wanted = acceltest::AudioInfoOf(0, kFloat, 16000, 1);
  QVRAudio* dst = nullptr;
  EXPECT_EQ(converter_.ConvertAudio(src, wanted, dst), QVR_STATUS_FEATURE_UNSUPPORTED);
  EXPECT_EQ(dst, nullptr);
  // Only the source was made. The format is checked earlier than the channel count, which in the
  // test before was refused with a destination already in place.
  EXPECT_EQ(session_.audioMade, 1);
  EXPECT_EQ(converter_.ConvertAudio(nullptr, wanted, dst), QVR_STATUS_HANDLE_INVALID);
}

TEST_F(ConverterTest, AFloatSourceIsReadAsPcm) {
  Info info = acceltest::AudioInfoOf(300, kFloat, 48000, 1);
  QVRAudio* src = Keep(session_.CreateAudio(&info, nullptr));
  QVRAudio::AudioData data{};
  ASSERT_EQ(src->AcquireAccess(QVRAudio::ACCESS_WRITE, kFloat, 0, &data), 0);
  for (int i = 0; i < 300; ++i) static_cast<float*>(data.samples)[i] = 0.5f;
  // The writer reports its sample count through the record, so it has to be set before the
  // release.
  data.dataSize = 300;
  ASSERT_EQ(src->ReleaseAccess(&data), 0);
  QVRAudio* dst = nullptr;
  ASSERT_EQ(converter_.ConvertAudio(src, acceltest::AudioInfoOf(0, kPcm, 16000, 1), dst), 0);
  Keep(dst);
  const std::vector<int16_t> out = acceltest::ReadPcm(dst);
  ASSERT_GT(out.size(), 80u);
  // 0.5 becomes 16384 as PCM, and the filter's norm of 0.98 brings that to about 16056. Index 60
  // is far from both ends; the size check before it keeps the access in range.
  EXPECT_NEAR(out[60], 0.98 * 16384, 100);  // steady past the start-up
}

TEST_F(ConverterTest, NoSessionObjectEndsWithAllocFailed) {
  QVRAudio* src = Source(480, 48000, 1);
  ASSERT_EQ(acceltest::WritePcm(src, std::vector<int16_t>(480, 1)), 0);
  // Set only now, because the source itself has to come from the same session.
  session_.refuseAudio = true;
  QVRAudio* dst = nullptr;
  EXPECT_EQ(converter_.ConvertAudio(src, acceltest::AudioInfoOf(0, kPcm, 16000, 1), dst),
            QVR_STATUS_ALLOC_FAILED);
  // Equal rates take the copy path, the call before took the resampling path. Both have to report
  // the failed creation and give the source back.
  EXPECT_EQ(converter_.ConvertAudio(src, acceltest::AudioInfoOf(0, kPcm, 48000, 1), dst),
            QVR_STATUS_ALLOC_FAILED);
  EXPECT_EQ(dst, nullptr);
  EXPECT_EQ(static_cast<qvrcore::MultiAudio*>(src)->QueryRefCount(), 1);  // source released
}

struct LayoutCase {
  int32_t srcRate, srcChannels, dstRate, dstChannels;
};

class RefusedLayout : public testing::TestWithParam<LayoutCase> {};

// Rates and channel counts divide the sizes: none below 1 gets past the checks.
TEST_P(RefusedLayout, RatesOrChannelsBelowOneGiveMinusTwo) {
  const LayoutCase& c = GetParam();
  acceltest::AllocatorSession session;
  AudioConverter converter(&session);
  Info info = acceltest::AudioInfoOf(64, kPcm, c.srcRate, c.srcChannels);
  QVRAudio* src = session.CreateAudio(&info, nullptr);
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(acceltest::WritePcm(src, std::vector<int16_t>(64, 9)), 0);
  QVRAudio* dst = nullptr;
  EXPECT_EQ(
      converter.ConvertAudio(src, acceltest::AudioInfoOf(0, kPcm, c.dstRate, c.dstChannels), dst),
      QVR_STATUS_PARAM_UNSUPPORTED);
  // No destination, no second object and no stored rate: the layout is checked before anything is
  // made or set up.
  EXPECT_EQ(dst, nullptr);
  EXPECT_EQ(session.audioMade, 1);
  EXPECT_EQ(converter.SourceRate(), 0);
  src->Release();
}

// Zero and negative values appear on either side. In the last two cases source and destination
// agree, which must not let them through as a plain copy.
INSTANTIATE_TEST_SUITE_P(Layouts, RefusedLayout,
                         testing::Values(LayoutCase{0, 1, 16000, 1}, LayoutCase{48000, 0, 16000, 1},
                                         LayoutCase{48000, 1, 0, 1}, LayoutCase{48000, 2, 16000, 0},
                                         LayoutCase{-8000, 1, 16000, 1},
                                         LayoutCase{48000, -2, 48000, -2}, LayoutCase{0, 0, 0, 0}));

struct ChannelCase {
  std::vector<int16_t> frame;
  int16_t mono;
};

class ChannelMix : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelMix, AveragesAFrameTruncatingTowardZero) {
  const ChannelCase& c = GetParam();
  acceltest::AllocatorSession session;
  AudioConverter converter(&session);
  Info src = acceltest::AudioInfoOf(0, kPcm, 1, static_cast<int32_t>(c.frame.size()));
  Info mono = acceltest::AudioInfoOf(0, kPcm, 1, 1);
  // No case expects 123, so a call that writes nothing is caught.
  int16_t out = 123;
  ASSERT_EQ(converter.ConvertChannels(c.frame.data(), &src, &out, &mono, 1), 0);
  EXPECT_EQ(out, c.mono);
}

// (3 - 4) / 2 = -0.5 gives 0 and (-3 - 4) / 2 = -3.5 gives -3, where rounding down would give -1
// and -4. Two samples of 32767 add up to 65534, so the sum needs more than 16 bits. Six channels
// give 210 / 6 = 35.
INSTANTIATE_TEST_SUITE_P(Frames, ChannelMix,
                         testing::Values(ChannelCase{{3, -4}, 0}, ChannelCase{{3, 4}, 3},
                                         ChannelCase{{-3, -4}, -3},
                                         ChannelCase{{32767, 32767}, 32767},
                                         ChannelCase{{-32768, -32768}, -32768}, ChannelCase{{7}, 7},
                                         ChannelCase{{1, 1, 2}, 1}, ChannelCase{{-1, -1, -2}, -1},
                                         ChannelCase{{10, 20, 30, 40, 50, 60}, 35}));

// The parameterised suite is registered under its prefix as Frames/ChannelMix, so this plain test
// can use the same name.
TEST(ChannelMix, OnlyMonoDestinationsAreReached) {
  acceltest::AllocatorSession session;
  AudioConverter converter(&session);
  Info stereo = acceltest::AudioInfoOf(0, kPcm, 1, 2);
  Info none = acceltest::AudioInfoOf(0, kPcm, 1, 0);
  int16_t in[4] = {1, 2, 3, 4};
  int16_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(converter.ConvertChannels(in, &stereo, out, &stereo, 2), -1);
  // The destination is stereo here too, yet the result is -2 and not -1: the channel counts are
  // checked before the layout is judged.
  EXPECT_EQ(converter.ConvertChannels(in, &none, out, &stereo, 2), -2);
  EXPECT_EQ(out[0], 9);
}

}  // namespace

// Stream descriptions: values to profile property set and back, and what a bad set gives.
#include <gtest/gtest.h>

#include <functional>

#include "platform/winrt/perception.h"
#include "service/isourceprovider/video_source_description.h"
#include "tests/service/isourceprovider/frame_source/winrt_test_helpers.h"

namespace {

using namespace tessaview_test;
using platform::winrt::Box;
using platform::winrt::HResultError;
using platform::winrt::Make;
using TessaviewCam::VideoSourceDescription;
using Windows::Foundation::TimeSpan;
using K = Windows::Devices::Perception::KnownPerceptionVideoProfileProperties;

// The duration counts 100 ns units: 10,000,000 / 60 = 166,666.67, rounded up to 166667. The
// arguments run format, alpha mode, width, height, duration, rate, and the tests below use this
// object as their reference.
platform::ComPtr<VideoSourceDescription> Gray8At60() {
  return Make<VideoSourceDescription>(62, 2, 640, 480, 166667, 60);
}

TEST(VideoSourceDescriptionTest, ValuesGiveTheFiveEntriesAndComeBack) {
  auto first = Gray8At60();
  auto* set = first->Properties();
  EXPECT_EQ(SizeOf(set), 5u);
  // The boxed types matter as much as the values: format and alpha mode are unsigned, width and
  // height signed. BadProfileSetTest shows that the other signedness is refused for format and
  // width.
  EXPECT_EQ(GetAs<UINT32>(set, K::BitmapPixelFormat), 62u);
  EXPECT_EQ(GetAs<UINT32>(set, K::BitmapAlphaMode), 2u);
  EXPECT_EQ(GetAs<INT32>(set, K::Width), 640);
  EXPECT_EQ(GetAs<INT32>(set, K::Height), 480);
  EXPECT_EQ(GetAs<TimeSpan>(set, K::FrameDuration).Duration, 166667);

  auto second = Make<VideoSourceDescription>(set);
  EXPECT_EQ(second->Properties(), set);  // the set itself, not a copy
  // The set has no entry for the rate, so the second object has to derive it from the duration.
  // 10,000,000 / 166667 is 59.9999, so a truncating division would give 59 here; 60 needs
  // rounding.
  EXPECT_EQ(second->FrameRate(), 60);
  EXPECT_TRUE(second->Equals(first.Get()));
  EXPECT_TRUE(first->Equals(second.Get()));

  INT32 v = 0;
  INT64 d = 0;
  EXPECT_EQ(second->get_Format(&v), S_OK);
  EXPECT_EQ(v, 62);
  EXPECT_EQ(second->get_FrameDuration(&d), S_OK);
  EXPECT_EQ(d, 166667);
  EXPECT_EQ(second->get_Width(nullptr), E_POINTER);
}

// The first row differs from the reference only in its rate, 30 against 60, and stays equal. Each
// later row changes exactly one compared field, so a field dropped from the comparison fails its
// own row. The last row is one unit shorter in duration, which still rounds to 60 fps but counts
// as different.
TEST(VideoSourceDescriptionTest, EqualityIgnoresRateAndSets) {
  struct Case {
    INT32 format, alpha, width, height;
    INT64 duration;
    INT32 rate;
    bool equal;
  };
  const Case cases[] = {
      {62, 2, 640, 480, 166667, 30, true},  {57, 2, 640, 480, 166667, 60, false},
      {62, 0, 640, 480, 166667, 60, false}, {62, 2, 320, 480, 166667, 60, false},
      {62, 2, 640, 240, 166667, 60, false}, {62, 2, 640, 480, 166666, 60, false},
  };
  auto reference = Gray8At60();
  for (const auto& c : cases) {
    auto other =
        Make<VideoSourceDescription>(c.format, c.alpha, c.width, c.height, c.duration, c.rate);
    EXPECT_EQ(reference->Equals(other.Get()), c.equal) << c.format << " " << c.rate;
  }
  EXPECT_FALSE(reference->Equals(nullptr));
}

TEST(VideoSourceDescriptionTest, RateZeroGivesDurationZeroAndBack) {
  // The source builds descriptions with the duration for the wrapper's rate.
  auto d = Make<VideoSourceDescription>(62, 2, 640, 480, 0, 0);
  auto back = Make<VideoSourceDescription>(d->Properties());
  EXPECT_EQ(back->FrameDuration(), 0);
  EXPECT_EQ(back->FrameRate(), 0);
}

struct BadSetCase {
  // Becomes the suffix of the generated test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  std::function<void(Windows::Foundation::Collections::IPropertySet*)> spoil;
  HRESULT want;
};

class BadProfileSetTest : public ::testing::TestWithParam<BadSetCase> {};

TEST_P(BadProfileSetTest, ConstructionFailsWithThePlatformsError) {
  auto set = NewPropertySet();
  ASSERT_EQ(Put(set.Get(), K::BitmapPixelFormat, Box<UINT32>(62).Get()), S_OK);
  ASSERT_EQ(Put(set.Get(), K::BitmapAlphaMode, Box<UINT32>(2).Get()), S_OK);
  ASSERT_EQ(Put(set.Get(), K::Width, Box<INT32>(640).Get()), S_OK);
  ASSERT_EQ(Put(set.Get(), K::Height, Box<INT32>(480).Get()), S_OK);
  ASSERT_EQ(Put(set.Get(), K::FrameDuration, Box<TimeSpan>(TimeSpan{166667}).Get()), S_OK);
  // The set was complete and well typed up to here, so the one change made by the case is what the
  // constructor trips over. Putting a key that exists replaces its value.
  GetParam().spoil(set.Get());
  try {
    Make<VideoSourceDescription>(set.Get());
    ADD_FAILURE() << "built a description from a bad set";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.code(), GetParam().want);
  }
}

// Returns void because ASSERT_EQ needs that; a failure ends only this helper, and the calling test
// goes on.
void Remove(Windows::Foundation::Collections::IPropertySet* set, std::u16string_view key) {
  ASSERT_EQ(set->Remove(platform::winrt::HString(key).Get()), S_OK);
}

// A missing key gives E_BOUNDS, a value boxed as another type gives E_NOINTERFACE even though the
// number would fit, and a key holding null gives E_POINTER.
INSTANTIATE_TEST_SUITE_P(
    Sets, BadProfileSetTest,
    ::testing::Values(
        BadSetCase{"NoDuration", [](auto* s) { Remove(s, K::FrameDuration); }, E_BOUNDS},
        BadSetCase{"NoFormat", [](auto* s) { Remove(s, K::BitmapPixelFormat); }, E_BOUNDS},
        BadSetCase{"SignedFormat",
                   [](auto* s) { Put(s, K::BitmapPixelFormat, Box<INT32>(62).Get()); },
                   E_NOINTERFACE},
        BadSetCase{"UnsignedWidth", [](auto* s) { Put(s, K::Width, Box<UINT32>(640).Get()); },
                   E_NOINTERFACE},
        BadSetCase{"DurationAsInteger",
                   [](auto* s) { Put(s, K::FrameDuration, Box<INT64>(166667).Get()); },
                   E_NOINTERFACE},
        BadSetCase{"EmptyHeight", [](auto* s) { Put(s, K::Height, nullptr); }, E_POINTER}),
    [](const auto& info) { return std::string(info.param.name); });

// Windows may pass a zero duration; the rate must come out 0, not from a division by it.
TEST(VideoSourceDescriptionTest, ZeroDurationInASetGivesRateZero) {
  // Here the rate passed in is 60 while the duration is 0. Only the duration travels through the
  // set, so the 60 is lost on the way.
  auto set = Make<VideoSourceDescription>(62, 2, 640, 480, 0, 60);
  EXPECT_EQ(Make<VideoSourceDescription>(set->Properties())->FrameRate(), 0);
}

TEST(VideoSourceDescriptionTest, RuntimeClassName) {
  platform::winrt::HString name;
  ASSERT_EQ(Gray8At60()->GetRuntimeClassName(name.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(name.View(), u"TessaviewCam.VideoSourceDescription");
}

}  // namespace

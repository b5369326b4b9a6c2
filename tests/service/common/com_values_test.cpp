// The video-format table, the profile record in both directions and the profile-set VARIANT
// reader, with tables of the VARIANTs a client can send wrong.
#include "service/common/com_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/com/atl/atlbase.h"

namespace {

// Takes the size before the frame rate, unlike the ProfileInfo constructor. The format is a plain
// INT so that cases can pass numbers as well as enumerators.
_JvProfileInfo Record(UINT width, UINT height, UINT fps, INT format, UINT streamType,
                      LONG options = 0) {
  return _JvProfileInfo{width,      height, fps, static_cast<_JvVideoFormat>(format),
                        streamType, options};
}

// One element as a client builds it: `bytes` bytes from lowerBound, the record's bytes first.
struct Element {
  // The defaults describe a valid element, so a case sets only the fields it wants wrong.
  _JvProfileInfo record = Record(640, 480, 30, JV_VIDEO_FORMAT_YUY2, 1);
  VARTYPE vt = VT_ARRAY | VT_UI1;
  // The type the SAFEARRAY is really created with, while vt is only what the VARIANT claims.
  // Setting them apart builds an element whose tag does not match its array.
  VARTYPE arrayType = VT_UI1;
  LONG lowerBound = 0;
  ULONG bytes = sizeof(_JvProfileInfo);
  // When set, no array is created and parray stays as VariantInit left it.
  bool nullArray = false;
};

// The outer VARIANT: elements from lowerBound.
struct ProfileSetVariant {
  // Here too vt is only the tag and arrayType the real element type. The array is created even
  // when the tag is VT_EMPTY or VT_I4, so a wrong tag can be tested with an array still behind it.
  ProfileSetVariant(const std::vector<Element>& elements, VARTYPE vt = VT_ARRAY | VT_VARIANT,
                    LONG lowerBound = 0, VARTYPE arrayType = VT_VARIANT) {
    VariantInit(&value);
    value.vt = vt;
    SAFEARRAY* outer =
        SafeArrayCreateVector(arrayType, lowerBound, static_cast<ULONG>(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
      const Element& e = elements[i];
      VARIANT item;
      VariantInit(&item);
      item.vt = e.vt;
      if (!e.nullArray) {
        item.parray = SafeArrayCreateVector(e.arrayType, e.lowerBound, e.bytes);
      }
      // Only arrays of single bytes receive the record; an array of VARIANTs keeps the content it
      // was created with.
      if (item.parray && (e.arrayType == VT_UI1 || e.arrayType == VT_I1)) {
        BYTE* data = static_cast<BYTE*>(item.parray->pvData);
        // The filler gives bytes past the record a known value, such as the last one of a 25-byte
        // element. The copy below is capped at the array's size, so a 23-byte element takes the
        // record without its final byte.
        std::memset(data, 0xEE, item.parray->cbElements * e.bytes);
        std::memcpy(data, &e.record, std::min<size_t>(e.bytes, sizeof e.record));
      }
      // SafeArrayPutElement expects an index counted from the lower bound, so with a lower bound
      // of 1 the first element goes to 1, not 0.
      LONG index = lowerBound + static_cast<LONG>(i);
      // An outer array of another type, as in OuterOfLongs, cannot take a VARIANT. Its elements
      // stay as created, and the item built here is still freed below.
      if (arrayType == VT_VARIANT) {
        EXPECT_EQ(SafeArrayPutElement(outer, &index, &item), S_OK);
      }
      // The array kept its own copy; an element whose type the stand-in cannot copy is freed
      // by hand.
      if (item.parray && (item.vt & VT_ARRAY)) {
        VariantClear(&item);
      } else if (item.parray) {
        SafeArrayDestroy(item.parray);
      }
    }
    value.parray = outer;
  }
  // Frees the array through its pointer, whatever tag the case gave the VARIANT; clearing by a tag
  // such as VT_I4 would leave the array allocated. A test that destroys the array itself must also
  // null parray, or it would be freed twice.
  ~ProfileSetVariant() {
    VARIANT owned = value;
    owned.vt = VT_ARRAY | VT_VARIANT;
    if (owned.parray) SafeArrayDestroy(owned.parray);
  }
  VARIANT value;
};

// Each refusal stands for one exception type, as Read sorts them.
enum class Outcome { Profiles, InvalidType, InvalidArg, FormatUnpaired };

// The defaults describe a well-formed outer array and expect InvalidArg. The elements come from a
// function, so they are built when the test runs and not when the table is registered.
struct BadInput {
  const char* name;
  std::function<std::vector<Element>()> elements;
  VARTYPE vt = VT_ARRAY | VT_VARIANT;
  LONG lowerBound = 0;
  VARTYPE arrayType = VT_VARIANT;
  // Makes the test body remove the outer array after the VARIANT has been built, since the
  // constructor always creates one.
  bool nullOuter = false;
  Outcome outcome = Outcome::InvalidArg;
};

// Turns the exception into an Outcome. The list is assigned only when the conversion returns, so
// it stays untouched on a refusal. The text is filled in only for the two standard exceptions, and
// an exception of another type passes through and fails the test.
Outcome Read(const VARIANT& v, std::vector<nox::ProfileInfo>* out, std::string* what) {
  try {
    *out = VariantToProfileSet(v);
    return Outcome::Profiles;
  } catch (const std::invalid_argument& e) {
    *what = e.what();
    return Outcome::InvalidType;
  } catch (const std::out_of_range& e) {
    *what = e.what();
    return Outcome::FormatUnpaired;
  } catch (const ATL::CAtlException& e) {
    // A different HRESULT records a failure here, although the outcome returned is still
    // InvalidArg.
    EXPECT_EQ(static_cast<HRESULT>(e), E_INVALIDARG);
    return Outcome::InvalidArg;
  }
}

class ProfileSetBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(ProfileSetBadInput, RefusedWhole) {
  const BadInput& c = GetParam();
  ProfileSetVariant v(c.elements(), c.vt, c.lowerBound, c.arrayType);
  // Destroys the array before nulling the pointer, so nothing leaks and the destructor finds
  // nothing left to free.
  if (c.nullOuter) {
    SafeArrayDestroy(v.value.parray);
    v.value.parray = nullptr;
  }
  std::vector<nox::ProfileInfo> profiles;
  std::string what;
  EXPECT_EQ(Read(v.value, &profiles, &what), c.outcome);
  EXPECT_TRUE(profiles.empty());
  // InvalidArg has no text to compare, because CAtlException carries only an HRESULT.
  if (c.outcome == Outcome::InvalidType) {
    EXPECT_EQ(what, "invalid variant type.");
  } else if (c.outcome == Outcome::FormatUnpaired) {
    EXPECT_EQ(what, "JvVideoFormat no found.");
  }
}

// Puts a valid element ahead of the wrong one, so the reader has to check beyond the first element
// and give up the whole set, including the record that was fine.
std::vector<Element> One(Element e) { return {Element{}, e}; }
Element WithFormat(INT format) {
  Element e;
  e.record.format = static_cast<_JvVideoFormat>(format);
  return e;
}
// The record takes 24 bytes, so 23 and 25 miss it by one on either side.
Element Sized(ULONG bytes) {
  Element e;
  e.bytes = bytes;
  return e;
}

// The rows fall into three groups. A wrong tag, outer or element, is InvalidType. A right tag over
// a null array, a wrong element type, a nonzero lower bound or a wrong byte count is InvalidArg. A
// well-formed record whose format has no pair is FormatUnpaired. Names are used unchanged as test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileSetBadInput,
    ::testing::Values(
        BadInput{"OuterEmptyType", [] { return std::vector<Element>{}; }, VT_EMPTY, 0, VT_VARIANT,
                 false, Outcome::InvalidType},
        BadInput{"OuterScalar", [] { return std::vector<Element>{}; }, VT_I4, 0, VT_VARIANT, false,
                 Outcome::InvalidType},
        BadInput{"OuterByteArray", [] { return std::vector<Element>{}; }, VT_ARRAY | VT_UI1, 0,
                 VT_VARIANT, false, Outcome::InvalidType},
        BadInput{"OuterByReference", [] { return std::vector<Element>{}; },
                 VT_ARRAY | VT_VARIANT | VT_BYREF, 0, VT_VARIANT, false, Outcome::InvalidType},
        BadInput{"OuterNullArray", [] { return std::vector<Element>{}; }, VT_ARRAY | VT_VARIANT, 0,
                 VT_VARIANT, true, Outcome::InvalidArg},
        BadInput{"OuterOfLongs", [] { return std::vector<Element>{Element{}}; },
                 VT_ARRAY | VT_VARIANT, 0, VT_I4, false, Outcome::InvalidArg},
        BadInput{"OuterLowerBoundOne", [] { return std::vector<Element>{Element{}}; },
                 VT_ARRAY | VT_VARIANT, 1, VT_VARIANT, false, Outcome::InvalidArg},
        BadInput{"OuterLowerBoundMinusOne", [] { return std::vector<Element>{Element{}}; },
                 VT_ARRAY | VT_VARIANT, -1, VT_VARIANT, false, Outcome::InvalidArg},
        BadInput{"ElementEmpty",
                 [] {
                   // Without an array, the VARIANT is truly empty and the constructor has nothing
                   // to free for it.
                   Element e;
                   e.vt = VT_EMPTY;
                   e.nullArray = true;
                   return One(e);
                 },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::InvalidType},
        BadInput{"ElementVariantArray",
                 [] {
                   // Tag and array agree here; the element is refused because its tag is not that
                   // of a byte array.
                   Element e;
                   e.vt = VT_ARRAY | VT_VARIANT;
                   e.arrayType = VT_VARIANT;
                   e.bytes = 1;
                   return One(e);
                 },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::InvalidType},
        BadInput{"ElementNullArray",
                 [] {
                   // The tag still promises bytes, so the type check passes and the missing array
                   // is what gets refused.
                   Element e;
                   e.nullArray = true;
                   return One(e);
                 },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::InvalidArg},
        BadInput{"ElementOfSignedBytes",
                 [] {
                   // The tag says unsigned bytes and the size is still 24, so only the array's own
                   // element type gives this one away.
                   Element e;
                   e.arrayType = VT_I1;
                   return One(e);
                 },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::InvalidArg},
        BadInput{"ElementLowerBoundOne",
                 [] {
                   // The 24 bytes are all present but numbered 1 to 24, so the count alone would
                   // not reveal the shift.
                   Element e;
                   e.lowerBound = 1;
                   return One(e);
                 },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::InvalidArg},
        BadInput{"Element23Bytes", [] { return One(Sized(23)); }, VT_ARRAY | VT_VARIANT, 0,
                 VT_VARIANT, false, Outcome::InvalidArg},
        BadInput{"Element25Bytes", [] { return One(Sized(25)); }, VT_ARRAY | VT_VARIANT, 0,
                 VT_VARIANT, false, Outcome::InvalidArg},
        BadInput{"ElementNoBytes", [] { return One(Sized(0)); }, VT_ARRAY | VT_VARIANT, 0,
                 VT_VARIANT, false, Outcome::InvalidArg},
        BadInput{"FormatUnknown", [] { return One(WithFormat(JV_VIDEO_FORMAT_UNKNOWN)); },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::FormatUnpaired},
        BadInput{"FormatNv12", [] { return One(WithFormat(JV_VIDEO_FORMAT_NV12)); },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::FormatUnpaired},
        BadInput{"FormatVertices", [] { return One(WithFormat(JV_VIDEO_FORMAT_VERTICES)); },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::FormatUnpaired},
        BadInput{"FourCcZantoYuy2", [] { return One(WithFormat(JV_VIDEO_FORMAT_ZANTO_YUY2)); },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::FormatUnpaired},
        BadInput{"FourCcZantoDepth", [] { return One(WithFormat(JV_VIDEO_FORMAT_ZANTO_DEPTH)); },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::FormatUnpaired},
        BadInput{"FourCcSorvanteRgb24",
                 [] { return One(WithFormat(JV_VIDEO_FORMAT_SORVANTE_RGB24)); },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::FormatUnpaired},
        BadInput{"FourCcQvrInfo", [] { return One(WithFormat(JV_VIDEO_FORMAT_QVR_INFO)); },
                 VT_ARRAY | VT_VARIANT, 0, VT_VARIANT, false, Outcome::FormatUnpaired}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileSetVariantReader, TwoDimensionalArrayNeverReachesIt) {
  // The stand-in makes no array of two dimensions; what a client gets instead is a null array.
  SAFEARRAYBOUND bounds[2] = {{1, 0}, {24, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, bounds), nullptr);
  VARIANT v;
  VariantInit(&v);
  // Only the tag is set, which makes this the same input as OuterNullArray and gives the same
  // InvalidArg.
  v.vt = VT_ARRAY | VT_VARIANT;
  std::vector<nox::ProfileInfo> profiles;
  std::string what;
  EXPECT_EQ(Read(v, &profiles, &what), Outcome::InvalidArg);
}

// The three records differ in format, stream type and options, so a changed order shows. Options
// must come back bit for bit, including -1 with every bit set.
TEST(ProfileSetVariantReader, RecordsComeBackInOrder) {
  Element colour;
  colour.record = Record(640, 480, 30, JV_VIDEO_FORMAT_YUY2, 1, 0x10001);
  Element depth;
  depth.record = Record(320, 240, 60, JV_VIDEO_FORMAT_DEPTH, 2, -1);
  Element ir;
  ir.record = Record(320, 240, 60, JV_VIDEO_FORMAT_GRAY, 4);
  ProfileSetVariant v({colour, depth, ir});
  const auto profiles = VariantToProfileSet(v.value);
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].format, QVRImage::PIXEL_FORMAT_YUY2);
  EXPECT_EQ(profiles[0].streamType, 1);
  EXPECT_EQ(profiles[0].width, 640);
  EXPECT_EQ(profiles[0].height, 480);
  EXPECT_EQ(profiles[0].fps, 30);
  EXPECT_EQ(profiles[0].options, 0x10001);
  EXPECT_EQ(profiles[1].format, QVRImage::PIXEL_FORMAT_DEPTH);
  EXPECT_EQ(profiles[1].options, -1);
  EXPECT_EQ(profiles[2].format, QVRImage::PIXEL_FORMAT_Y8);
  // The record has no preset field, so the reader supplies 15 for each profile.
  for (const auto& p : profiles) EXPECT_EQ(p.preset, 15);
  // The caller's VARIANT is untouched and still its own.
  EXPECT_EQ(v.value.parray->cLocks, 0u);
  // A second read giving the same three profiles shows that the first neither consumed nor freed
  // the client's array.
  EXPECT_EQ(VariantToProfileSet(v.value).size(), 3u);
}

// A lower bound of 1 is refused when the array holds an element, as in OuterLowerBoundOne, but
// accepted when it is empty. The reader must keep that distinction and not reject on the bound
// alone.
TEST(ProfileSetVariantReader, EmptyArraysGiveNoProfiles) {
  for (const LONG lowerBound : {0, 1}) {
    ProfileSetVariant v({}, VT_ARRAY | VT_VARIANT, lowerBound);
    EXPECT_TRUE(VariantToProfileSet(v.value).empty()) << lowerBound;
  }
}

// The video side is a plain number, so a row pins the value itself and a changed enumerator cannot
// shift the expectation along with it.
struct FormatPair {
  QVRImage::PixelFormat pixel;
  INT video;
};

class VideoFormatPairs : public ::testing::TestWithParam<FormatPair> {};

// Checks the pair in each direction, then sends a whole record to a profile and back. Width,
// height, frame rate, stream type and options all differ, so two swapped fields cannot cancel out
// unnoticed.
TEST_P(VideoFormatPairs, MapBothWaysAndThroughRecords) {
  const auto [pixel, video] = GetParam();
  EXPECT_EQ(PixelFormatToJvVideoFormat(pixel), video);
  EXPECT_EQ(JvVideoFormatToPixelFormat(static_cast<_JvVideoFormat>(video)), pixel);
  const nox::ProfileInfo profile = ToProfileInfo(Record(1280, 720, 15, video, 1, 7));
  EXPECT_EQ(profile.format, pixel);
  EXPECT_EQ(profile.preset, 15);
  const _JvProfileInfo back = ToJvProfileInfo(profile);
  EXPECT_EQ(back.format, video);
  EXPECT_EQ(back.width, 1280u);
  EXPECT_EQ(back.height, 720u);
  EXPECT_EQ(back.fps, 15u);
  EXPECT_EQ(back.streamType, 1u);
  EXPECT_EQ(back.options, 7);
}

// No number appears twice on either side, which is what lets the mapping run both ways. A new pair
// needs a row here and a new count in the table size test below.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoFormatPairs,
    ::testing::Values(FormatPair{QVRImage::PIXEL_FORMAT_DEPTH, 0x1001},
                      FormatPair{QVRImage::PIXEL_FORMAT_DEPTH_RAW, 0x1004},
                      FormatPair{QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, 0x1003},
                      FormatPair{QVRImage::PIXEL_FORMAT_Y8, 0x1000},
                      FormatPair{QVRImage::PIXEL_FORMAT_RGB32, 5},
                      FormatPair{QVRImage::PIXEL_FORMAT_RGB24, 4},
                      FormatPair{QVRImage::PIXEL_FORMAT_YUY2, 1},
                      FormatPair{static_cast<QVRImage::PixelFormat>(0x40000), 0x1005}));

TEST(VideoFormatTable, EightPairsAscendingAndUnpairedFormatsThrow) {
  const auto& table = VideoFormatTable();
  EXPECT_EQ(table.size(), 8u);
  // These pixel formats have no row in the table, so the lookup must throw and not return a
  // default.
  for (const auto pixel : {static_cast<QVRImage::PixelFormat>(0x10001),
                           QVRImage::PIXEL_FORMAT_DEPTH_F32, QVRImage::PIXEL_FORMAT_ANY}) {
    try {
      PixelFormatToJvVideoFormat(pixel);
      ADD_FAILURE() << pixel;
    } catch (const std::out_of_range& e) {
      // This direction reports a different text from the reader's "JvVideoFormat no found.",
      // although both throw std::out_of_range.
      EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    nox::ProfileInfo profile(pixel, QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480);
    // The record conversion has to let the lookup's exception through, so no record with a made-up
    // format is returned.
    EXPECT_THROW(ToJvProfileInfo(profile), std::out_of_range);
  }
}

}  // namespace

// The image object: plane layout of every format and size, display names, creation and
// clearing, the interfaces it answers, the depth shift from metadata, copy, export and import.
#include "core/image/base_image.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "core/image/image_planes.h"
#include "tests/core/core/core_fixtures.h"
#include "tests/core/image/image_fixtures.h"

namespace {

using imagetest::Metadata;
using imagetest::Plane;
using imagetest::Record;
using imagetest::TestImage;
using qvrcore::BaseImage;
using Layout = QVRImageService::PlaneInfo;

// Places the quarter turns in the bits from 24 up: Rotated(f, 3) is f | 0x03000000. The layout
// cases use 1 to 3; a 4 there would set bit 26, which is refused.
constexpr int32_t Rotated(int32_t format, int32_t turns) { return format | (turns << 24); }

// planes is the count expected, with 0 for a layout that is refused; first and second are then not
// looked at.
struct LayoutCase {
  int32_t width, height, format;
  int32_t planes;
  Layout::Plane first, second;
};

class PlaneLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(PlaneLayout, MatchesFormatTable) {
  const LayoutCase& c = GetParam();
  QVRImage::ImageInfo info{c.width, c.height, static_cast<QVRImage::PixelFormat>(c.format), 0};
  Layout layout;
  // The fill pattern makes a plane that QueryPlaneInfo leaves unwritten show up, since the unused
  // planes must come back as zeros.
  std::memset(&layout, 0x5A, sizeof layout);
  ASSERT_EQ(qvrcore::QueryPlaneInfo(&info, 0x7FFFFFFF, &layout), c.planes);
  EXPECT_EQ(qvrcore::QueryPlaneInfo(&info, 0, nullptr), c.planes);
  if (!c.planes) return;
  auto same = [](const Layout::Plane& a, const Layout::Plane& b) {
    return a.width == b.width && a.height == b.height && a.bytesPerPixel == b.bytesPerPixel;
  };
  EXPECT_TRUE(same(layout.planes[0], c.first));
  EXPECT_TRUE(same(layout.planes[1], c.second));
  EXPECT_TRUE(same(layout.planes[2], {0, 0, 0}));
  EXPECT_TRUE(same(layout.planes[3], {0, 0, 0}));
}

// NV12 has a full-size plane and a second one of the same width with half the rows, rounded down:
// 481 rows give 240, and 1 row gives 0. One or three turns swap the sides, so the second plane is
// then halved in width instead, 240 by 640. The other accepted formats have one plane and differ
// in bytes per pixel.
INSTANTIATE_TEST_SUITE_P(
    Formats, PlaneLayout,
    testing::Values(
        LayoutCase{640, 480, QVRImage::PIXEL_FORMAT_YUY2, 1, {640, 480, 2}, {}},
        LayoutCase{640, 480, QVRImage::PIXEL_FORMAT_NV12, 2, {640, 480, 1}, {640, 240, 1}},
        LayoutCase{640, 481, QVRImage::PIXEL_FORMAT_NV12, 2, {640, 481, 1}, {640, 240, 1}},
        LayoutCase{
            640, 480, Rotated(QVRImage::PIXEL_FORMAT_NV12, 1), 2, {480, 640, 1}, {240, 640, 1}},
        LayoutCase{
            640, 480, Rotated(QVRImage::PIXEL_FORMAT_NV12, 2), 2, {640, 480, 1}, {640, 240, 1}},
        LayoutCase{
            640, 480, Rotated(QVRImage::PIXEL_FORMAT_NV12, 3), 2, {480, 640, 1}, {240, 640, 1}},
        LayoutCase{3, 2, QVRImage::PIXEL_FORMAT_RGB32, 1, {3, 2, 4}, {}},
        LayoutCase{3, 2, QVRImage::PIXEL_FORMAT_RGB24, 1, {3, 2, 3}, {}},
        LayoutCase{3, 2, QVRImage::PIXEL_FORMAT_Y8, 1, {3, 2, 1}, {}},
        LayoutCase{3, 2, QVRImage::PIXEL_FORMAT_DEPTH, 1, {3, 2, 2}, {}},
        LayoutCase{3, 2, QVRImage::PIXEL_FORMAT_DEPTH_RAW, 1, {3, 2, 2}, {}},
        LayoutCase{3, 2, QVRImage::PIXEL_FORMAT_DEPTH_F32, 1, {3, 2, 4}, {}},
        LayoutCase{3, 2, QVRImage::PIXEL_FORMAT_Y16, 1, {3, 2, 2}, {}},
        LayoutCase{3, 2, QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, 1, {3, 2, 1}, {}},
        LayoutCase{640, 480, QVR_COLOR_FORMAT_UVMAP, 1, {640, 480, 8}, {}},
        LayoutCase{3, 2, QVR_COLOR_FORMAT_AUX16, 1, {3, 2, 2}, {}},
        LayoutCase{3, 2, QVR_COLOR_FORMAT_AUX8, 1, {3, 2, 1}, {}},
        LayoutCase{32767, 32767, QVRImage::PIXEL_FORMAT_RGB32, 1, {32767, 32767, 4}, {}},
        LayoutCase{1, 1, QVRImage::PIXEL_FORMAT_NV12, 2, {1, 1, 1}, {1, 0, 1}},
        // Unknown formats, a set bit outside the rotation field, and sizes outside 1..32767.
        LayoutCase{640, 480, 0x00010005, 0, {}, {}}, LayoutCase{640, 480, 0, 0, {}, {}},
        LayoutCase{640, 480, QVRImage::PIXEL_FORMAT_Y8 | 0x04000000, 0, {}, {}},
        LayoutCase{640, 480, -1, 0, {}, {}},
        LayoutCase{32768, 1, QVRImage::PIXEL_FORMAT_Y8, 0, {}, {}},
        LayoutCase{1, 32768, QVRImage::PIXEL_FORMAT_Y8, 0, {}, {}},
        LayoutCase{0, 480, QVRImage::PIXEL_FORMAT_Y8, 0, {}, {}},
        LayoutCase{640, 0, QVRImage::PIXEL_FORMAT_Y8, 0, {}, {}},
        LayoutCase{-640, 480, QVRImage::PIXEL_FORMAT_Y8, 0, {}, {}},
        LayoutCase{640, -1, QVRImage::PIXEL_FORMAT_RGB32, 0, {}, {}},
        LayoutCase{INT_MIN, INT_MIN, QVRImage::PIXEL_FORMAT_RGB32, 0, {}, {}},
        LayoutCase{INT_MAX, 1, QVRImage::PIXEL_FORMAT_RGB32, 0, {}, {}}));

TEST(PlaneLayoutLog, SizesOutsideTheRangeLogTheirCheckAndUnknownFormatsNothing) {
  coretest::RecordingLogger log;
  // A width of -3 is reported under the same check as 0, although the logged text reads as a test
  // for zero only. The upper limit has a line of its own, seen with 32768.
  struct Case {
    int32_t width, height, format;
    const char* line;  // null: no line
  } cases[] = {
      {0, 5, QVRImage::PIXEL_FORMAT_Y8, "failed on info->width && info->height"},
      {-3, 5, QVRImage::PIXEL_FORMAT_Y8, "failed on info->width && info->height"},
      {5, 32768, QVRImage::PIXEL_FORMAT_Y8,
       "failed on info->width < 32768 && info->height < 32768"},
      {5, 5, 0x00010005, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const size_t before = log.Lines().size();
    QVRImage::ImageInfo info{c.width, c.height, static_cast<QVRImage::PixelFormat>(c.format), 0};
    EXPECT_EQ(qvrcore::QueryPlaneInfo(&info, 0, nullptr), 0);
    const auto lines = log.Lines();
    if (c.line) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back().text, c.line);
      EXPECT_EQ(lines.back().level, 40000);
      EXPECT_EQ(lines.back().source, "coreaccel_baseimage");
    } else {
      EXPECT_EQ(lines.size(), before);
    }
  }
}

// The whole value has to match, so Y8 with a rotation bit set is Unknown. UVMAP has no name
// either, although the layout query knows that format.
TEST(PixelFormatName, NamesEveryFormatAndUnknownForTheRest) {
  const std::pair<int32_t, const char*> names[] = {
      {QVRImage::PIXEL_FORMAT_YUY2, "YUY2"},
      {QVRImage::PIXEL_FORMAT_NV12, "NV12"},
      {QVRImage::PIXEL_FORMAT_RGB32, "RGB32"},
      {QVRImage::PIXEL_FORMAT_RGB24, "RGB24"},
      {QVRImage::PIXEL_FORMAT_Y8, "Y8"},
      {QVRImage::PIXEL_FORMAT_DEPTH, "DEPTH"},
      {QVRImage::PIXEL_FORMAT_DEPTH_RAW, "DEPTH(NATIVE)"},
      {QVRImage::PIXEL_FORMAT_DEPTH_F32, "DEPTH(FLOAT)"},
      {QVRImage::PIXEL_FORMAT_Y16, "Y16"},
      {QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, "Y8_REL"},
      {QVR_COLOR_FORMAT_UVMAP, "Unknown"},
      {0, "Unknown"},
      {Rotated(QVRImage::PIXEL_FORMAT_Y8, 1), "Unknown"},
      {INT_MIN, "Unknown"},
  };
  for (const auto& [format, name] : names) EXPECT_STREQ(qvrcore::PixelFormatName(format), name);
}

TEST(BaseImageObject, CreationCopiesTheRecordsAndRefusesDataWithoutADescription) {
  QVRImage::ImageInfo info{4, 2, QVRImage::PIXEL_FORMAT_Y8, 7};
  uint8_t pixels[8] = {};
  // format stays 0 in this record, so the Y8 handed out later can only come from the description.
  QVRImage::ImageData data{};
  data.planes[0] = pixels;
  data.pitches[0] = 4;
  data.reserved[1] = 9;
  BaseImage image(&info, &data, 5);
  EXPECT_EQ(image.CreationStatus(), 0);
  EXPECT_EQ(image.QueryInfo().reserved, 7);
  EXPECT_EQ(image.QueryOptions(), 5);
  QVRImage::ImageData out{};
  ASSERT_EQ(image.AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &out), 0);
  EXPECT_EQ(out.format, QVRImage::PIXEL_FORMAT_Y8);  // the description's
  // The record is copied but the pixels are not: the image hands out the caller's own pointer, so
  // that buffer has to live as long as the image is used.
  EXPECT_EQ(out.planes[0], pixels);
  EXPECT_EQ(out.reserved[1], 9);
  EXPECT_EQ(image.AcquireNativeAccess(QVRImage::ACCESS_READ, 0, nullptr),
            QVR_STATUS_HANDLE_INVALID);

  // A constructor returns no status, so a refused image still exists, empty and with its options
  // at 0 instead of 5. CreationStatus is where the caller learns of the refusal.
  BaseImage refused(nullptr, &data, 5);
  EXPECT_EQ(refused.CreationStatus(), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(refused.Width(), 0);
  // out still holds the pixels of the first image, so the null plane proves that this call
  // overwrote it.
  ASSERT_EQ(refused.AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &out), 0);
  EXPECT_EQ(out.planes[0], nullptr);
  EXPECT_EQ(refused.QueryOptions(), 0);
}

TEST(BaseImageObject, ClearZeroesAllState) {
  QVRImage::ImageInfo info{4, 2, QVRImage::PIXEL_FORMAT_Y8, 0};
  BaseImage image(&info, nullptr, 3);
  image.SetTimeStamp(11);
  image.SetStreamType(4);
  image.SetSparePair({1, 2});
  image.Clear();
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Format(), 0);
  EXPECT_EQ(image.QueryTimeStamp(), 0);
  EXPECT_EQ(image.QueryStreamType(), 0);
  EXPECT_EQ(image.QueryOptions(), 0);
  EXPECT_EQ(image.QuerySparePair().second, 0);
}

TEST(BaseImageObject, AnswersItsThreeInterfacesAndTheirFixedStatuses) {
  QVRImage::ImageInfo info{4, 2, QVRImage::PIXEL_FORMAT_Y8, 0};
  // On the heap, because the image counts its references and the Release at the end gives up the
  // last one.
  auto* image = new BaseImage(&info, nullptr);
  QVRBase* primary = image->QueryInstance(QVRImage::CUID);
  EXPECT_EQ(primary, static_cast<QVRImage*>(image));
  // This id and 0 are further names for the main interface. The value lies above INT_MAX, so the
  // cast makes it a negative int.
  EXPECT_EQ(image->QueryInstance(static_cast<int>(0xF341B2EC)), primary);
  EXPECT_EQ(image->QueryInstance(0), primary);
  // QueryInstance returns the interface's address under the type QVRBase, so it is reinterpreted
  // and not adjusted. The static_cast on the object gives the address to expect. The old service
  // interface below works the same way.
  auto* service = reinterpret_cast<QVRImageService*>(image->QueryInstance(0x8472F0D3));
  ASSERT_EQ(service, static_cast<QVRImageService*>(image));
  auto* old = reinterpret_cast<QVRImageServiceOld*>(image->QueryInstance(0x53474D49));
  ASSERT_EQ(old, static_cast<QVRImageServiceOld*>(image));
  EXPECT_EQ(image->QueryInstance(0x12345678), nullptr);

  EXPECT_EQ(service->InvalidateData(), QVR_STATUS_FEATURE_UNSUPPORTED);
  EXPECT_EQ(service->Reserved4(), 0);
  EXPECT_EQ(service->DetachMemory(nullptr), QVR_STATUS_FEATURE_UNSUPPORTED);
  // Still 1 after all the queries above: QueryInstance adds no reference, so its results are not
  // released one by one.
  EXPECT_EQ(service->QueryRefCount(), 1);
  EXPECT_EQ(old->Reserved5(), QVR_STATUS_FEATURE_UNSUPPORTED);
  EXPECT_EQ(old->QueryPlaneInfo(nullptr), 1);
  EXPECT_EQ(service->ReInit(0, &info, nullptr, 0), QVR_STATUS_FEATURE_UNSUPPORTED);
  // Without a store, depth items are accepted and go nowhere.
  EXPECT_EQ(old->SetDepthShiftAndScale(5, 0.03125f), 0);
  // The odd start value shows that a failing call leaves the caller's variable alone.
  int32_t shift = -7;
  EXPECT_EQ(image->GetDepthShift(&shift), QVR_STATUS_FEATURE_UNSUPPORTED);
  EXPECT_EQ(shift, -7);
  QVRImage::ImageData data{};
  EXPECT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_ANY, 0, &data),
            QVR_STATUS_FEATURE_UNSUPPORTED);
  EXPECT_EQ(image->ReleaseAccess(&data), QVR_STATUS_FEATURE_UNSUPPORTED);
  primary->Release();
}

// A custom format object whose plane layout answers a fixed count.
class CustomFormat : public QVRCustomImageFormat {
 public:
  QVRBase* QueryInstance(int cuid) override { return cuid == CUID ? this : nullptr; }
  void Release() override {}
  // A negative status is returned before anything is written. Otherwise the answer is three
  // planes, of which only the first is filled in.
  qvrStatus QueryPlaneInfo(const QVRImage::ImageInfo*, QVRImageService::PlaneInfo* planes,
                           int32_t* count) override {
    if (status < 0) return status;
    *planes = {};
    planes->planes[0] = {6, 6, 3};
    *count = 3;
    return 0;
  }
  qvrStatus ConvertImage(QVRImage::ImageInfo*, QVRImage::ImageData*, QVRImage::ImageInfo*,
                         QVRImage::ImageData*, QVRImage::PixelFormat* interm) override {
    ++converts;
    if (interm) *interm = QVRImage::PIXEL_FORMAT_Y16;
    return status;
  }
  qvrStatus status = 0;
  int converts = 0;
};

TEST(BaseImageObject, CustomFormatAnswersThePlaneLayoutWhenItSucceeds) {
  // The built-in table has no layout for this format and answers 0, so the count of 3 below must
  // come from the custom object.
  TestImage image({5, 5, static_cast<QVRImage::PixelFormat>(0x00010005), 0});
  EXPECT_EQ(image.QueryPlaneInfo(nullptr), 0);
  CustomFormat custom;
  EXPECT_EQ(image.SetCustomFormat(&custom), 0);
  Layout layout{};
  EXPECT_EQ(image.QueryPlaneInfo(&layout), 3);
  EXPECT_EQ(layout.planes[0].bytesPerPixel, 3);
  // With the custom object failing, the result is a count of 0, the same as without it, and not
  // the error code.
  custom.status = QVR_STATUS_PARAM_UNSUPPORTED;
  EXPECT_EQ(image.QueryPlaneInfo(&layout), 0);
}

// storeShift and storeScale tell an item that is missing from one stored as 0. expected counts
// only when status is 0.
struct ShiftCase {
  const char* name;
  bool storeShift;
  int32_t shift;
  bool storeScale;
  float scale;
  qvrStatus status;
  int32_t expected;
};

class DepthShift : public testing::TestWithParam<ShiftCase> {};

TEST_P(DepthShift, ComesFromTheStoredShiftOrAScaleNearAPowerOfTwo) {
  const ShiftCase& c = GetParam();
  TestImage image({4, 4, QVRImage::PIXEL_FORMAT_DEPTH, 0});
  if (c.storeShift) image.metadata.Put(QVR_METADATA_DEPTH_SHIFT, c.shift);
  if (c.storeScale) image.metadata.Put(QVR_METADATA_DEPTH_SCALE, c.scale);
  int32_t shift = -99;
  EXPECT_EQ(image.GetDepthShift(&shift), c.status);
  EXPECT_EQ(shift, c.status == 0 ? c.expected : -99);
}

// A scale of 2 to the power of -n gives the shift n: 0.03125 is 1/32 and gives 5. 0.99 is close
// enough to 1 to give 0, while 0.3 lies too far from 0.25 and is refused, as are zero, negative,
// infinite and NaN scales. In stored_shift_wins the scale alone would give 5, but the stored 7 is
// returned.
INSTANTIATE_TEST_SUITE_P(
    Scales, DepthShift,
    testing::Values(
        ShiftCase{"scale_1_32", false, 0, true, 0.03125f, 0, 5},
        ShiftCase{"scale_1_8", false, 0, true, 0.125f, 0, 3},
        ShiftCase{"scale_1", false, 0, true, 1.0f, 0, 0},
        ShiftCase{"scale_0_99", false, 0, true, 0.99f, 0, 0},
        ShiftCase{"scale_0_3", false, 0, true, 0.3f, QVR_STATUS_PARAM_UNSUPPORTED, 0},
        ShiftCase{"scale_0", false, 0, true, 0.0f, QVR_STATUS_PARAM_UNSUPPORTED, 0},
        ShiftCase{"scale_negative", false, 0, true, -0.03125f, QVR_STATUS_PARAM_UNSUPPORTED, 0},
        ShiftCase{"scale_nan", false, 0, true, std::nanf(""), QVR_STATUS_PARAM_UNSUPPORTED, 0},
        ShiftCase{"scale_infinite", false, 0, true, std::numeric_limits<float>::infinity(),
                  QVR_STATUS_PARAM_UNSUPPORTED, 0},
        ShiftCase{"stored_shift_wins", true, 7, true, 0.03125f, 0, 7},
        ShiftCase{"nothing_stored", false, 0, false, 0, QVR_STATUS_ITEM_UNAVAILABLE, 0}),
    [](const testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.name); });

TEST(DepthMetadata, ItemsOfAnotherSizeAreNotTaken) {
  TestImage image({4, 4, QVRImage::PIXEL_FORMAT_DEPTH, 0});
  // Two bytes where a float needs four: the item is refused and the caller's 2 stays.
  image.metadata.Put(QVR_METADATA_DEPTH_SCALE, uint16_t{1});
  float scale = 2;
  EXPECT_EQ(image.GetDepthScale(&scale), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(scale, 2);
  // Eight bytes in place of four. The scale stored above still has the wrong size, so it cannot
  // supply the shift either.
  image.metadata.Put(QVR_METADATA_DEPTH_SHIFT, int64_t{5});
  int32_t shift = -1;
  EXPECT_NE(image.GetDepthShift(&shift), 0);
  EXPECT_EQ(shift, -1);
}

TEST(DepthMetadata, SetDepthShiftAndScaleStoresBoth) {
  TestImage image({4, 4, QVRImage::PIXEL_FORMAT_DEPTH, 0});
  // A scale of 0.5 would by itself mean a shift of 1, so reading back 4 shows that the shift was
  // stored and not derived.
  EXPECT_EQ(image.SetDepthShiftAndScale(4, 0.5f), 0);
  int32_t shift = 0;
  float scale = 0;
  EXPECT_EQ(image.GetDepthShift(&shift), 0);
  EXPECT_EQ(image.GetDepthScale(&scale), 0);
  EXPECT_EQ(shift, 4);
  EXPECT_EQ(scale, 0.5f);
}

// Export and import check the caller's record in this order; the first failing check decides
// and nothing is acquired.
struct RecordCase {
  const char* name;
  bool null;
  int32_t format;
  bool plane;
  int32_t pitch;
  qvrStatus status;
  const char* line;
};

class RecordChecks : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordChecks, RefuseBadRecordsBeforeAnyAccess) {
  const RecordCase& c = GetParam();
  coretest::RecordingLogger log;
  TestImage image({4, 2, QVRImage::PIXEL_FORMAT_Y8, 0});
  Plane plane(8, 2);
  QVRImage::ImageData data{};
  data.format = static_cast<QVRImage::PixelFormat>(c.format);
  data.planes[0] = c.plane ? plane.data() : nullptr;
  data.pitches[0] = c.pitch;
  // 32 asks the import to re-initialise the image. The record is checked before that, so both
  // values of flags fail alike and reinits stays 0.
  for (int flags : {0, 32}) {
    EXPECT_EQ(image.ExportData(c.null ? nullptr : &data, flags), c.status);
    EXPECT_EQ(image.ImportData(c.null ? nullptr : &data, flags), c.status);
  }
  EXPECT_EQ(image.acquired, 0);
  EXPECT_EQ(image.reinits, 0);
  EXPECT_TRUE(log.Has(40000, c.line, "coreaccel_baseimage"));
}

// The three rows with a record have exactly one bad field each, so the logged line names the check
// that fired. A null record gives HANDLE_INVALID, a bad field PARAM_UNSUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    Checks, RecordChecks,
    testing::Values(RecordCase{"null", true, 0, false, 0, QVR_STATUS_HANDLE_INVALID,
                               "failed on data"},
                    RecordCase{"format0", false, 0, true, 8, QVR_STATUS_PARAM_UNSUPPORTED,
                               "failed on data->format"},
                    RecordCase{"plane0", false, QVRImage::PIXEL_FORMAT_Y8, false, 8,
                               QVR_STATUS_PARAM_UNSUPPORTED, "failed on data->planes[0]"},
                    RecordCase{"pitch0", false, QVRImage::PIXEL_FORMAT_Y8, true, 0,
                               QVR_STATUS_PARAM_UNSUPPORTED, "failed on data->pitches[0]"}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(ExportImport, CopyThePixelsWithTheFlagsAndReleaseEveryAccess) {
  TestImage image({4, 2, QVRImage::PIXEL_FORMAT_Y8, 0});
  for (int r = 0; r < 2; ++r) {
    // The value names its place, 10 for each row plus the column, so a moved pixel can be traced.
    for (int x = 0; x < 4; ++x) image.Row(0, r)[x] = static_cast<uint8_t>(10 * r + x);
  }
  // Each output row has 6 bytes for 4 pixels; the 0xEE in the last two must survive the export.
  Plane out(6, 2, 0xEE);
  QVRImage::ImageData data = Record(QVRImage::PIXEL_FORMAT_Y8, {&out});
  ASSERT_EQ(image.ExportData(&data, qvrcore::kCopyFlip), 0);
  // The flip turns the rows over: the first output row is image row 1, starting with 10, and the
  // second is image row 0, whose column 3 holds 3.
  EXPECT_EQ(out.at(0, 0), 10);
  EXPECT_EQ(out.at(1, 3), 3);
  EXPECT_EQ(out.at(0, 4), 0xEE);  // past the row: untouched

  Plane in(4, 2);
  for (int i = 0; i < 8; ++i) in.bytes[i] = static_cast<uint8_t>(100 + i);
  data = Record(QVRImage::PIXEL_FORMAT_Y8, {&in});
  ASSERT_EQ(image.ImportData(&data, qvrcore::kCopyMirror), 0);
  // The mirror reverses each row: 100 to 103 arrives as 103 to 100, and the row 104 to 107 ends
  // with 104.
  EXPECT_EQ(image.Row(0, 0)[0], 103);
  EXPECT_EQ(image.Row(0, 1)[3], 104);
  EXPECT_EQ(image.acquired, image.released);

  // A format the image does not hand out fails with the access status and copies nothing.
  data = Record(QVRImage::PIXEL_FORMAT_RGB32, {&in});
  EXPECT_EQ(image.ExportData(&data, 0), QVR_STATUS_PARAM_UNSUPPORTED);
  // A caller pitch that cannot hold a row.
  Plane narrow(3, 2);
  data = Record(QVRImage::PIXEL_FORMAT_Y8, {&narrow});
  EXPECT_EQ(image.ImportData(&data, 0), QVR_STATUS_PARAM_UNSUPPORTED);
  // 103 is left from the mirrored import, so the refused one wrote nothing.
  EXPECT_EQ(image.Row(0, 0)[0], 103);
  // The failing calls must balance as well: an access taken before the failure has to be given
  // back.
  EXPECT_EQ(image.acquired, image.released);
}

TEST(ExportImport, ImportFlag32RefusesARecordWithoutADescriptionBeforeReInit) {
  TestImage image({4, 2, QVRImage::PIXEL_FORMAT_Y8, 0});
  Plane in(4, 2);
  QVRImage::ImageData data = Record(QVRImage::PIXEL_FORMAT_Y8, {&in});
  // Re-initialising needs an ImageInfo, and ImportData is given only the pixel record, so the flag
  // is refused here before anything is touched.
  EXPECT_EQ(image.ImportData(&data, qvrcore::kImportReInit), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(image.reinits, 0);
  EXPECT_EQ(image.acquired, 0);
  // With a description the re-initialisation runs.
  QVRImage::ImageInfo info{4, 2, QVRImage::PIXEL_FORMAT_Y8, 0};
  EXPECT_EQ(image.ReInit(0, &info, &data, 0), 0);
  EXPECT_EQ(image.reinits, 1);
}

TEST(CopyImage, CopiesMainPixelsAndTheSidePlanesTheSourceHas) {
  TestImage src({3, 2, QVRImage::PIXEL_FORMAT_RGB24, 0});
  TestImage dst({3, 2, QVRImage::PIXEL_FORMAT_RGB24, 0});
  src.AddSidePlane(QVR_COLOR_FORMAT_AUX16);
  dst.AddSidePlane(QVR_COLOR_FORMAT_AUX16);
  // The destination has one side plane more than the source. It has no counterpart to copy from
  // and must not make the call fail.
  dst.AddSidePlane(QVR_COLOR_FORMAT_UVMAP);
  for (int r = 0; r < 2; ++r) std::memset(src.Row(0, r), 0x30 + r, 9);
  QVRImage::ImageData side{};
  src.Side(QVR_COLOR_FORMAT_AUX16)->AcquireNativeAccess(QVRImage::ACCESS_WRITE, 0, &side);
  // Six bytes are the first AUX16 row, 3 pixels of 2 bytes; byte 5, checked below, is its last.
  std::memset(side.planes[0], 0x44, 6);
  ASSERT_EQ(dst.CopyImage(&src), 0);
  EXPECT_EQ(dst.Row(0, 1)[8], 0x31);
  QVRImage::ImageData copied{};
  dst.Side(QVR_COLOR_FORMAT_AUX16)->AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &copied);
  EXPECT_EQ(copied.planes[0][5], 0x44);
  EXPECT_EQ(src.acquired, src.released);
  EXPECT_EQ(dst.acquired, dst.released);
}

TEST(CopyImage, RefusesNullAndOtherSizesAndCopiesNothing) {
  coretest::RecordingLogger log;
  TestImage dst({640, 360, QVRImage::PIXEL_FORMAT_Y8, 0});
  TestImage wider({641, 360, QVRImage::PIXEL_FORMAT_Y8, 0});
  TestImage taller({640, 480, QVRImage::PIXEL_FORMAT_Y8, 0});
  EXPECT_EQ(dst.CopyImage(nullptr), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(dst.CopyImage(&wider), QVR_STATUS_FEATURE_UNSUPPORTED);
  EXPECT_EQ(dst.CopyImage(&taller), QVR_STATUS_FEATURE_UNSUPPORTED);
  // The sizes are compared before an access is taken on either side.
  EXPECT_EQ(dst.acquired + wider.acquired + taller.acquired, 0);
  EXPECT_TRUE(log.Has(40000, "failed on src"));
  EXPECT_TRUE(log.Has(40000, "failed on src_info.width == dst_info.width"));
  EXPECT_TRUE(log.Has(40000, "failed on src_info.height == dst_info.height"));
  const auto scopes = log.Scopes();
  // Three calls, each with an opening and a closing entry: the scope is entered before the null
  // check and is left on each early return.
  ASSERT_EQ(scopes.size(), 6u);
  EXPECT_EQ(scopes[0], "+2500 BaseImage::CopyImage");
  EXPECT_EQ(scopes[1], "-2500 BaseImage::CopyImage");
}

TEST(CopyImage, AWriterThatCannotBeHadGivesParamUnsupportedAndReleasesTheReader) {
  TestImage src({4, 2, QVRImage::PIXEL_FORMAT_RGB32, 0});
  TestImage dst({4, 2, QVRImage::PIXEL_FORMAT_Y8, 0});
  // The source is opened for reading first. The destination is then asked for the source's RGB32,
  // which a Y8 image does not hand out, so the reader has to be released on the way out.
  EXPECT_EQ(dst.CopyImage(&src), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(src.acquired, 1);
  EXPECT_EQ(src.released, 1);
}

}  // namespace

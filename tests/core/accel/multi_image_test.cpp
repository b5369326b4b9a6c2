// The multi-format image: buffers per format made on first access, conversion through
// intermediates, rotated views, side planes, re-initialisation and the allocator's checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/accel/multi_image.h"
#include "tests/core/accel/accel_fixtures.h"
#include "tests/core/core/core_fixtures.h"

namespace {

using qvrcore::MultiImage;
using Data = QVRImage::ImageData;
using Info = QVRImage::ImageInfo;
constexpr auto kYuy2 = QVRImage::PIXEL_FORMAT_YUY2;
constexpr auto kNv12 = QVRImage::PIXEL_FORMAT_NV12;
constexpr auto kRgb24 = QVRImage::PIXEL_FORMAT_RGB24;
constexpr auto kRgb32 = QVRImage::PIXEL_FORMAT_RGB32;
constexpr auto kY8 = QVRImage::PIXEL_FORMAT_Y8;
constexpr auto kAny = QVRImage::PIXEL_FORMAT_ANY;
// The cast lets a QVR_COLOR_FORMAT constant go where the access calls take a PixelFormat. The
// tests use it for a plane kept beside the main buffers, with rules of its own.
constexpr auto kUvMap = static_cast<QVRImage::PixelFormat>(QVR_COLOR_FORMAT_UVMAP);

// Base of the image tests. Members are destroyed in reverse order, but TearDown runs before that,
// so images are released while the session that made them, the logger and the caller's frame still
// exist. Keep the release there if members are added or moved.
class MultiImageTest : public testing::Test {
 protected:
  // Creates through the session's allocator and notes the result for TearDown, so a test must not
  // release it itself. The check is an EXPECT because an ASSERT cannot be used in a function that
  // returns a value; a failed creation therefore goes on and returns null.
  MultiImage* Make(Info info, Data* data = nullptr) {
    QVRImage* made = nullptr;
    EXPECT_EQ(session_.allocator().CreateImage(&info, 0, data, &made), 0);
    images_.push_back(made);
    return static_cast<MultiImage*>(made);
  }
  // A 4 x 2 YUY2 frame of the caller, wrapped.
  MultiImage* CallerYuy2() {
    // The bytes run 60, 69, 78 up to 60 + 15 * 9 = 195, so none wraps and each position has a
    // value of its own. The tests rely on that to tell which byte ended up where.
    for (size_t i = 0; i < frame_.size(); ++i) frame_[i] = static_cast<uint8_t>(60 + i * 9);
    Data data{};
    data.format = kYuy2;
    // Four pixels at two bytes each give a row of 8 bytes, so the two rows fill the 16 bytes of
    // frame_ exactly.
    data.pitches[0] = 8;
    data.planes[0] = frame_.data();
    return Make({4, 2, kYuy2, 0}, &data);
  }
  void TearDown() override {
    // A creation that failed has left a null in the list, hence the check inside the loop.
    for (QVRImage* image : images_) {
      if (image) image->Release();
    }
  }
  coretest::RecordingLogger log_;
  acceltest::AllocatorSession session_;
  std::vector<QVRImage*> images_;
  // Images made by CallerYuy2 point straight into this vector, so it must not be resized or go
  // away while one of them is in use.
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(16);
};

// Asking for the image's own format first makes the buffer and then finds nothing valid to fill it
// from. So the read fails with -2 and yet one buffer remains, while the reference count is back at
// 1 because a failed access holds nothing.
TEST_F(MultiImageTest, ADescriptionAloneHasNothingToRead) {
  MultiImage* image = Make({8, 4, kY8, 0});
  EXPECT_EQ(image->BufferCount(), 0u);
  Data d{};
  EXPECT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kAny, 0, &d), -2);
  EXPECT_EQ(image->BufferCount(), 1u);  // made, not valid
  EXPECT_FALSE(image->IsValid(kY8));
  EXPECT_EQ(image->QueryRefCount(), 1);
}

TEST_F(MultiImageTest, CallerDataIsWrappedAndConvertedFromTheLowestValidFormat) {
  MultiImage* image = CallerYuy2();
  Data d{};
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kAny, 0, &d), 0);
  EXPECT_EQ(d.planes[0], frame_.data());  // no copy
  EXPECT_EQ(d.format, kYuy2);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  // The first request that differs from the wrapped format: a second buffer is made and filled
  // from the caller's YUY2 bytes, and both formats are valid afterwards.
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kRgb24, 0, &d), 0);
  EXPECT_EQ(d.format, kRgb24);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kNv12, 0, &d), 0);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  // When NV12 is asked for, YUY2 and RGB24 both hold the frame. The log line lists the valid
  // formats and the star marks the one that was read, which is the only way to see the choice from
  // outside.
  EXPECT_TRUE(log_.Has(10000, "Format conversion [YUY2(*),RGB24] -> NV12"));
  EXPECT_TRUE(image->IsValid(kYuy2));
  EXPECT_TRUE(image->IsValid(kRgb24));
  EXPECT_TRUE(image->IsValid(kNv12));
  // The NV12 luma is the frame's Y samples.
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kNv12, 0, &d), 0);
  // YUY2 keeps a Y sample in each even byte. Row 0 starts with bytes 0 and 2, that is 60 and 78;
  // the fourth sample of row 1 is byte 8 + 6 = 14, that is 186. The NV12 side is indexed by its
  // own pitch, which may be wider than 4.
  EXPECT_EQ(d.planes[0][0], frame_[0]);
  EXPECT_EQ(d.planes[0][1], frame_[2]);
  EXPECT_EQ(d.planes[0][d.pitches[0] + 3], frame_[14]);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
}

TEST_F(MultiImageTest, AWriteInOneFormatInvalidatesEveryOther) {
  MultiImage* image = CallerYuy2();
  Data d{};
  // This read makes Y8 valid beside YUY2, so that the write below has two other formats to
  // invalidate.
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kY8, 0, &d), 0);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kNv12, 0, &d), 0);
  // Filling by pitch covers whatever padding a row has. The luma has two rows, but NV12 chroma has
  // half the height, so one row of it is enough for a picture 2 high.
  std::memset(d.planes[0], 200, static_cast<size_t>(d.pitches[0]) * 2);
  std::memset(d.planes[1], 128, static_cast<size_t>(d.pitches[1]));
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  EXPECT_TRUE(image->IsValid(kNv12));
  EXPECT_FALSE(image->IsValid(kYuy2));
  EXPECT_FALSE(image->IsValid(kY8));
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kY8, 0, &d), 0);
  // Before the write, this pixel in Y8 was the frame's byte 6, which is 114. Reading 200 shows
  // that the old Y8 buffer was filled again from NV12 and not handed out as it was.
  EXPECT_EQ(d.planes[0][3], 200);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
}

// The image starts in NV12 with no caller data, so the write gives it its first valid content. The
// read in RGB32 then has no direct route and is done in two conversions.
TEST_F(MultiImageTest, NoDirectConversionGoesThroughTheNamedIntermediate) {
  MultiImage* image = Make({4, 2, kNv12, 0});
  Data d{};
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kAny, 0, &d), 0);
  std::memset(d.planes[0], 90, static_cast<size_t>(d.pitches[0]) * 2);
  std::memset(d.planes[1], 128, static_cast<size_t>(d.pitches[1]));
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kRgb32, 0, &d), 0);
  EXPECT_EQ(d.format, kRgb32);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  EXPECT_TRUE(log_.Has(10000,
                       "Format conversion [NV12(*)] -> RGB32 conversion failed "
                       "interm_format=65536"));
  // The test never asks for YUY2. That it is valid now shows that the intermediate result stays
  // behind as a buffer of the image.
  EXPECT_TRUE(image->IsValid(kYuy2));
  EXPECT_TRUE(image->IsValid(kRgb32));
  // The conversions go through buffers of the same image, so a count of 1 shows that nothing taken
  // on the way is still held.
  EXPECT_EQ(image->QueryRefCount(), 1);
}

TEST_F(MultiImageTest, ARotatedViewIsABufferOfItsOwn) {
  std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};  // 3 x 2 grey
  Data data{};
  data.format = kY8;
  data.pitches[0] = 3;
  data.planes[0] = pixels.data();
  MultiImage* image = Make({3, 2, kY8, 0}, &data);
  Data d{};
  // The rotation goes in as an option beside the format and comes back merged into the record's
  // format. Code that compares d.format with a plain format must allow for that.
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kY8, 0x01000000, &d), 0);
  EXPECT_EQ(d.format, kY8 | 0x01000000);
  // A clockwise quarter turn: 2 wide, 3 high; row r is source column r read bottom up.
  const uint8_t expected[3][2] = {{4, 1}, {5, 2}, {6, 3}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 2; ++c) EXPECT_EQ(d.planes[0][r * d.pitches[0] + c], expected[r][c]);
  }
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  // One buffer is the wrapped original and the other the rotated copy, although both are Y8: the
  // rotation is part of what tells buffers apart.
  EXPECT_EQ(image->BufferCount(), 2u);
  EXPECT_EQ(image->QueryInfo().width, 3);  // the description stays unrotated
}

TEST_F(MultiImageTest, SidePlanesTravelWithoutTheProtocol) {
  MultiImage* image = CallerYuy2();
  Data uv{};
  EXPECT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kUvMap, 0, &uv),
            QVR_STATUS_DATA_UNAVAILABLE);
  // A write needs no earlier content, so it succeeds where the read above had nothing to give, and
  // from here on the plane can be read.
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kUvMap, 0, &uv), 0);
  ASSERT_NE(uv.planes[0], nullptr);
  EXPECT_EQ(image->QueryRefCount(), 1);  // no reference, no entry
  EXPECT_EQ(image->ReleaseAccess(&uv), 0);
  EXPECT_TRUE(image->IsValid(kYuy2));  // main buffers untouched
  // This read has no matching release, and the write to the main buffers just below is still
  // granted: a side-plane access does not count as a reader.
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kUvMap, 0, &uv), 0);
  Data w{};
  // Writing the main picture makes the side plane unavailable again, since it belonged to the
  // picture before. The reverse does not hold, as the YUY2 check above shows.
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kAny, 0, &w), 0);
  ASSERT_EQ(image->ReleaseAccess(&w), 0);
  EXPECT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kUvMap, 0, &uv),
            QVR_STATUS_DATA_UNAVAILABLE);
}

// An image whose own format is a side-plane format: an access in format 0 is a side-plane
// access too, which its release (by the record's format) ends; nothing may stay recorded.
TEST_F(MultiImageTest, OwnSidePlaneFormatLeavesNoAccessBehind) {
  MultiImage* image = Make({4, 2, static_cast<QVRImage::PixelFormat>(QVR_COLOR_FORMAT_AUX8), 0});
  Data d{};
  // Format 0 resolves to the image's own format, so the record comes back with the side-plane
  // format and the release has to recognise it by that.
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kAny, 0, &d), 0);
  EXPECT_EQ(d.format, QVR_COLOR_FORMAT_AUX8);
  EXPECT_EQ(image->ReleaseAccess(&d), 0);
  EXPECT_EQ(image->QueryRefCount(), 1);
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kAny, 0, &d), 0);
  EXPECT_EQ(image->ReleaseAccess(&d), 0);
  EXPECT_EQ(image->QueryRefCount(), 1);
  Data w{};
  // A write is refused while readers hold the image, so being granted here shows that the read
  // before it left no entry.
  EXPECT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kAny, 0, &w), 0);  // not locked out
}

TEST_F(MultiImageTest, ReInitIsRefusedWhileAReaderHoldsThePlanes) {
  MultiImage* image = Make({4, 2, kY8, 0});
  Data d{};
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kAny, 0, &d), 0);
  std::memset(d.planes[0], 33, 8);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kAny, 0, &d), 0);
  // Size and format both differ from the current description, so even a partly applied change
  // would show in the width or the buffer count.
  Info other{16, 16, kRgb32, 0};
  EXPECT_EQ(image->ReInit(0, &other, nullptr, 0), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(image->BufferCount(), 1u);
  EXPECT_EQ(image->QueryInfo().width, 4);
  // The 4 x 2 picture was filled with eight bytes, and index 7 is the last of them. Its value
  // shows that the refused call neither freed nor replaced the planes.
  EXPECT_EQ(d.planes[0][7], 33);  // still the reader's memory
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  // The same arguments are accepted once the reader has let go. The old buffers are dropped, and
  // as no data came along, the count stays 0 until the next access.
  EXPECT_EQ(image->ReInit(0, &other, nullptr, 0), 0);
  EXPECT_EQ(image->BufferCount(), 0u);
  EXPECT_EQ(image->QueryInfo().format, kRgb32);
}

TEST_F(MultiImageTest, AnImportHandingOverARecordWithoutADescriptionKeepsTheBuffers) {
  MultiImage* image = CallerYuy2();
  Data data{};
  data.format = kYuy2;
  data.pitches[0] = 8;
  data.planes[0] = frame_.data();
  // The record repeats the frame, pitch and format that the image already wraps, and it is refused
  // all the same. The checks after it show that the refusal leaves buffers, validity and
  // description alone.
  EXPECT_EQ(image->ImportData(&data, 32), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(image->BufferCount(), 1u);
  EXPECT_TRUE(image->IsValid(kYuy2));
  EXPECT_EQ(image->QueryInfo().width, 4);
}

TEST_F(MultiImageTest, DetachMemoryGivesEveryBufferPrivatePlanes) {
  MultiImage* image = CallerYuy2();
  EXPECT_EQ(image->DetachMemory(frame_.data()), 0);
  // Clearing the caller's frame is what proves the detachment: a buffer still pointing there would
  // read 0 at byte 1, where a private copy keeps 60 + 9 = 69.
  std::fill(frame_.begin(), frame_.end(), 0);
  Data d{};
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kAny, 0, &d), 0);
  EXPECT_NE(d.planes[0], frame_.data());
  EXPECT_EQ(d.planes[0][1], 60 + 9);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
}

// A session that answers the data-access notification and counts each kind reported.
class NotifyingSession : public acceltest::AllocatorSession {
 public:
  class Notification : public QVRBaseImpl<QVRDataAccessNotification> {
   public:
    // The object is a plain member of the session, so releasing a reference must not delete it.
    void Release() override {}
    qvrStatus NotifyDataAccess(int kind) override {
      kinds.push_back(kind);
      return 0;
    }
    qvrStatus Reserved() override { return 0; }
    int32_t QueryKindId(const char16_t*) override { return 0; }
    std::vector<int> kinds;
  };
  QVRBase* QueryInstance(int cuid) override {
    if (cuid == QVRDataAccessNotification::CUID) return &notification;
    return AllocatorSession::QueryInstance(cuid);
  }
  Notification notification;
};

TEST(DataAccessNotification, ReportsEachAccessByKindOnceSwitchedOn) {
  NotifyingSession session;
  struct {
    QVRImage::PixelFormat format;
    // The kind expected in the notification: 1 for the colour and the relative infrared format, 2
    // for depth and Y16. Audio, tested after the loop, reports 3.
    int kind;
  } cases[] = {{kRgb32, 1},
               {QVRImage::PIXEL_FORMAT_DEPTH, 2},
               {QVRImage::PIXEL_FORMAT_Y16, 2},
               {QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, 1}};
  std::vector<int> expected;
  for (const auto& c : cases) {
    Info info{4, 2, c.format, 0};
    QVRImage* image = nullptr;
    ASSERT_EQ(session.allocator().CreateImage(&info, 0, nullptr, &image), 0);
    Data d{};
    // This write has two uses: it gives the later read something valid, and because nothing is
    // expected for it, a notification sent before the option is set would make the lists differ.
    ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kAny, 0, &d), 0);  // switched off
    ASSERT_EQ(image->ReleaseAccess(&d), 0);
    // The constant does not fit a signed 32-bit literal, so it is written unsigned and cast.
    image->SetOptions(static_cast<int32_t>(0xC8136925u));
    ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kAny, 0, &d), 0);
    ASSERT_EQ(image->ReleaseAccess(&d), 0);
    expected.push_back(c.kind);
    image->Release();
  }
  QVRAudio::AudioInfo audioInfo = acceltest::AudioInfoOf(4, QVRAudio::AUDIO_FORMAT_PCM, 8000, 1);
  QVRAudio* audio = session.CreateAudio(&audioInfo, nullptr);
  audio->SetOptions(static_cast<int32_t>(0xC8136925u));
  // One write through the helper adds one entry, so writes are reported as well as reads.
  acceltest::WritePcm(audio, {1});
  expected.push_back(3);
  audio->Release();
  // Comparing whole lists checks order and number together: 1, 2, 2, 1, 3.
  EXPECT_EQ(session.notification.kinds, expected);
}

struct BadInfo {
  const char* name;
  Info info;
  qvrStatus status;
};

class RefusedDescription : public testing::TestWithParam<BadInfo> {};

TEST_P(RefusedDescription, GivesNoImage) {
  acceltest::AllocatorSession session;
  Info info = GetParam().info;
  // A value that is not null, and is never followed, makes it visible that a refused description
  // sets the result to null.
  QVRImage* image = reinterpret_cast<QVRImage*>(8);
  EXPECT_EQ(session.allocator().CreateImage(&info, 0, nullptr, &image), GetParam().status);
  EXPECT_EQ(image, nullptr);
}

// The 32768 x 1 case would need little memory, so it is the width itself that is out of range.
// Format 0 means the image's own format in an access, but a description has no other format to
// fall back on, so it is refused here.
INSTANTIATE_TEST_SUITE_P(
    Infos, RefusedDescription,
    testing::Values(
        BadInfo{"zeroWidth", {0, 4, kY8, 0}, -102}, BadInfo{"negative", {-4, 4, kY8, 0}, -102},
        BadInfo{"tooWide", {32768, 1, kY8, 0}, -102},
        BadInfo{"unknownFormat", {4, 4, static_cast<QVRImage::PixelFormat>(0x10005), 0}, -102},
        BadInfo{"noFormat", {4, 4, kAny, 0}, -102}),
    [](const testing::TestParamInfo<BadInfo>& info) { return std::string(info.param.name); });

TEST(AllocatorImage, ChecksItsArgumentsAndAnswersItsIds) {
  acceltest::AllocatorSession session;
  Info info{4, 4, kY8, 0};
  Data data{};
  QVRImage* image = reinterpret_cast<QVRImage*>(8);
  EXPECT_EQ(session.allocator().CreateImage(&info, 0, nullptr, nullptr), -101);
  EXPECT_EQ(session.allocator().CreateImage(nullptr, 0, &data, &image), -101);
  // Missing arguments are found before the result is touched, so the marker survives. This differs
  // from a bad description, which does clear it.
  EXPECT_EQ(image, reinterpret_cast<QVRImage*>(8));
  ASSERT_EQ(session.allocator().CreateImage(&info, 0, nullptr, &image), 0);
  for (int cuid : {QVRImageService::CUID, QVRImageServiceOld::CUID, QVRReleaseService::CUID,
                   QVRAddRef::CUID, QVRMetadata::CUID, QVRMetadataInternal::CUID}) {
    EXPECT_NE(image->QueryInstance(cuid), nullptr) << std::hex << cuid;
  }
  EXPECT_EQ(image->QueryInstance(QVRImage::CUID2), image->QueryInstance(0));
  EXPECT_EQ(image->QueryInstance(QVRAudio::CUID), nullptr);
  // The static_cast is right only because the id asked for names that same interface; id and
  // target type must be changed together.
  auto* old = static_cast<QVRImageServiceOld*>(image->QueryInstance(QVRImageServiceOld::CUID));
  ASSERT_EQ(old->SetDepthShiftAndScale(5, 0.03125f), 0);
  auto* metadata = static_cast<QVRMetadata*>(image->QueryInstance(QVRMetadata::CUID));
  // The shift was set through one interface and its size is read through another, so both work on
  // the same stored metadata of the image.
  EXPECT_EQ(metadata->QueryBufferSize(QVR_METADATA_DEPTH_SHIFT), 4);
  image->Release();
  EXPECT_EQ(session.allocator().Reserved1(), 0);
  EXPECT_EQ(session.allocator().Reserved3(), -1);
}

}  // namespace

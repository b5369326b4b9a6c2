// System-memory image buffers: pitches, plane sizes and alignment, wrapping caller memory,
// sizes in 64 bits, planes that cannot be had, and detaching caller memory.
#include "core/image/image_sysmem.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/image/plane_memory.h"
#include "core/qvr_audio.h"
#include "tests/core/core/core_fixtures.h"

namespace {

using qvrcore::BaseImage;
using qvrcore::ImageSysMem;

// The turn count goes into bits 24 and up, so one turn adds 0x01000000 and the low 24 bits stay
// the base format. The OR needs those upper bits clear in the format passed in.
constexpr int32_t Rotated(int32_t format, int32_t turns) { return format | (turns << 24); }

// Replaces the plane allocator for one test: records the sizes asked for and refuses from the
// n-th request on (or never).
class AllocatorGuard {
 public:
  // The count is zero-based: 0 refuses the first request, 1 grants one and refuses the second, and
  // INT_MAX in effect refuses none. The static count and list are cleared before the allocator is
  // installed, so nothing carries over from an earlier guard.
  explicit AllocatorGuard(int failFrom = INT_MAX) {
    failFrom_ = failFrom;
    calls_ = 0;
    sizes_.clear();
    previous_ = qvrcore::SetPlaneAllocator(&kAllocator);
  }
  // Puts back whichever allocator was current before, so nested guards would have to end in the
  // reverse order of their making. Images made under a guard are released before it goes out of
  // scope.
  ~AllocatorGuard() { qvrcore::SetPlaneAllocator(previous_); }
  const std::vector<int64_t>& sizes() const { return sizes_; }

 private:
  // The size is recorded before the decision to refuse, so a refused request still shows up in
  // sizes(). The tests rely on that to see what was asked for when nothing was granted.
  static void* Allocate(int64_t size, int64_t alignment) {
    sizes_.push_back(size);
    if (calls_++ >= failFrom_) return nullptr;
    void* memory = nullptr;
    // posix_memalign reports failure through its return value, so that is tested rather than the
    // pointer. Its memory is given back with std::free, which is what Free calls.
    return posix_memalign(&memory, static_cast<size_t>(alignment), static_cast<size_t>(size)) == 0
               ? memory
               : nullptr;
  }
  static void Free(void* memory) { std::free(memory); }
  static constexpr qvrcore::PlaneAllocator kAllocator{Allocate, Free};
  // The state is static because the allocator is a pair of plain functions with no object passed
  // to them. Two guards alive at once would therefore share one limit, count and list.
  static inline int failFrom_ = 0;
  static inline int calls_ = 0;
  static inline std::vector<int64_t> sizes_;
  const qvrcore::PlaneAllocator* previous_;
};

ImageSysMem* Make(int32_t width, int32_t height, int32_t format,
                  QVRImage::ImageData* data = nullptr, qvrStatus expect = 0) {
  // The info says Y8 whatever format is asked for, so a test that finds another format in the
  // result knows it came from the separate argument. The 3 is a marker that the Allocation cases
  // look for in QueryInfo().reserved.
  QVRImage::ImageInfo info{width, height, QVRImage::PIXEL_FORMAT_Y8, 3};
  // Starts as a non-null junk pointer, so a test expecting nullptr passes only if the failing call
  // itself wrote null. It must not be dereferenced unless creation succeeded.
  ImageSysMem* out = reinterpret_cast<ImageSysMem*>(0x1);
  EXPECT_EQ(qvrcore::CreateImageSysMem(&info, format, data, 0, nullptr, nullptr, &out), expect);
  return out;
}

// Pitches are in bytes, and pitch times rows is the size expected of the allocator. A pitch1 of 0
// means the format has no second plane in this case, and rows1 is then ignored.
struct AllocCase {
  const char* name;
  int32_t width, height, format;
  int32_t pitch0, rows0, pitch1, rows1;
  int64_t alignment0;
};

class Allocation : public testing::TestWithParam<AllocCase> {};

TEST_P(Allocation, PadsRowsTo64BytesAndAlignsLargePlanesToThePage) {
  const AllocCase& c = GetParam();
  AllocatorGuard sizes;
  ImageSysMem* image = Make(c.width, c.height, c.format);
  ASSERT_NE(image, nullptr);
  QVRImage::ImageData data{};
  ASSERT_EQ(image->AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &data), 0);
  EXPECT_EQ(data.format, c.format);
  EXPECT_EQ(image->QueryInfo().reserved, 3);
  EXPECT_EQ(data.pitches[0], c.pitch0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data.planes[0]) % c.alignment0, 0u);
  ASSERT_GE(sizes.sizes().size(), 1u);
  // Widened before multiplying, so the expected value is computed in 64 bits like the size it is
  // compared with.
  EXPECT_EQ(sizes.sizes()[0], int64_t{c.pitch0} * c.rows0);
  // The allocator's list is in request order, so entry 1 is the second plane. Without one, the
  // plane pointer has to be null.
  if (c.pitch1) {
    EXPECT_EQ(data.pitches[1], c.pitch1);
    EXPECT_EQ(sizes.sizes()[1], int64_t{c.pitch1} * c.rows1);
  } else {
    EXPECT_EQ(data.planes[1], nullptr);
  }
  EXPECT_EQ(data.planes[2], nullptr);
  // The planes are written end to end without a sanitizer report.
  std::memset(data.planes[0], 1, static_cast<size_t>(c.pitch0) * c.rows0);
  static_cast<QVRImage*>(image)->Release();
}

// The pitch is the row's bytes rounded up to 64: 641 RGB24 pixels take 1923 bytes and become 1984,
// while 100 Y8 pixels become 128. One turn swaps the sides, so 640x480 RGB32 has rows of 480 * 4 =
// 1920 bytes, already a multiple of 64, and 640 of them. The small planes are checked for 64-byte
// alignment and the VGA ones for 4096.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Allocation,
    testing::Values(AllocCase{"y8_vga", 640, 480, QVRImage::PIXEL_FORMAT_Y8, 640, 480, 0, 0, 4096},
                    AllocCase{"y8_small", 100, 10, QVRImage::PIXEL_FORMAT_Y8, 128, 10, 0, 0, 64},
                    AllocCase{"nv12_vga", 640, 480, QVRImage::PIXEL_FORMAT_NV12, 640, 480, 640, 240,
                              4096},
                    AllocCase{"rgb24_641", 641, 1, QVRImage::PIXEL_FORMAT_RGB24, 1984, 1, 0, 0, 64},
                    AllocCase{"rgb32_turned", 640, 480, Rotated(QVRImage::PIXEL_FORMAT_RGB32, 1),
                              1920, 640, 0, 0, 4096},
                    AllocCase{"uvmap_one", 1, 1, QVR_COLOR_FORMAT_UVMAP, 64, 1, 0, 0, 64},
                    // The chroma plane of one row has no rows, turned no columns: no memory.
                    AllocCase{"nv12_one_row", 4, 1, QVRImage::PIXEL_FORMAT_NV12, 64, 1, 0, 0, 64},
                    AllocCase{"nv12_one_row_turned", 4, 1, Rotated(QVRImage::PIXEL_FORMAT_NV12, 1),
                              64, 4, 0, 0, 64}),
    [](const testing::TestParamInfo<AllocCase>& info) { return std::string(info.param.name); });

// NV12 at 640x480 has a luma plane of 640 * 480 = 307200 bytes and a chroma plane of 640 * 240 =
// 153600, one line for each. A recorder set to 30000 must then see nothing of the 2500-level
// lines.
TEST(Allocation, EachPlaneIsLoggedWithItsSizeAtTheTraceLevel) {
  coretest::RecordingLogger log;
  ImageSysMem* image = Make(640, 480, QVRImage::PIXEL_FORMAT_NV12);
  EXPECT_TRUE(log.Has(2500, "Allocated 307200 bytes for NV12", "coreaccel_emu"));
  EXPECT_TRUE(log.Has(2500, "Allocated 153600 bytes for NV12", "coreaccel_emu"));
  static_cast<QVRImage*>(image)->Release();
  coretest::RecordingLogger quiet(30000);
  image = Make(64, 4, QVRImage::PIXEL_FORMAT_Y8);
  EXPECT_TRUE(quiet.Lines().empty());
  static_cast<QVRImage*>(image)->Release();
}

TEST(Allocation, SizesAreComputedInSixtyFourBits) {
  // 131072 x 32767 bytes does not fit 32 bits; the allocator must be asked for all of it.
  AllocatorGuard refuse(0);
  coretest::RecordingLogger log;
  // A row of 32767 * 4 = 131068 bytes is padded to 131072. The product with 32767 rows would come
  // out as -131072 in a signed 32-bit integer. Refusing from request 0 lets the test read the size
  // without about 4 GB being reserved.
  EXPECT_EQ(Make(32767, 32767, QVRImage::PIXEL_FORMAT_RGB32, nullptr, QVR_STATUS_ALLOC_FAILED),
            nullptr);
  ASSERT_EQ(refuse.sizes().size(), 1u);
  EXPECT_EQ(refuse.sizes()[0], int64_t{131072} * 32767);
  EXPECT_TRUE(log.Has(40000, "failed on data->planes[0]", "coreaccel_emu"));
}

TEST(Allocation, APlaneThatCannotBeHadGivesAllocFailedAndNoObject) {
  // The luma plane is granted and the chroma plane refused, so creation fails halfway. Two
  // recorded sizes show that the failure came from the second request and not from an earlier
  // check.
  AllocatorGuard second(1);
  EXPECT_EQ(Make(64, 64, QVRImage::PIXEL_FORMAT_NV12, nullptr, QVR_STATUS_ALLOC_FAILED), nullptr);
  EXPECT_EQ(second.sizes().size(), 2u);
}

TEST(Allocation, SizesAndFormatsWithoutALayoutAreRefused) {
  coretest::RecordingLogger log;
  // 32768 is one past 32767, the side that the 64-bit test gets as far as the allocator. INT_MIN
  // is there because it has no positive counterpart in 32 bits.
  const std::pair<int32_t, int32_t> sizes[] = {{0, 1}, {-5, 4}, {4, INT_MIN}, {32768, 1}};
  for (const auto& [w, h] : sizes) {
    EXPECT_EQ(Make(w, h, QVRImage::PIXEL_FORMAT_Y8, nullptr, QVR_STATUS_PARAM_UNSUPPORTED),
              nullptr);
  }
  // No custom format is passed by Make, so an id without a built-in layout has nowhere to get one.
  // The same id succeeds further down once a custom layout is supplied.
  EXPECT_EQ(Make(4, 4, 0x00010005, nullptr, QVR_STATUS_PARAM_UNSUPPORTED), nullptr);
  EXPECT_EQ(Make(4, 4, 0, nullptr, QVR_STATUS_PARAM_UNSUPPORTED), nullptr);
  EXPECT_TRUE(log.Has(40000, "failed on num_planes", "coreaccel_emu"));
}

// A custom layout is outside input too.
class Custom : public QVRCustomImageFormat {
 public:
  QVRBase* QueryInstance(int cuid) override { return cuid == CUID ? this : nullptr; }
  // Does nothing because the object lives on the test's stack; deleting it here would be undefined
  // behaviour.
  void Release() override {}
  // Hands out whatever the test has put into layout and n and reports success, even for impossible
  // values. Refusing them is left entirely to the code that asked.
  qvrStatus QueryPlaneInfo(const QVRImage::ImageInfo*, QVRImageService::PlaneInfo* planes,
                           int32_t* count) override {
    *planes = layout;
    *count = n;
    return 0;
  }
  qvrStatus ConvertImage(QVRImage::ImageInfo*, QVRImage::ImageData*, QVRImage::ImageInfo*,
                         QVRImage::ImageData*, QVRImage::PixelFormat*) override {
    return -1;
  }
  QVRImageService::PlaneInfo layout{};
  int32_t n = 0;
};

TEST(Allocation, ACustomLayoutIsUsedForUnknownFormatsAndCheckedLikeAnyInput) {
  Custom custom;
  custom.layout.planes[0] = {10, 3, 2};
  custom.layout.planes[1] = {0, 0, 0};  // a plane the format lacks
  custom.layout.planes[2] = {5, 5, 1};
  custom.n = 3;
  QVRImage::ImageInfo info{4, 4, QVRImage::PIXEL_FORMAT_Y8, 0};
  ImageSysMem* image = nullptr;
  // The plane with zero sizes in the middle gets a null pointer but keeps its index, so the third
  // plane is still found at index 2. Both real planes end up with the smallest pitch, 64.
  ASSERT_EQ(qvrcore::CreateImageSysMem(&info, 0x00010005, nullptr, 0, nullptr, &custom, &image), 0);
  QVRImage::ImageData data{};
  image->AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &data);
  EXPECT_EQ(data.pitches[0], 64);
  EXPECT_EQ(data.planes[1], nullptr);
  EXPECT_EQ(data.pitches[2], 64);
  static_cast<QVRImage*>(image)->Release();

  // The first two cases have a plane count out of range, 5 and -1, with a valid plane. The other
  // two have a valid count and a negative member in the plane.
  const std::pair<int32_t, QVRImageService::PlaneInfo::Plane> bad[] = {
      {5, {4, 4, 1}}, {-1, {4, 4, 1}}, {1, {-4, 4, 1}}, {1, {4, 4, -1}}};
  for (const auto& [n, plane] : bad) {
    custom.n = n;
    custom.layout = {};
    custom.layout.planes[0] = plane;
    EXPECT_EQ(qvrcore::CreateImageSysMem(&info, 0x00010005, nullptr, 0, nullptr, &custom, &image),
              QVR_STATUS_PARAM_UNSUPPORTED);
    // On the first round the variable still holds the address of the image released above, so null
    // here means that the failing call overwrote it.
    EXPECT_EQ(image, nullptr);
  }
}

TEST(CallerMemory, IsWrappedInPlaceWithTheRequestedFormat) {
  std::vector<uint8_t> pixels(64 * 4);
  QVRImage::ImageData data{};
  data.planes[0] = pixels.data();
  data.pitches[0] = 64;
  AllocatorGuard none;
  // Sixteen RGB32 pixels fill exactly the 64 bytes of the caller's pitch. The guard's empty list
  // shows that no plane memory was requested for the wrapped image.
  ImageSysMem* image = Make(16, 4, QVRImage::PIXEL_FORMAT_RGB32, &data);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(none.sizes().empty());
  QVRImage::ImageData out{};
  image->AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &out);
  EXPECT_EQ(out.planes[0], pixels.data());
  EXPECT_EQ(out.format, QVRImage::PIXEL_FORMAT_RGB32);
  static_cast<QVRImage*>(image)->Release();  // frees nothing of the caller's
}

TEST(CreateSysMemBuffer, ImageIdsMakeBuffersAndOtherIdsNone) {
  QVRImage::ImageInfo info{8, 2, QVRImage::PIXEL_FORMAT_Y8, 0};
  for (int32_t id : {QVRImage::CUID, QVRImage::CUID2}) {
    void* out = nullptr;
    ASSERT_EQ(qvrcore::CreateSysMemBuffer(&info, QVRImage::PIXEL_FORMAT_Y16, nullptr, 0, id,
                                          nullptr, nullptr, &out),
              0);
    // A cast from void* adjusts no address, so the function has to store the address of the
    // BaseImage part for this to be valid.
    auto* image = static_cast<BaseImage*>(out);
    EXPECT_EQ(image->Format(), QVRImage::PIXEL_FORMAT_Y16);
    static_cast<QVRImage*>(image)->Release();
  }
  // Points at something real beforehand, so the null check after the call proves that an unknown
  // id clears the output.
  void* out = &info;
  EXPECT_EQ(qvrcore::CreateSysMemBuffer(&info, QVRImage::PIXEL_FORMAT_Y8, nullptr, 0, 0x1234,
                                        nullptr, nullptr, &out),
            QVR_STATUS_ALLOC_FAILED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(qvrcore::CreateSysMemBuffer(&info, QVRImage::PIXEL_FORMAT_Y8, nullptr, 0,
                                        QVRImage::CUID, nullptr, nullptr, nullptr),
            QVR_STATUS_HANDLE_INVALID);
}

// Wraps an 8x4 NV12 image around the caller's vectors, so the tests can tell private copies from
// the caller's own memory by address and by content.
class Detach : public testing::Test {
 protected:
  void SetUp() override {
    for (int r = 0; r < 4; ++r) {
      // A pixel's value is its index in a tightly packed image, while rows are stored 16 bytes
      // apart. Row 3, column 7 holds 3 * 8 + 7 = 31, and a copy that confused width with pitch
      // would read something else.
      for (int x = 0; x < 8; ++x) caller_[r * 16 + x] = static_cast<uint8_t>(r * 8 + x);
    }
    chroma_.assign(16 * 2, 0x80);
    data_.planes[0] = caller_.data();
    data_.pitches[0] = 16;
    data_.planes[1] = chroma_.data();
    data_.pitches[1] = 16;
    data_.reserved[0] = 42;
    image_ = Make(8, 4, QVRImage::PIXEL_FORMAT_NV12, &data_);
    ASSERT_NE(image_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when the image may be null.
    if (image_) static_cast<QVRImage*>(image_)->Release();
  }
  QVRImage::ImageData Planes() {
    // Zeroed first, so members the call leaves alone compare equal when two records are checked
    // with memcmp.
    QVRImage::ImageData out{};
    image_->AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &out);
    return out;
  }
  std::vector<uint8_t> caller_ = std::vector<uint8_t>(16 * 4);
  std::vector<uint8_t> chroma_;
  QVRImage::ImageData data_{};
  ImageSysMem* image_ = nullptr;
};

TEST_F(Detach, TakesPrivateCopiesOfEveryPlane) {
  // The start of either plane identifies the image: here the chroma pointer is given and both
  // planes are replaced. The 42 in reserved has to survive the move to new planes.
  ASSERT_EQ(image_->DetachMemory(chroma_.data()), 0);
  QVRImage::ImageData now = Planes();
  EXPECT_NE(now.planes[0], caller_.data());
  EXPECT_NE(now.planes[1], chroma_.data());
  EXPECT_EQ(now.reserved[0], 42);
  caller_.assign(caller_.size(), 0);  // the caller's memory may go now
  // Indexed with the new record's pitch, because the private planes need not keep the caller's 16.
  // The vector has just been zeroed, so 31 can only come from a copy.
  EXPECT_EQ(now.planes[0][3 * now.pitches[0] + 7], 31);
  EXPECT_EQ(now.planes[1][now.pitches[1] + 7], 0x80);
}

TEST_F(Detach, APointerThatIsNoPlaneStartChangesNothing) {
  const QVRImage::ImageData before = Planes();
  EXPECT_EQ(image_->DetachMemory(caller_.data() + 1), QVR_STATUS_ITEM_UNAVAILABLE);
  EXPECT_EQ(image_->DetachMemory(nullptr), QVR_STATUS_ITEM_UNAVAILABLE);
  const QVRImage::ImageData after = Planes();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(Detach, WhenTheNewPlanesCannotBeHadTheOldRecordStays) {
  const QVRImage::ImageData before = Planes();
  {
    AllocatorGuard second(1);  // the luma copy is had, the chroma one not
    EXPECT_EQ(image_->DetachMemory(caller_.data()), QVR_STATUS_ALLOC_FAILED);
  }
  QVRImage::ImageData after = Planes();
  // Equal records mean that both plane pointers are still the caller's, so the luma copy already
  // granted has not been installed on its own.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  // And it can be detached later, when memory is there.
  EXPECT_EQ(image_->DetachMemory(caller_.data()), 0);
}

TEST(DetachOwned, AnOwnedImageDetachedKeepsItsPixelsAndFreesTheOldPlanes) {
  ImageSysMem* image = Make(8, 2, QVRImage::PIXEL_FORMAT_Y16);
  QVRImage::ImageData before{};
  image->AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &before);
  before.planes[0][5] = 9;
  // The old plane pointers must not be used after this succeeds, so the pixel is read back through
  // a fresh record. The 9 is written first to give the copy something to preserve.
  ASSERT_EQ(image->DetachMemory(before.planes[0]), 0);
  QVRImage::ImageData after{};
  image->AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &after);
  EXPECT_EQ(after.planes[0][5], 9);
  static_cast<QVRImage*>(image)->Release();
}

}  // namespace

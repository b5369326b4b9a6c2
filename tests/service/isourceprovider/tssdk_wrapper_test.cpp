// The SDK camera wrapper over the scripted 'ZNJV' test module in a real session: the conversion
// tables, capture and camera choice, profile queries, stream start with its fall-back, frame
// reads with their size checks, a read that gives the lock up, device-list changes and the
// service restart.
#include "service/isourceprovider/tssdk_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/qvr_ids.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"
#include "tests/core/session/modules/test_script.h"
#include "tests/service/capturing_logger.h"

namespace {

using TessaviewCam::SourceCallbacks;
using TessaviewCam::SourceProfile;
using TessaviewCam::StreamProfileSet;
using TessaviewCam::TssdkWrapper;

// One limit serves both the waits on futures and the polling loops below. It is reached when
// something hangs, so a passing run does not pay for it.
constexpr auto kBound = std::chrono::seconds(30);

// Whether `f` ends within the bound. One that does not is left running (its future is leaked), so
// that a failing test reports instead of waiting for it in the future's destructor.
template <class T>
bool EndsInTime(std::future<T>& f) {
  if (f.wait_for(kBound) == std::future_status::ready) return true;
  // The destructor of a future from std::async waits for its thread. Moving the state into a heap
  // object that is not deleted leaves the caller's `f` empty, so leaving the test does not block.
  // After a false return `f` holds no result and get() must not be called on it.
  new std::future<T>(std::move(f));
  return false;
}

// Builds the file name from the build target: "qvrtest_capture12" becomes
// TEST_MODULE_DIR/libqvrtest_capture12.dll, in the UTF-16 form LoadImplFromFile takes.
std::u16string ModulePath(const std::string& target) {
  return platform::Utf8ToUtf16(std::string(TEST_MODULE_DIR) + "/lib" + target + ".dll");
}

// Compares the whole message, not a part of it, and looks through everything logged since the
// fixture was made. It cannot tell which step wrote a repeated message; a test that needs this has
// to note the record count first.
bool Logged(tstest::CapturingLogger& log, const std::string& text) {
  for (const auto& r : log.Records()) {
    if (r.message == text) return true;
  }
  return false;
}

// Lowest and highest rate are set to the same value, so the profile stands for one fixed rate. The
// format is the caller's, and the tests also build depth and colour profiles with it. Fields not
// set here stay zero.
QVRCapture::Device::StreamProfile Ir(int width, int height, int format, float fps) {
  QVRCapture::Device::StreamProfile p{};
  p.imageInfo = {width, height, static_cast<QVRImage::PixelFormat>(format), 0};
  p.frameRate = {fps, fps};
  return p;
}

// A session with the scripted module loaded; the script is reset before the wrapper is made.
class WrapperTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVRSession_Create(&session_), 0);
    const std::u16string path = ModulePath("qvrtest_capture_script");
    ASSERT_EQ(session_->LoadImplFromFile(path.c_str()), 0);
    // Our own reference: the script outlives the session that loaded the module.
    module_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str()));
    HMODULE module = module_;
    ASSERT_NE(module, nullptr);
    // The script lives inside the module and is reached through its exported functions, so test
    // and module work on the same object. Both pointers are valid while the module stays mapped.
    auto scriptOf = reinterpret_cast<TestModuleScript* (*)()>(GetProcAddress(module, "TestScript"));
    fire_ = reinterpret_cast<void (*)()>(GetProcAddress(module, "TestFireDeviceListChanged"));
    ASSERT_NE(scriptOf, nullptr);
    ASSERT_NE(fire_, nullptr);
    script_ = scriptOf();
    // Rebuilding the object in place puts every field back to its default while its address, which
    // the module owns, stays the same. Settings and counters from an earlier test cannot leak into
    // this one.
    script_->~TestModuleScript();
    new (script_) TestModuleScript();
  }
  // The wrapper takes over the session reference. Clearing `session_` keeps TearDown from
  // releasing it a second time, and also means that Make can serve once per test.
  void Make() {
    wrapper_ = std::make_unique<TssdkWrapper>(session_);
    session_ = nullptr;
  }
  // The order matters: the wrapper still calls into the module while it shuts down, so it goes
  // first, then a session that was not handed over. The library reference goes last because
  // `script_` points into the module.
  void TearDown() override {
    wrapper_.reset();
    if (session_) session_->Release();
    if (module_) FreeLibrary(module_);
  }
  // Property calls the device saw since `from`, as (id, value).
  std::vector<std::pair<uint32_t, float>> PropertiesSince(int from) {
    std::vector<std::pair<uint32_t, float>> out;
    // The counter may run on beyond the recorded entries, so the loop stops at index 255 whatever
    // `propertyCalls` says. Later calls are missing from the result.
    for (int i = from; i < script_->propertyCalls && i < 256; ++i) {
      out.emplace_back(script_->properties[i], script_->values[i]);
    }
    return out;
  }
  // Connected and streaming infrared in face mode at width x height.
  void StreamInfrared(int width, int height) {
    // Makes the wrapper itself, so a test calls either this or Make, and sets the frame size and
    // pitch in the script beforehand. An ASSERT that fails in here ends this helper, not the test
    // that called it.
    Make();
    ASSERT_TRUE(wrapper_->ConnectToCamera());
    SourceProfile d;
    d.format = TessaviewCam::BitmapPixelFormat_Gray8;
    d.width = width;
    d.height = height;
    d.frameRate = 60;
    // Starts as true so that the check below shows StartStream wrote false, not that the variable
    // was left alone.
    bool changed = true;
    ASSERT_TRUE(wrapper_->StartStream(u"Infrared", d, &changed));
    EXPECT_FALSE(changed);
  }

  // Declared before `wrapper_`, so it exists when the wrapper is made and outlives it. Messages
  // from construction and from shutdown can both be checked.
  tstest::CapturingLogger log_;
  // Owned by the fixture until Make hands it to the wrapper; null from then on.
  QVRSession* session_ = nullptr;
  HMODULE module_ = nullptr;
  TestModuleScript* script_ = nullptr;
  // Announces a device-list change from the module. The tests check the callbacks' effects
  // straight after it returns.
  void (*fire_)() = nullptr;
  std::unique_ptr<TssdkWrapper> wrapper_;
};

TEST(WrapperTables, KindsFormatsDurationsAndPositions) {
  using namespace TessaviewCam;
  // Stream types are single bits, and the bit's position is the index in a profile set: colour 1
  // is index 0, depth 2 is index 1, infrared 4 is index 2. Names are matched with their case, so
  // "infrared" gives 0, as an empty name does.
  EXPECT_EQ(ToStreamType(u"Infrared"), 4);
  EXPECT_EQ(ToStreamType(u"Depth"), 2);
  EXPECT_EQ(ToStreamType(u"Color"), 1);
  EXPECT_EQ(ToStreamType(u"infrared"), 0);
  EXPECT_EQ(ToStreamType(u""), 0);
  struct ToSdk {
    int32_t bitmap;
    const char16_t* kind;
    bool face;
    int32_t sdk;
  };
  // The bitmap format alone does not decide the result. Format 57 gives 0x20000 for depth and
  // 0x40000 for infrared, and infrared 62 gives 0x80000 in face mode but 0x10004 outside it. A
  // format without a mapping, such as 30, gives 0.
  const ToSdk toSdk[] = {
      {57, u"Depth", true, 0x20000},    {57, u"Infrared", true, 0x40000},
      {62, u"Infrared", true, 0x80000}, {62, u"Infrared", false, 0x10004},
      {87, u"Color", true, 0x10002},    {103, u"Color", true, 0x10001},
      {107, u"Color", true, 0x10000},   {30, u"Color", true, 0},
  };
  for (const auto& c : toSdk) {
    EXPECT_EQ(ToSdkPixelFormat(c.bitmap, c.kind, c.face), c.sdk) << c.bitmap;
  }
  // The way back is not one to one: three SDK formats fall on 62 and three on 57, so a format sent
  // through both tables need not return as it was. 0x10003 has no counterpart and gives 0.
  const std::pair<int32_t, int32_t> toBitmap[] = {
      {0x10000, 107}, {0x10001, 103}, {0x10002, 87}, {0x10004, 62}, {0x40000, 62}, {0x80000, 62},
      {0x20000, 57},  {0x20001, 57},  {0x20002, 57}, {0x10003, 0},  {0, 0}};
  for (const auto& [sdk, bitmap] : toBitmap) EXPECT_EQ(ToBitmapPixelFormat(sdk), bitmap) << sdk;
  // Durations are in units of 100 ns, from the rate cut to a whole number: 30.9 becomes 30, and
  // 10,000,000 / 30 gives 333333. The result is rounded, since 60 gives 166667. A rate of 0.5 is
  // cut to 0 and, like negative, NaN and infinite rates, gives 0 instead of a division by zero.
  const std::pair<float, int64_t> durations[] = {
      {60.0f, 166667}, {30.9f, 333333}, {120.0f, 83333},         {0.0f, 0},
      {0.5f, 0},       {-5.0f, 0},      {__builtin_nanf(""), 0}, {__builtin_inff(), 0}};
  for (const auto& [fps, duration] : durations) {
    EXPECT_EQ(FrameDurationFromRate(fps), duration) << fps;
  }
  // A single bit gives its position. Mixed values follow no common bit rule: 96 (64 and 32) gives
  // 6, but 3 (2 and 1) gives 7, the same as 0.
  const std::pair<int32_t, int> positions[] = {{1, 0},  {2, 1},   {4, 2},  {8, 3}, {16, 4}, {32, 5},
                                               {64, 6}, {128, 7}, {96, 6}, {0, 7}, {3, 7}};
  for (const auto& [type, index] : positions) EXPECT_EQ(ProfileIndex(type), index) << type;
  StreamProfileSet set{};
  // One of the two rates is enough to make a stream active. Index 2 has just a maximum and index 5
  // just a minimum, which gives bits 4 and 32.
  set.profiles[2].frameRate.max = 60;
  set.profiles[5].frameRate.min = 1;
  EXPECT_EQ(ActiveStreams(set), 4 | 32);
}

TEST(WrapperTables, DeviceTextsStopAtTheirBounds) {
  struct Case {
    size_t nameUnits;  // filled units; 256 leaves no terminator in the field
    size_t idUnits;
    size_t wantName;
    size_t wantId;
  };
  // The name is cut at 224 units although its field holds 256, while the identifier may use all
  // 256 of its own. The third case fills both fields without a terminator, so the length limit
  // alone has to end the text.
  const Case cases[] = {{3, 2, 3, 2}, {224, 255, 224, 255}, {256, 256, 224, 256}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    QVRCapture::DeviceInfo info{};
    std::memset(info.description, 0, sizeof(info.description));
    // Writes the low byte of each little-endian UTF-16 unit; the high byte is already zero. The
    // identifier starts at byte 512, which is unit 256, right behind the name field.
    for (size_t i = 0; i < c.nameUnits; ++i) info.description[2 * i] = 'n';
    for (size_t i = 0; i < c.idUnits; ++i) info.description[512 + 2 * i] = 'i';
    // What follows each field is not text of it.
    info.model = 0x00410041;
    EXPECT_EQ(TessaviewCam::DeviceName(info), std::u16string(c.wantName, u'n')) << c.nameUnits;
    EXPECT_EQ(TessaviewCam::DeviceIdentifier(info), std::u16string(c.wantId, u'i')) << c.idUnits;
  }
}

TEST_F(WrapperTest, OlderCaptureVersionIsSkippedWithItsMessage) {
  // The session from SetUp already lists the scripted module, which would be found as a usable
  // capture. It is replaced by a session that knows just the older module.
  session_->Release();
  session_ = nullptr;
  ASSERT_EQ(QVRSession_Create(&session_), 0);
  ASSERT_EQ(session_->LoadImplFromFile(ModulePath("qvrtest_capture12").c_str()), 0);
  Make();
  EXPECT_TRUE(Logged(log_, "Failed to create capture implementation - versioninig problem"));
  EXPECT_TRUE(Logged(log_, "Failed to find ZANTO IO Module"));
  EXPECT_FALSE(wrapper_->ConnectToCamera());
  EXPECT_TRUE(Logged(log_, "Failed to create connect to camera - session or capture is NULL"));
}

TEST_F(WrapperTest, NoSessionLeavesEveryCameraCallFailing) {
  // Made directly, not through Make, so the fixture keeps its own session and TearDown releases
  // it.
  wrapper_ = std::make_unique<TssdkWrapper>(nullptr);
  EXPECT_TRUE(Logged(log_, "Failed to create session"));
  EXPECT_FALSE(wrapper_->ConnectToCamera());
  EXPECT_EQ(wrapper_->StartDeviceStreaming(), -202);
  EXPECT_TRUE(Logged(log_, "Failed to start device streaming, device does not exists"));
  int64_t stamp = 0;
  uint8_t byte = 0;
  // With nothing streaming the read ends with -500, the status of an inactive stream, before any
  // question of a device comes up.
  EXPECT_EQ(wrapper_->ReadImage(u"Infrared", &byte, 1, 1, 1, 1, &stamp), -500);
}

TEST_F(WrapperTest, ConnectTakesOnlyAFrontCameraWithColour) {
  struct Case {
    int present;
    int32_t model;
    int32_t streams;
    bool connects;
  };
  // The stream masks are the type bits: 1 | 4 is colour with infrared, 4 is infrared without
  // colour. The refused rows each differ from the first in one thing: the mask, the model or the
  // presence of a camera.
  const Case cases[] = {
      {1, QVRCapture::DEVICE_MODEL_M410, 1 | 4, true},
      {1, QVRCapture::DEVICE_MODEL_M410, 4, false},
      {1, QVRCapture::DEVICE_MODEL_M520, 1 | 4, false},
      {0, QVRCapture::DEVICE_MODEL_M410, 1 | 4, false},
  };
  Make();
  for (const Case& c : cases) {
    script_->present = c.present;
    script_->model = c.model;
    script_->streams = c.streams;
    const int created = script_->devicesCreated;
    const int calls = script_->propertyCalls;
    script_->priority = 0;
    // All cases share one wrapper. The first connects, so the later ones find a device alive and
    // ConnectToCamera returns true even though the listed camera does not qualify. The unchanged
    // `devicesCreated` is what shows the refusal.
    const bool hadDevice = script_->devicesAlive == 1;
    EXPECT_EQ(wrapper_->ConnectToCamera(), c.connects || hadDevice);
    if (c.connects) {
      EXPECT_EQ(script_->devicesCreated, created + 1);
      EXPECT_EQ(script_->devicesAlive, 1) << "the old device is released";
      // The full list of property calls made while connecting, in order: 302 is set to 1 and then
      // to 0. An additional property call in the connect path would break this comparison.
      const std::vector<std::pair<uint32_t, float>> want = {{302, 1.0f}, {302, 0.0f}};
      EXPECT_EQ(PropertiesSince(calls), want);
      EXPECT_EQ(script_->priority, 2);
      EXPECT_TRUE(wrapper_->IsConnected());
    } else {
      EXPECT_EQ(script_->devicesCreated, created) << "an old device stays";
    }
  }
  EXPECT_TRUE(Logged(log_, "Found IR device: Cam"));
}

TEST_F(WrapperTest, ProfileQueriesInFaceModeAndFromTheDevice) {
  script_->setCount = 2;
  // Index 1 is the depth slot, so the device offers two depth profiles and no infrared one. The
  // infrared answer further down therefore cannot come from these sets.
  script_->sets[0].profiles[1] = Ir(320, 240, QVRImage::PIXEL_FORMAT_DEPTH, 30.7f);
  script_->sets[1].profiles[1] = Ir(160, 120, QVRImage::PIXEL_FORMAT_RGB24, 15);
  Make();
  ASSERT_TRUE(wrapper_->ConnectToCamera());
  int32_t format = -1;
  int width = 0, height = 0, fps = 0;
  // In face mode infrared has a single built-in profile, 640 x 480 at 60 in format 62. Index 1 is
  // already past the end.
  ASSERT_TRUE(wrapper_->QueryStreamProfile(u"Infrared", 0, &format, &width, &height, &fps));
  EXPECT_EQ(std::vector<int>({format, width, height, fps}), std::vector<int>({62, 640, 480, 60}));
  EXPECT_FALSE(wrapper_->QueryStreamProfile(u"Infrared", 1, &format, &width, &height, &fps));
  // Depth comes from the device's sets. The rate is cut to a whole number, so 30.7 is reported as
  // 30.
  ASSERT_TRUE(wrapper_->QueryStreamProfile(u"Depth", 0, &format, &width, &height, &fps));
  EXPECT_EQ(std::vector<int>({format, width, height, fps}), std::vector<int>({57, 320, 240, 30}));
  // An unmapped format still answers, with format 0 and its message.
  ASSERT_TRUE(wrapper_->QueryStreamProfile(u"Depth", 1, &format, &width, &height, &fps));
  EXPECT_EQ(format, 0);
  // 65539 is 0x10003, the RGB24 format that the conversion table maps to 0.
  EXPECT_TRUE(Logged(log_, "Invalid/unsupported pixel format 65539"));
  EXPECT_FALSE(wrapper_->QueryStreamProfile(u"Depth", 2, &format, &width, &height, &fps));
  EXPECT_EQ(format, 0);
  EXPECT_TRUE(Logged(log_, "No more available profiles"));
}

TEST_F(WrapperTest, StartStreamAppliesFallsBackAndCombines) {
  StreamInfrared(640, 480);
  EXPECT_EQ(script_->applies, 1);
  // A reference into the script's record of the last applied set, not a copy. A later apply
  // changes what it shows.
  const auto& ir = script_->applied.profiles[2];
  EXPECT_EQ(ir.imageInfo.width, 640);
  EXPECT_EQ(ir.imageInfo.format, QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE);
  EXPECT_EQ(ir.frameRate.min, 60.0f);
  EXPECT_EQ(ir.frameRate.max, 60.0f);
  // Face mode: 302 off, 0x10004 70 and 0x4004000 1 before the profile.
  bool irOn = false, range = false;
  // Goes over the calls since the script was reset, those of the connect included, and checks that
  // both values were set at some point, not their order.
  for (const auto& [p, v] : PropertiesSince(0)) {
    irOn |= p == 0x4004000 && v == 1.0f;
    range |= p == 0x10004 && v == 70.0f;
  }
  EXPECT_TRUE(irOn && range);

  // Already active, or a kind outside the table: nothing reaches the device.
  SourceProfile other;
  // Differs from the running profile in size and rate, so a restart of the stream would show as a
  // second apply.
  other.format = TessaviewCam::BitmapPixelFormat_Gray8;
  other.width = 10;
  other.height = 10;
  other.frameRate = 5;
  bool changed = true;
  EXPECT_TRUE(wrapper_->StartStream(u"Infrared", other, &changed));
  EXPECT_TRUE(wrapper_->StartStream(u"Nothing", other, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(script_->applies, 1);

  // A refused colour profile: the device's first colour profile, on a restarted device, beside
  // the running infrared stream.
  script_->acceptAll = 0;
  script_->setCount = 1;
  script_->sets[0].profiles[0] = Ir(320, 240, QVRImage::PIXEL_FORMAT_YUY2, 30);
  // Puts the running infrared profile into the same set as the colour one, so the device offers
  // the two together. The value is copied here, before the next apply can change what `ir` refers
  // to.
  script_->sets[0].profiles[2] = ir;
  const int created = script_->devicesCreated;
  SourceProfile colour;
  colour.format = TessaviewCam::BitmapPixelFormat_Bgra8;
  colour.width = 1920;
  colour.height = 1080;
  colour.frameRate = 30;
  // Asks for 1920 x 1080 Bgra8, which the device refuses, and ends up with 320 x 240 YUY2. The
  // call still succeeds, and `changed` tells the caller that the profile is not the one asked for.
  EXPECT_TRUE(wrapper_->StartStream(u"Color", colour, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(script_->devicesCreated, created + 1);
  EXPECT_EQ(script_->applied.profiles[0].imageInfo.width, 320);
  EXPECT_EQ(script_->applied.profiles[0].imageInfo.format, QVRImage::PIXEL_FORMAT_YUY2);
  EXPECT_EQ(script_->applied.profiles[2].imageInfo.width, 640);
  EXPECT_EQ(TessaviewCam::ActiveStreams(wrapper_->CurrentConfig()), 1 | 4);
}

TEST_F(WrapperTest, StartStreamFailures) {
  struct Case {
    const char* what;
    int acceptAll;
    int setCount;
    qvrStatus applyStatus;
    const char* message;
  };
  // In the first case the device refuses the profile and offers no set to fall back on. In the
  // other two it accepts the profile and the apply call itself fails, with the status choosing the
  // message.
  const Case cases[] = {
      {"refused, no profile", 0, 0, 0,
       "[Error recovery] no available profiles or unsupported format - can't activate the "
       "stream 0x4"},
      {"busy device", 1, 0, -203,
       "Failed to set camera profile, there is alraedy an active stream on this device"},
      {"all empty", 1, 0, -1,
       "Failed to set camera profile, all of the profiles for all types in m_currentConfig are "
       "empty "},
  };
  Make();
  ASSERT_TRUE(wrapper_->ConnectToCamera());
  for (const Case& c : cases) {
    script_->acceptAll = c.acceptAll;
    script_->setCount = c.setCount;
    script_->applyStatus = c.applyStatus;
    SourceProfile d;
    d.format = TessaviewCam::BitmapPixelFormat_Gray8;
    d.width = 640;
    d.height = 480;
    d.frameRate = 60;
    bool changed = false;
    EXPECT_FALSE(wrapper_->StartStream(u"Infrared", d, &changed)) << c.what;
    EXPECT_TRUE(Logged(log_, c.message)) << c.what;
    // The failed stream must be taken out of the configuration again. If it stayed, the next case
    // would count it as already active and StartStream would return true.
    EXPECT_EQ(TessaviewCam::ActiveStreams(wrapper_->CurrentConfig()), 0) << c.what;
  }
}

// Frames of 8 x 4 (or as scripted) read with the caller's sizes; the buffer is pre-filled with
// 0xEE so that bytes outside the copied rows show.
struct ReadCase {
  const char* what;
  int bpp;
  int pitch;  // of the module's plane
  int width;  // asked
  int height;
  int stride;         // of the buffer
  // The sum is the smallest capacity that fits, because the last row needs no gap after it. With
  // height 4, stride 24 and rows of 16 bytes it is 3 x 24 + 16 = 88; a delta of -1 makes it 87,
  // which is refused.
  int capacityDelta;  // added to (height - 1) x stride + bpp x width
  int expected;
};

class ReadImageTest : public WrapperTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadImageTest, ChecksSizesAndCopiesRowsAtTheStride) {
  const ReadCase& c = GetParam();
  script_->frameWidth = 8;
  script_->frameHeight = 4;
  script_->bytesPerPixel = c.bpp;
  script_->pitch = c.pitch;
  // The time stamp also goes into the expected pixel values, so a matching picture belongs to the
  // frame whose stamp is returned.
  script_->timeStamp = 777;
  StreamInfrared(8, 4);
  const int64_t row = static_cast<int64_t>(c.bpp) * c.width;
  const int64_t need = (c.height - 1) * static_cast<int64_t>(c.stride) + row;
  // The cases that must fail on their sizes add 100 bytes, so that a small buffer is not the
  // cause. For the negative stride the sum is 3 x -8 + 8 = -16, and the 100 also makes the
  // capacity positive, 84.
  const uint32_t capacity = static_cast<uint32_t>(need + c.capacityDelta);
  // The 64 extra bytes lie beyond the capacity the wrapper is told, so a write past it shows in
  // the buffer. They are checked for refused reads too.
  std::vector<uint8_t> buffer(capacity + 64, 0xEE);
  int64_t stamp = -1;
  // The height is passed before the width, followed by the stride.
  EXPECT_EQ(wrapper_->ReadImage(u"Infrared", buffer.data(), capacity, c.height, c.width, c.stride,
                                &stamp),
            c.expected)
      << c.what;
  for (size_t i = capacity; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], 0xEE) << c.what << ": written past the capacity at " << i;
  }
  if (c.expected != 0) return;
  EXPECT_EQ(stamp, 777);
  for (int y = 0; y < c.height; ++y) {
    // Covers the whole stride, so the gap after a row is checked as well. The capacity test ends
    // the last row early, as that row has no gap in the buffer.
    for (int x = 0; x < c.stride && y * c.stride + x < static_cast<int>(capacity); ++x) {
      const uint8_t got = buffer[static_cast<size_t>(y) * c.stride + x];
      if (x < row) {
        // Each byte of a pixel is expected to hold the same value, hence the division by the bytes
        // per pixel.
        ASSERT_EQ(got, TestModulePixel(x / c.bpp, y, 777)) << c.what << " " << x << "," << y;
      } else {
        ASSERT_EQ(got, 0xEE) << c.what << ": the gap between rows was written";
      }
    }
  }
  EXPECT_EQ(script_->imagesAlive, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadImageTest,
    testing::Values(ReadCase{"exact", 1, 8, 8, 4, 8, 0, 0},
                    ReadCase{"one byte short", 1, 8, 8, 4, 8, -1, -1},
                    ReadCase{"wide stride keeps the gaps", 2, 16, 8, 4, 24, 0, 0},
                    ReadCase{"wide stride one short", 2, 16, 8, 4, 24, -1, -1},
                    ReadCase{"stride under a row", 2, 16, 8, 4, 15, 100, -1},
                    ReadCase{"swapped sizes", 1, 8, 4, 8, 8, 100, -1},
                    ReadCase{"plane shorter than its rows", 2, 12, 8, 4, 16, 0, -1},
                    ReadCase{"padded plane", 1, 12, 8, 4, 8, 0, 0},
                    ReadCase{"negative stride", 1, 8, 8, 4, -8, 100, -1}),
    [](const testing::TestParamInfo<ReadCase>& info) {
      // GoogleTest takes letters, digits and underscores in parameter names, so "one byte short"
      // becomes "one_byte_short". The descriptions must stay distinct after this change.
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(WrapperTest, ReadFailuresTheirStatusesAndReleases) {
  struct Case {
    const char* what;
    void (*script)(TestModuleScript&);
    int expected;
  };
  // Failures to read or synchronise give -2, failures to get at the image data give -3, and sync
  // status -601 gets its own -4. The lambdas capture nothing, which lets them convert to plain
  // function pointers.
  const Case cases[] = {
      {"read refused", [](TestModuleScript& s) { s.readStatus = -5; }, -2},
      {"device lost", [](TestModuleScript& s) { s.syncStatus = -202; }, -2},
      {"access refused", [](TestModuleScript& s) { s.accessStatus = -9; }, -3},
      {"no image service", [](TestModuleScript& s) { s.noImageService = 1; }, -3},
      {"configuration changed", [](TestModuleScript& s) { s.syncStatus = -601; }, -4},
  };
  script_->frameWidth = 8;
  script_->frameHeight = 4;
  script_->pitch = 8;
  StreamInfrared(8, 4);
  std::vector<uint8_t> buffer(32);
  int64_t stamp = 0;
  EXPECT_EQ(wrapper_->ReadImage(u"Depth", buffer.data(), 32, 4, 8, 8, &stamp), -500);
  EXPECT_TRUE(Logged(log_, "Stream is inactive"));
  for (const Case& c : cases) {
    TestModuleScript& s = *script_;
    // The four switches are cleared first so that one case's failure does not carry over into the
    // next. The stream stays active through all of them; otherwise a later read would give -500.
    s.readStatus = 0;
    s.syncStatus = 0;
    s.accessStatus = 0;
    s.noImageService = 0;
    c.script(s);
    const int calls = s.propertyCalls;
    EXPECT_EQ(wrapper_->ReadImage(u"Infrared", buffer.data(), 32, 4, 8, 8, &stamp), c.expected)
        << c.what;
    EXPECT_EQ(s.imagesAlive, 0) << c.what;
    if (c.expected == -4) {
      // A changed configuration makes the wrapper set 302 to 0 and then to 1, the reverse of the
      // order used while connecting.
      const std::vector<std::pair<uint32_t, float>> want = {{302, 0.0f}, {302, 1.0f}};
      EXPECT_EQ(PropertiesSince(calls), want);
    }
  }
}

// A stream that delivers nothing must not hold Stop (and every other lock user) for good.
TEST_F(WrapperTest, StalledReadGivesTheLockToStop) {
  script_->frameWidth = 8;
  script_->frameHeight = 4;
  script_->pitch = 8;
  StreamInfrared(8, 4);
  // Switched on after the stream has started, so the setup runs normally and the read below is the
  // one that gets no frame.
  script_->stall = 1;
  std::vector<uint8_t> buffer(32);
  auto read = std::async(std::launch::async, [&] {
    int64_t stamp = 0;
    return wrapper_->ReadImage(u"Infrared", buffer.data(), 32, 4, 8, 8, &stamp);
  });
  const auto until = std::chrono::steady_clock::now() + kBound;
  // Stop may start once the read has reached the module. Without this wait Stop could run first,
  // and the test would pass with no read in its way.
  while (script_->reads < 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_EQ(script_->reads, 1) << "the read never started";
  auto stop = std::async(std::launch::async, [&] { wrapper_->StopStream(u"Infrared"); });
  ASSERT_TRUE(EndsInTime(stop)) << "Stop hangs behind the read";
  ASSERT_TRUE(EndsInTime(read));
  // The read notices that its stream was stopped and ends as one on an inactive stream, not with a
  // device failure.
  EXPECT_EQ(read.get(), -500);
  EXPECT_EQ(TessaviewCam::ActiveStreams(wrapper_->CurrentConfig()), 0);
  EXPECT_EQ(script_->imagesAlive, 0);
}

// A reading thread against everything else that takes the lock: stop and start, profile
// changes, device-list changes and a new device. Each read ends with one of its statuses and
// gives its images back; nothing waits for good.
TEST_F(WrapperTest, ReadsRunAgainstStopStartDeviceEventsAndReconnects) {
  script_->frameWidth = 8;
  script_->frameHeight = 4;
  script_->pitch = 8;
  StreamInfrared(8, 4);
  std::atomic<bool> stop{false};
  std::atomic<int> copied{0};
  auto reader = std::async(std::launch::async, [&] {
    std::vector<uint8_t> buffer(32);
    while (!stop) {
      int64_t stamp = 0;
      const int status = wrapper_->ReadImage(u"Infrared", buffer.data(), 32, 4, 8, 8, &stamp);
      if (status == 0) ++copied;
      // While streams and devices come and go, a read may copy a frame, find the stream inactive
      // (-500) or fail on the device (-2). Another status ends the thread and becomes its result,
      // which the final check reports.
      if (status != 0 && status != -500 && status != -2) return status;
    }
    return 0;
  });
  SourceProfile d;
  d.format = TessaviewCam::BitmapPixelFormat_Gray8;
  d.width = 8;
  d.height = 4;
  d.frameRate = 60;
  for (int i = 0; i < 50; ++i) {
    bool changed = false;
    wrapper_->StopStream(u"Infrared");
    // The results in this loop are ignored on purpose: with the camera absent, starting or
    // connecting may fail. What counts is that the calls return and the reader sees no unexpected
    // status.
    wrapper_->StartStream(u"Infrared", d, &changed);
    wrapper_->StartStream(u"Color", d, &changed);
    wrapper_->StopStream(u"Color");
    // The camera is gone in rounds 0, 3, 6 and so on and back in the two after each, so the loop
    // runs through both losses and returns.
    script_->present = i % 3 != 0;
    fire_();
    wrapper_->ConnectToCamera();
  }
  // The camera back and streaming: the reader copies frames again.
  script_->present = 1;
  ASSERT_TRUE(wrapper_->ConnectToCamera());
  // Stopping first makes the start below a real one; for a stream still active StartStream would
  // return true without touching the device.
  wrapper_->StopStream(u"Infrared");
  bool changed = false;
  ASSERT_TRUE(wrapper_->StartStream(u"Infrared", d, &changed));
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (copied == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  stop = true;
  ASSERT_TRUE(EndsInTime(reader));
  EXPECT_EQ(reader.get(), 0);
  EXPECT_GT(copied, 0);
  // Checked after the reader has ended, since a read in progress may rightly hold images.
  EXPECT_EQ(script_->imagesAlive, 0);
}

TEST_F(WrapperTest, DeviceListChangesTakeTheirCases) {
  Make();
  std::vector<std::string> calls;
  std::mutex callsLock;
  auto note = [&](std::string what) {
    std::lock_guard<std::mutex> lock(callsLock);
    calls.push_back(std::move(what));
  };
  // This calls back into the wrapper from its own notification, so it must run where
  // ConnectToCamera can still take the lock. The connection comes back through this hook.
  wrapper_->SetOnDeviceConnect([&] {
    note("provider");
    wrapper_->ConnectToCamera();
  });
  for (const char16_t* kind : {u"Infrared", u"Color"}) {
    SourceCallbacks callbacks;
    const std::string name = platform::Utf16ToUtf8(kind);
    // The name is captured by value because it ends with the loop pass, while the callback runs
    // later. `note` lives until the end of the test and is captured by reference.
    callbacks.onDeviceConnect = [&, name] { note("connect " + name); };
    callbacks.onDeviceLost = [&, name] { note("lost " + name); };
    wrapper_->RegisterStreamCallbacks(kind, &callbacks);
  }
  ASSERT_TRUE(wrapper_->ConnectToCamera());
  struct Step {
    int present;
    std::vector<std::string> calls;
    const char* message;
  };
  // Colour is expected before infrared although infrared is registered first, so the calls do not
  // follow the order of registration. On a return the provider comes first, and the sources hear
  // of the camera once it is connected again.
  const Step steps[] = {
      {1, {}, "Was connected & Still present, nothing to do"},
      {1, {}, "Was connected & Still present, nothing to do"},
      {0,
       {"lost Color", "lost Infrared"},
       "Was connected & Disappeared, call sources onDeviceLost"},
      {0, {}, "Was NOT connected & NOT present, nothing to do"},
      {1,
       {"provider", "connect Color", "connect Infrared"},
       "Was NOT connected & appeared, call sources onDeviceConnect"},
  };
  for (const Step& step : steps) {
    script_->present = step.present;
    calls.clear();
    // The first two steps expect the same message. Searching from this count on makes sure the
    // second event logged it anew.
    const size_t before = log_.Records().size();
    fire_();
    EXPECT_EQ(calls, step.calls) << step.message;
    const auto records = log_.Records();
    bool found = false;
    for (size_t i = before; i < records.size(); ++i) found |= records[i].message == step.message;
    EXPECT_TRUE(found) << step.message;
    EXPECT_EQ(wrapper_->IsConnected(), step.present == 1);
  }
  // A null pointer takes the colour registration away, so the next loss reaches infrared alone.
  wrapper_->RegisterStreamCallbacks(u"Color", nullptr);
  script_->present = 0;
  calls.clear();
  fire_();
  EXPECT_EQ(calls, std::vector<std::string>({"lost Infrared"}));
}

// A service that died without reporting its list: the restart still tells the sources of the
// loss, and the camera comes back on a device of the new capture.
TEST_F(WrapperTest, RestartWhileConnectedRunsTheLostCaseFirst) {
  StreamInfrared(640, 480);
  std::vector<std::string> calls;
  wrapper_->SetOnDeviceConnect([&] {
    calls.push_back("provider");
    wrapper_->ConnectToCamera();
  });
  SourceCallbacks callbacks;
  callbacks.onDeviceLost = [&] { calls.push_back("lost"); };
  callbacks.onDeviceConnect = [&] { calls.push_back("connect"); };
  wrapper_->RegisterStreamCallbacks(u"Infrared", &callbacks);
  const int created = script_->devicesCreated;
  wrapper_->ReinitializeDueToServiceRestart();
  // The order is the point: the loss is reported before the provider reconnects, and the sources
  // are told of the camera after that.
  EXPECT_EQ(calls, std::vector<std::string>({"lost", "provider", "connect"}));
  EXPECT_TRUE(wrapper_->IsConnected());
  EXPECT_EQ(script_->devicesCreated, created + 1);
  EXPECT_EQ(script_->devicesAlive, 1) << "the old capture's device is released";
  EXPECT_EQ(script_->handlers, 1) << "subscribed to the new capture";
}

// A restart after which no capture can be made: the sources still hear of the loss, and the
// device of the old capture is gone.
TEST_F(WrapperTest, RestartWithoutACaptureStillTellsTheLoss) {
  // Kept because StreamInfrared hands the session over and clears `session_`. It is a plain
  // pointer without a reference of its own, valid while the wrapper holds the session, and is not
  // released here.
  QVRSession* session = session_;
  StreamInfrared(640, 480);
  std::vector<std::string> calls;
  SourceCallbacks callbacks;
  callbacks.onDeviceLost = [&] { calls.push_back("lost"); };
  callbacks.onDeviceConnect = [&] { calls.push_back("connect"); };
  wrapper_->RegisterStreamCallbacks(u"Infrared", &callbacks);
  // The module stays mapped (the fixture holds it) but the session no longer lists it.
  session->UnloadImplFromFile(ModulePath("qvrtest_capture_script").c_str());
  wrapper_->ReinitializeDueToServiceRestart();
  EXPECT_TRUE(Logged(log_, "Failed to find ZANTO IO Module"));
  // The loss is the single call: with no capture there is no camera to announce, so "connect" must
  // not follow.
  EXPECT_EQ(calls, std::vector<std::string>({"lost"}));
  EXPECT_FALSE(wrapper_->IsConnected());
  EXPECT_EQ(script_->devicesAlive, 0);
  uint8_t byte = 0;
  int64_t stamp = 0;
  // The status is -2, as for a lost device, not the -500 of an inactive stream.
  EXPECT_EQ(wrapper_->ReadImage(u"Infrared", &byte, 1, 1, 1, 1, &stamp), -2);
}

TEST_F(WrapperTest, TeardownUnsubscribesAndReleasesEverything) {
  StreamInfrared(640, 480);
  EXPECT_EQ(script_->handlers, 1);
  // Reset here and not left to TearDown, because the script's counters can be read just as long as
  // the module is mapped. The later reset in TearDown then finds nothing to do.
  wrapper_.reset();
  EXPECT_EQ(script_->handlers, 0);
  EXPECT_EQ(script_->devicesAlive, 0);
  EXPECT_TRUE(Logged(log_, "Unsubscribed successfully from Capture callbacks"));
}

}  // namespace

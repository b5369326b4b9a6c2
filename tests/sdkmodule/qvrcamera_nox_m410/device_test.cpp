// The SDK device over a scripted capture device with a real frame pool, in a real session (its
// scheduler, sync points, image pools and power manager): description, profiles, configuration,
// frame matching and sync points, service messages, properties and reset, power providers,
// destruction with reads pending, refused frames, and the platform camera of models with one.
#include "sdkmodule/qvrcamera_nox_m410/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/qvr_metadata.h"
#include "core/qvr_power_state.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "core/qvr_status.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "tests/service/fake_capture_device.h"
#include "tests/service/libnox_camera_zanto/projection_doubles.h"

namespace {

using tstest::DeviceOp;
using tstest::FakeCaptureDevice;
using tstest::FramePlane;
using StreamProfileSet = QVRCapture::Device::StreamProfileSet;

// Kept as plain ints so that tests can join streams with a bitwise or; ReadOf casts the result
// back to the enum.
constexpr int kColour = QVRCapture::STREAM_TYPE_COLOR;
constexpr int kDepth = QVRCapture::STREAM_TYPE_DEPTH;
constexpr int kIr = QVRCapture::STREAM_TYPE_IR;

// The arguments are format, stream, frame rate, width and height. At 64 by 48 a colour frame is
// just 9216 bytes.
const nox::ProfileInfo kColourVga(QVRImage::PIXEL_FORMAT_RGB24, QVRCapture::STREAM_TYPE_COLOR, 30,
                                  64, 48);
const nox::ProfileInfo kDepthVga(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30,
                                 64, 48);
const nox::ProfileInfo kIrVga(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 64, 48);

// A projection that is only serializable; counts its resets and mirror changes.
class FakeProjection final
    : public QVRAddRefImpl<QVRBaseImpl2<QVRProjection, QVRSerializableService>> {
 public:
  // The mapping methods all fail or return null: tests that use this class look at how long it
  // lives, its resets and its mirror mode. The calibration test works with the camera binding's
  // own projection instead.
  qvrStatus MapDepthToColor(int, QVRPoint3DF32*, QVRPointF32*) override { return -1; }
  qvrStatus MapColorToDepth(QVRImage*, int, QVRPointF32*, QVRPointF32*) override { return -1; }
  qvrStatus ProjectDepthToCamera(int, QVRPoint3DF32*, QVRPoint3DF32*) override { return -1; }
  qvrStatus ProjectColorToCamera(int, QVRPoint3DF32*, QVRPoint3DF32*) override { return -1; }
  qvrStatus ProjectCameraToDepth(int, QVRPoint3DF32*, QVRPointF32*) override { return -1; }
  qvrStatus ProjectCameraToColor(int, QVRPoint3DF32*, QVRPointF32*) override { return -1; }
  qvrStatus QueryUVMap(QVRImage*, QVRPointF32*) override { return -1; }
  qvrStatus QueryInvUVMap(QVRImage*, QVRPointF32*) override { return -1; }
  qvrStatus QueryVertices(QVRImage*, QVRPoint3DF32*) override { return -1; }
  QVRImage* CreateAlignedColorImage(QVRImage*, QVRImage*) override { return nullptr; }
  QVRImage* CreateAlignedDepthImage(QVRImage*, QVRImage*) override { return nullptr; }
  void Reset() override { ++resets; }
  void SetMirrorMode(int mode) override { mirror = mode; }
  // Succeeds with a cleared record, so a caller that serializes the projection can carry on
  // although there is no calibration behind it.
  qvrStatus QueryProfile(ProfileInfo* pinfo, unsigned char*) override {
    if (pinfo) *pinfo = {};
    return 0;
  }
  qvrStatus SetProfile(ProfileInfo*, unsigned char*) override { return 0; }
  // Counted in a static, since the object's own members are gone by the time a test wants to know.
  ~FakeProjection() override { ++destroyed; }
  std::atomic<int> resets{0};
  std::atomic<int> mirror{-1};
  // Not reset between tests, so a test takes the value beforehand and compares differences.
  static inline std::atomic<int> destroyed{0};
};

// The M410's profile sets over fake projections.
class FakeFactory final : public zanto::Camera {
 public:
  QVRProjection* CreateProjection(std::shared_ptr<nox::CaptureDeviceBase>, QVRSession*,
                                  int mirror) override {
    ++projections;
    // The new object's reference goes to the caller; last is a borrowed pointer, valid only while
    // someone else holds the projection.
    last = new FakeProjection();
    last->mirror = mirror;
    return last;
  }
  // The M410 has no platform camera; a test may pretend another model.
  bool SupportsPlatformCamera() override { return platformCamera; }
  std::atomic<int> projections{0};
  FakeProjection* last = nullptr;
  std::atomic<bool> platformCamera{false};
};

// Puts each profile into the slot of its stream, with the same options and a fixed rate (minimum
// equal to maximum) in each. Two profiles of the same stream would share a slot, and the later
// would win.
StreamProfileSet SetOf(std::vector<nox::ProfileInfo> profiles, int options = 0, float fps = 30.0f) {
  // Zeroed as a whole: streams that are not listed must read as absent, and tests compare sets
  // with memcmp.
  StreamProfileSet set{};
  for (const nox::ProfileInfo& p : profiles) {
    auto& slot = set.profiles[nox::StreamIndex(p.streamType)];
    slot.imageInfo = {p.width, p.height, p.format, 0};
    slot.frameRate.min = slot.frameRate.max = fps;
    slot.options = options;
  }
  return set;
}

// Bytes per pixel follow the format: 3 for RGB24, 1 for Y8 and 2 for anything else, which here
// means depth.
FramePlane PlaneOf(const nox::ProfileInfo& p, uint8_t fill) {
  return {p.streamType,
          p.format,
          p.width,
          p.height,
          p.format == QVRImage::PIXEL_FORMAT_RGB24
              ? 3
              : (p.format == QVRImage::PIXEL_FORMAT_Y8 ? 1 : 2),
          fill};
}

class DeviceTest : public ::testing::Test {
 protected:
  // The session and its scheduler are real; the capture device and the camera binding are doubles.
  // No device is made yet, so a test can script the doubles first.
  void SetUp() override {
    ASSERT_EQ(QVRSession_Create(&session_), 0);
    void* scheduler = nullptr;
    QVRSession::ImplDesc templ{};
    templ.group = 0x80000000u;
    templ.subgroup = 0x40000000u;
    ASSERT_EQ(session_->CreateImpl(&templ, 0, QVRSchedulerService::CUID, &scheduler), 0);
    scheduler_ = static_cast<QVRSchedulerService*>(scheduler);
    fake_ = std::make_shared<FakeCaptureDevice>();
    fake_->SetProfiles(false, {kColourVga, kDepthVga, kIrVga});
    factory_ = std::make_shared<FakeFactory>();
  }
  // The device was built on the scheduler and the session, so it goes first. A test that releases
  // the device itself sets device_ to null, or it would be released twice here.
  void TearDown() override {
    if (device_) device_->Release();
    scheduler_->Release();
    session_->Release();
  }
  // Overwrites device_ without releasing the old one: a test that wants a second device releases
  // the first beforehand.
  nox::Device* Make(int index = 0) {
    device_ = new nox::Device(factory_, fake_, *session_, *scheduler_, index);
    return device_;
  }
  // Makes a device and configures it with the given profiles, which reads need before they are
  // accepted.
  nox::Device* Streaming(std::vector<nox::ProfileInfo> profiles, int options = 0) {
    Make();
    StreamProfileSet set = SetOf(profiles, options);
    EXPECT_EQ(device_->SetStreamProfileSet(&set), 0);
    return device_;
  }
  // One read request with all that it owns. A refused read may have neither images nor a sync
  // point.
  struct Read {
    qvrStatus status;
    QVRCapture::Sample sample{};
    QVRSyncPoint* sp = nullptr;
    // The sync point's status once signalled; EXEC_INPROGRESS while pending.
    qvrStatus Poll() { return sp->Synchronize(0); }
    // Releases what the request handed out, finished or not. The null checks cover streams that
    // were not asked for and reads that were refused at once.
    ~Read() {
      for (QVRImage* image : sample.images) {
        if (image) image->Release();
      }
      if (sp) sp->Release();
    }
  };
  std::unique_ptr<Read> ReadOf(int streams) {
    // On the heap because the device is given the addresses of sample and sp; they stay put when a
    // test moves its reads into a vector.
    auto read = std::make_unique<Read>();
    read->status = device_->ReadStreamsAsync(static_cast<QVRCapture::StreamType>(streams),
                                             &read->sample, &read->sp);
    return read;
  }

  QVRSession* session_ = nullptr;
  QVRSchedulerService* scheduler_ = nullptr;
  std::shared_ptr<FakeCaptureDevice> fake_;
  std::shared_ptr<FakeFactory> factory_;
  nox::Device* device_ = nullptr;
};

TEST_F(DeviceTest, DescriptionReadsEachTextWithinItsField) {
  _DeviceBaseInfo info{};
  // Neither text has a terminator inside its field.
  for (auto& c : info.serial) c = u'S';
  for (auto& c : info.did) c = u'D';
  info.firmware[0] = 7;
  info.offsetX = 3;
  info.offsetY = -2;
  info.orientation = 5;
  info.streamTypes = 7;
  info.rotation = 90;
  fake_->SetDeviceInfo(info);
  // 300 characters are more than the name field can hold, so the text has to be cut.
  fake_->SetName(std::u16string(300, u'N'));
  Make(1);
  QVRCapture::DeviceInfo out;
  // Filled with a non-zero pattern, so a terminator found later was really written by the query.
  std::memset(&out, 0xEE, sizeof out);
  ASSERT_EQ(device_->QueryDeviceInfo(&out), 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
  const auto text = [&](size_t offset) {
    return std::u16string(reinterpret_cast<const char16_t*>(bytes + offset));
  };
  // The field spans bytes 0 to 447, that is 224 characters, of which the last is the terminator.
  // The serial has 64 bytes and keeps 31 characters, the device id 512 bytes and keeps 255.
  EXPECT_EQ(text(0), std::u16string(223, u'N'));
  EXPECT_EQ(text(448), std::u16string(31, u'S'));
  EXPECT_EQ(text(512), std::u16string(255, u'D'));
  int32_t words[12];
  // The numeric fields follow the texts from byte 1024 on; words[n] lies at byte 1024 + 4n, so
  // words[7] is byte 1052.
  std::memcpy(words, bytes + 1024, sizeof words);
  EXPECT_EQ(words[0], 7);
  float x, y;
  std::memcpy(&x, bytes + 1040, 4);
  std::memcpy(&y, bytes + 1044, 4);
  // The offsets come in as the integers 3 and -2 and are handed out as floats, so bytes 1040 and
  // 1044 are read as such.
  EXPECT_EQ(x, 3.0f);
  EXPECT_EQ(y, -2.0f);
  EXPECT_EQ(out.model, 0x20000E);
  EXPECT_EQ(words[7], 5);  // orientation
  EXPECT_EQ(out.streams, 7);
  EXPECT_EQ(words[9], 1);  // index
  EXPECT_EQ(static_cast<uint32_t>(words[10]), factory_->QueryImplementationId() + 0x1000000u);
  EXPECT_EQ(words[11], 90);
  // A null destination is accepted and answered with success, unlike the null cases of the
  // property queries.
  EXPECT_EQ(device_->QueryDeviceInfo(nullptr), 0);
}

TEST_F(DeviceTest, ProfileQueriesAnswerAsDocumented) {
  Make();
  StreamProfileSet set;
  // Index -1 asks for the current configuration and is valid with a stream even when nothing is
  // configured; other negative indices are out of range. A real index needs a stream to count
  // within, hence -2 for scope 0.
  struct Case {
    int scope;
    int index;
    bool null;
    qvrStatus expected;
  } cases[] = {
      {kColour, -1, false, 0},  {0, -2, false, -3},       {0, 0, false, -2},
      {kColour, 0, true, -101}, {kColour, 99, false, -3}, {64, 0, false, -3},
  };
  for (const Case& c : cases) {
    // Overwritten before each query, so that an earlier answer cannot be taken for a new one.
    std::memset(&set, 0x55, sizeof set);
    EXPECT_EQ(device_->QueryStreamProfileSet(static_cast<QVRCapture::StreamType>(c.scope), c.index,
                                             c.null ? nullptr : &set),
              c.expected)
        << c.scope << " " << c.index;
  }
  ASSERT_EQ(device_->QueryStreamProfileSet(QVRCapture::STREAM_TYPE_COLOR, -1, &set), 0);
  const StreamProfileSet none{};
  EXPECT_EQ(std::memcmp(&set, &none, sizeof set), 0);  // nothing configured yet
  ASSERT_GT(device_->QueryStreamProfileSetNum(QVRCapture::STREAM_TYPE_COLOR), 0);
  ASSERT_EQ(device_->QueryStreamProfileSet(QVRCapture::STREAM_TYPE_COLOR, 0, &set), 0);
  const StreamProfileSet expected = SetOf({kColourVga});
  // Entry 0 of the colour list has the colour slot filled and the others zero, just as SetOf
  // builds it.
  EXPECT_EQ(std::memcmp(&set, &expected, sizeof set), 0);
}

TEST_F(DeviceTest, ValidityAsksTheServiceOnlyForSynchronisedSets) {
  Make();
  // serviceValid is what the service would answer. In the rows where it must not be asked it is
  // the opposite of the expected result, so a needless call would show in the answer as well as in
  // the count.
  struct Case {
    std::vector<nox::ProfileInfo> profiles;
    int options;
    bool serviceValid;
    int expected;
    int serviceCalls;
  } cases[] = {
      {{kColourVga}, 0, false, 1, 0},            // one unsynchronised: no service call
      {{}, 0, true, 0, 0},                       // nothing present
      {{kColourVga, kDepthVga}, 2, true, 1, 1},  // synchronised: the service decides
      {{kColourVga, kDepthVga}, 2, false, 0, 1},
      {{nox::ProfileInfo(QVRImage::PIXEL_FORMAT_RGB24, QVRCapture::STREAM_TYPE_COLOR, 30, 99, 48)},
       0,
       true,
       0,
       0},  // not offered
  };
  for (const Case& c : cases) {
    fake_->SetValidity(c.serviceValid);
    // The call counters keep running over the rows, so each row measures a difference.
    const int before = fake_->Calls(DeviceOp::IsStreamProfileSetValid);
    StreamProfileSet set = SetOf(c.profiles, c.options);
    EXPECT_EQ(device_->IsStreamProfileSetValid(&set), c.expected) << c.profiles.size();
    EXPECT_EQ(fake_->Calls(DeviceOp::IsStreamProfileSetValid) - before, c.serviceCalls);
  }
  // Synchronised on one of two streams only.
  StreamProfileSet half = SetOf({kColourVga, kDepthVga});
  // Slot 0 is colour; depth keeps options 0. A set that is synchronised in part is invalid.
  half.profiles[0].options = 2;
  EXPECT_EQ(device_->IsStreamProfileSetValid(&half), 0);
  EXPECT_EQ(device_->IsStreamProfileSetValid(nullptr), 0);
}

TEST_F(DeviceTest, ConfiguresOnceWithTheSessionAsClient) {
  Make();
  // The fractional rate shows the conversion: the service gets 30, cut and not rounded to 31.
  StreamProfileSet set = SetOf({kColourVga}, 0, 30.9f);
  ASSERT_EQ(device_->SetStreamProfileSet(&set), 0);
  const auto clients = fake_->Clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].parameters.clientId, reinterpret_cast<uint64_t>(session_));
  EXPECT_EQ(clients[0].parameters.priority, 1);
  ASSERT_EQ(clients[0].parameters.profileSet.profiles.size(), 1u);
  EXPECT_EQ(clients[0].parameters.profileSet.profiles[0].fps, 30);
  StreamProfileSet again = SetOf({kColourVga});
  // A device is configured once. Even a set with the same stream is refused as busy, and the
  // client count below shows that the service was not bothered again.
  EXPECT_EQ(device_->SetStreamProfileSet(&again), QVR_STATUS_DEVICE_BUSY);
  EXPECT_EQ(fake_->Clients().size(), 1u);
  StreamProfileSet back;
  ASSERT_EQ(device_->QueryStreamProfileSet(QVRCapture::STREAM_TYPE_ANY, -1, &back), 0);
  // The configuration is given back as the application passed it, with its rate of 30.9, not as
  // the 30 that went to the service.
  EXPECT_EQ(std::memcmp(&back, &set, sizeof set), 0);
  EXPECT_EQ(device_->SetStreamProfileSet(nullptr), -101);
}

TEST_F(DeviceTest, ReadsMatchFramesOldestFirst) {
  Streaming({kColourVga, kDepthVga});
  // Colour and depth unsynchronised: the colour frame leaves the read queued.
  auto both = ReadOf(kColour | kDepth);
  ASSERT_EQ(both->status, 0);
  // The images exist as soon as the read is accepted; the frames fill them later.
  ASSERT_TRUE(both->sample.images[0] && both->sample.images[1]);
  fake_->PushFrame({PlaneOf(kColourVga, 1)}, 1);
  EXPECT_EQ(both->Poll(), QVR_STATUS_EXEC_INPROGRESS);
  fake_->PushFrame({PlaneOf(kDepthVga, 2)}, 2);
  EXPECT_EQ(both->Poll(), 0);
  EXPECT_EQ(both->sample.images[0]->QueryTimeStamp(), 1);
  EXPECT_EQ(both->sample.images[1]->QueryTimeStamp(), 2);
  // Two colour reads: one frame completes the older only.
  auto first = ReadOf(kColour);
  auto second = ReadOf(kColour);
  fake_->PushFrame({PlaneOf(kColourVga, 3)}, 3);
  // Requests are served in the order they were made, so the single colour frame goes to the first
  // and leaves the second waiting.
  EXPECT_EQ(first->Poll(), 0);
  EXPECT_EQ(second->Poll(), QVR_STATUS_EXEC_INPROGRESS);
  // Colour and depth in one frame: colour to the read, depth buffered for the next read.
  fake_->PushFrame({PlaneOf(kColourVga, 4), PlaneOf(kDepthVga, 5)}, 4);
  EXPECT_EQ(second->Poll(), 0);
  auto buffered = ReadOf(kDepth);
  ASSERT_EQ(buffered->status, 0);
  // The depth plane of frame 4 was kept when no read wanted it, so this read is complete as soon
  // as it is made.
  EXPECT_EQ(buffered->Poll(), 0);
  EXPECT_EQ(buffered->sample.images[1]->QueryTimeStamp(), 4);
  // A stream that was not requested gets no image.
  EXPECT_EQ(buffered->sample.images[0], nullptr);
  // Streams 0: the configured ones.
  auto all = ReadOf(0);
  ASSERT_EQ(all->status, 0);
  // This read is still pending when the test ends. Locals go before TearDown runs, so its images
  // and sync point are released while the device is alive.
  EXPECT_TRUE(all->sample.images[0] && all->sample.images[1]);
}

// Colour arrives at twice the depth rate: a colour frame buffered while no read waited is
// superseded by the next one a read takes, and never handed out after it.
TEST_F(DeviceTest, AReadNeverGetsAFrameOlderThanOneHandedOut) {
  Streaming({kColourVga, kDepthVga});
  fake_->PushFrame({PlaneOf(kColourVga, 1)}, 1);  // nobody asked: buffered
  auto first = ReadOf(kColour | kDepth);
  ASSERT_EQ(first->status, 0);
  // Colour 2 replaces the buffered colour 1 in the read, which still waits for depth.
  fake_->PushFrame({PlaneOf(kColourVga, 2)}, 2);
  fake_->PushFrame({PlaneOf(kDepthVga, 3)}, 3);
  ASSERT_EQ(first->Poll(), 0);
  EXPECT_EQ(first->sample.images[0]->QueryTimeStamp(), 2);
  fake_->PushFrame({PlaneOf(kDepthVga, 4)}, 4);  // buffered again, beside no colour
  auto second = ReadOf(kColour | kDepth);
  ASSERT_EQ(second->status, 0);
  // Depth 4 is at hand, but no new colour is. Finishing with the old colour 1 would go back behind
  // colour 2, which was already handed out, so the read has to wait.
  EXPECT_EQ(second->Poll(), QVR_STATUS_EXEC_INPROGRESS);
  fake_->PushFrame({PlaneOf(kColourVga, 5)}, 5);
  fake_->PushFrame({PlaneOf(kDepthVga, 6)}, 6);
  ASSERT_EQ(second->Poll(), 0);
  EXPECT_EQ(second->sample.images[0]->QueryTimeStamp(), 5);
  // The newer depth 6 is delivered, not depth 4 that was buffered before the read.
  EXPECT_EQ(second->sample.images[1]->QueryTimeStamp(), 6);
}

TEST_F(DeviceTest, FrameSetsAreNumberedInArrivalOrder) {
  Streaming({kColourVga, kDepthVga});
  std::vector<unsigned int> ids;
  for (int i = 0; i < 3; ++i) {
    auto read = ReadOf(kColour | kDepth);
    fake_->PushFrame({PlaneOf(kColourVga, 1)}, 10);  // one stream: no id, no count
    // Both streams in one frame make a frame set, which also completes the read that the single
    // colour frame left waiting.
    fake_->PushFrame({PlaneOf(kColourVga, 1), PlaneOf(kDepthVga, 2)}, 11);
    ASSERT_EQ(read->Poll(), 0);
    auto* metadata =
        static_cast<QVRMetadata*>(read->sample.images[1]->QueryInstance(QVRMetadata::CUID));
    ASSERT_TRUE(metadata);
    // Starts at 99, a value no set in this test gets, so an id that was not written would be
    // noticed.
    unsigned int id = 99;
    ASSERT_EQ(
        metadata->QueryBuffer(nox::kFrameSetMetadataId, reinterpret_cast<unsigned char*>(&id), 4),
        0);
    ids.push_back(id);
  }
  // If the single-stream frames were counted too, the ids would be 1, 3 and 5.
  EXPECT_EQ(ids, (std::vector<unsigned int>{0, 1, 2}));
}

TEST_F(DeviceTest, ServiceMessagesFailPendingReads) {
  struct Case {
    _Jv3dBufferFlag flag;
    qvrStatus expected;  // 1: reads untouched
  } cases[] = {
      {JV_3D_BUFFER_FLAG_DEVICE_LOST, -202},
      {JV_3D_BUFFER_FLAG_DEVICE_BUSY, -203},
      {JV_3D_BUFFER_FLAG_DATAINFOCHANGED, -601},
      {JV_3D_BUFFER_FLAG_OK, -301},
      {JV_3D_BUFFER_FLAG_ERROR, -301},
      {JV_3D_BUFFER_FLAG_CALIB_UPDATE, 1},
      {JV_3D_BUFFER_FLAG_PROFILES_LIST_UPDATE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // Each message needs a device of its own, because a failure stays with the device: the last
    // check of the loop sees later reads refused with the same status. The reads of the previous
    // round are already destroyed at this point.
    if (device_) device_->Release();
    device_ = nullptr;
    Streaming({kColourVga});
    auto a = ReadOf(kColour);
    auto b = ReadOf(kColour);
    const int profileReads = fake_->Calls(DeviceOp::Profiles);
    fake_->PushFlag(c.flag);
    if (c.expected == 1) {
      EXPECT_EQ(a->Poll(), QVR_STATUS_EXEC_INPROGRESS);
      // After a mere notice the device keeps working: the waiting read goes on and a new one is
      // accepted.
      EXPECT_EQ(ReadOf(kColour)->status, 0);
      // Of the two notices, the changed profile list alone makes the device read its profiles
      // again.
      EXPECT_EQ(fake_->Calls(DeviceOp::Profiles) - profileReads,
                c.flag == JV_3D_BUFFER_FLAG_PROFILES_LIST_UPDATE ? 1 : 0);
      continue;
    }
    // The message ends all waiting reads, not just the oldest as a frame would.
    EXPECT_EQ(a->Poll(), c.expected);
    EXPECT_EQ(b->Poll(), c.expected);
    // The status is remembered: a read made after the message fails at once instead of waiting for
    // frames that will not come.
    EXPECT_EQ(ReadOf(kColour)->status, c.expected);
  }
}

TEST_F(DeviceTest, ReadsOutsideTheConfigurationAnswerAtOnce) {
  Make();
  EXPECT_EQ(ReadOf(kColour)->status, QVR_STATUS_INIT_FAILED);  // nothing configured
  StreamProfileSet set = SetOf({kColourVga});
  ASSERT_EQ(device_->SetStreamProfileSet(&set), 0);
  // A stream the configuration lacks would never arrive.
  EXPECT_EQ(ReadOf(kDepth)->status, QVR_STATUS_PARAM_UNSUPPORTED);
  // One stream outside the configuration refuses the whole read; it is not reduced to the colour
  // part.
  EXPECT_EQ(ReadOf(kColour | kDepth)->status, QVR_STATUS_PARAM_UNSUPPORTED);
  QVRCapture::Sample sample;
  // Without a place for the sync point the caller could not learn of the end of the read, so the
  // request is refused.
  EXPECT_EQ(device_->ReadStreamsAsync(QVRCapture::STREAM_TYPE_COLOR, &sample, nullptr), -101);
}

TEST_F(DeviceTest, DestructionFailsPendingReadsFirst) {
  Streaming({kColourVga});
  auto read = ReadOf(kColour);
  ASSERT_EQ(read->status, 0);
  device_->Release();
  device_ = nullptr;
  // The read holds its own reference to the sync point and may wait on it after the device is
  // gone. The time limit keeps a read that was never signalled from hanging the test.
  EXPECT_EQ(read->sp->Synchronize(5000), QVR_STATUS_EXEC_ABORTED);
  // Releasing the device also ended its client at the service.
  EXPECT_EQ(fake_->LiveClients(), 0);
}

// A frame the pool cannot hold is refused before a byte of it is read: the callback fails, the
// read waits on, and a frame that fits still completes it.
TEST_F(DeviceTest, FramesOutsideTheirBufferAreRefused) {
  Streaming({kColourVga});
  // Room for the frame header and exactly one colour frame of 192 * 48 = 9216 bytes, so moving the
  // data even slightly makes it run over the end.
  constexpr ULONG kSize = nox::kFrameHeaderSize + 64 * 48 * 3;
  CJvBufferPoolQvrEx pool;
  // Two buffers, so the valid ids are 0 and 1 and the case with id 2 is the first one past the
  // pool.
  ASSERT_EQ(pool.Initialize(kSize, 2, TRUE), S_OK);
  CJvBufferQvr* buffer = pool.GetFreeBuffer();
  ASSERT_TRUE(buffer);
  // A plane that is right in all respects; its pitch is 64 * 3 = 192 bytes and it starts at offset
  // 0. Each case below spoils one thing, for example an offset of 3, which ends at 3 + 9216 =
  // 9219, three bytes too far.
  const nox::ImageInfo good{
      7, QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_RGB24, 64, 48, 64 * 3, 0};
  struct Case {
    const char* name;
    bool nullMeta;
    LONG bufId;
    LONG dataOffset;
    nox::ImageInfo plane;
  } cases[] = {
      {"no record", true, 0, 0, good},
      {"negative buffer id", false, -1, 0, good},
      {"buffer id past the pool", false, 2, 0, good},
      {"negative data offset", false, 0, -4096, good},
      {"data offset past the buffer", false, 0, 16, good},
      {"negative plane offset", false, 0, 0, {7, good.streamType, good.format, 64, 48, 192, -192}},
      {"pitch below a row", false, 0, 0, {7, good.streamType, good.format, 64, 48, 100, 0}},
      {"rows past the buffer", false, 0, 0, {7, good.streamType, good.format, 64, 48, 192, 3}},
      {"taller than configured", false, 0, 0, {7, good.streamType, good.format, 64, 49, 192, 0}},
      {"narrower than configured", false, 0, 0, {7, good.streamType, good.format, 32, 48, 96, 0}},
      {"zero height", false, 0, 0, {7, good.streamType, good.format, 64, 0, 192, 0}},
      {"unknown format",
       false,
       0,
       0,
       {7, good.streamType, QVRImage::PIXEL_FORMAT_ANY, 64, 48, 192, 0}},
  };
  auto read = ReadOf(kColour);
  for (const Case& c : cases) {
    _JvSampleMetaData meta{};
    // A 0 in the table stands for the id of the real buffer; the bad ids are passed on as they
    // are.
    meta.bufId = c.bufId == 0 ? buffer->Index() : c.bufId;
    meta.ctxId = buffer->ContextId();
    meta.dataOffset = c.dataOffset;
    meta.streamTypeScope = kColour;
    ASSERT_EQ(FakeCaptureDevice::FillPlanes({c.plane}, &meta.planes), S_OK);
    EXPECT_ANY_THROW(device_->OnBufferAvailable(buffer, c.nullMeta ? nullptr : &meta)) << c.name;
    // FillPlanes puts the plane into a VARIANT, which has to be cleared after each round or its
    // contents would leak.
    VariantClear(&meta.planes);
    // A refused frame must not use up the read: it waits on as if nothing had come.
    EXPECT_EQ(read->Poll(), QVR_STATUS_EXEC_INPROGRESS) << c.name;
  }
  _JvSampleMetaData meta{};
  meta.bufId = buffer->Index();
  meta.ctxId = buffer->ContextId();
  meta.streamTypeScope = kColour;
  ASSERT_EQ(FakeCaptureDevice::FillPlanes({good}, &meta.planes), S_OK);
  // The same buffer and read with the good plane succeed, so the refusals above came from the
  // spoiled values and not from the setup.
  device_->OnBufferAvailable(buffer, &meta);
  VariantClear(&meta.planes);
  EXPECT_EQ(read->Poll(), 0);
  // The one lock left is the one this test holds since GetFreeBuffer. A refusal that threw without
  // unlocking would leave the count higher.
  EXPECT_EQ(buffer->LockCount(), 1);  // every call gave its lock back
  buffer->UnLock();
}

TEST_F(DeviceTest, OwnPropertiesNeverReachTheService) {
  Make();
  float value = -1;
  EXPECT_EQ(device_->QueryProperty(QVRCapture::Device::PROPERTY_DEPTH_LOW_CONFIDENCE_VALUE, &value),
            0);
  EXPECT_EQ(value, 0.0f);
  ASSERT_EQ(device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_MIRROR, 0.5f), 0);
  EXPECT_EQ(device_->QueryProperty(QVRCapture::Device::PROPERTY_DEVICE_MIRROR, &value), 0);
  // The mirror property is a switch: any non-zero value, here 0.5, is stored as 1.
  EXPECT_EQ(value, 1.0f);
  EXPECT_EQ(fake_->Calls(DeviceOp::QueryProperty) + fake_->Calls(DeviceOp::SetProperty), 0);
  // Allowing profile changes reads the profiles again, once per change.
  const int reads = fake_->Calls(DeviceOp::Profiles);
  device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE, 1.0f);
  // Setting the value it already has changes nothing, so the profiles are not read a second time.
  device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE, 1.0f);
  EXPECT_EQ(fake_->Calls(DeviceOp::Profiles) - reads, 1);
  EXPECT_TRUE(fake_->Last().adaptive);
  device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE, 0.0f);
  // Switching it off is a change again and brings the second reading.
  EXPECT_EQ(fake_->Calls(DeviceOp::Profiles) - reads, 2);
  struct Case {
    QVRCapture::Device::Property property;
    float defaultValue;
  } infos[] = {{QVRCapture::Device::PROPERTY_DEVICE_MIRROR, 1.0f},
               {QVRCapture::Device::PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE, 0.0f}};
  for (const Case& c : infos) {
    QVRCapture::Device::PropertyInfo info;
    ASSERT_EQ(device_->QueryPropertyInfo(c.property, &info), 0);
    EXPECT_EQ(info.range.min, 0.0f);
    EXPECT_EQ(info.range.max, 1.0f);
    EXPECT_EQ(info.step, 1.0f);
    EXPECT_EQ(info.defaultValue, c.defaultValue);
    EXPECT_EQ(info.isAutoCapable, 0);
  }
  // A null destination is refused for properties that belong to the service as well.
  EXPECT_EQ(device_->QueryPropertyAuto(QVRCapture::Device::PROPERTY_COLOR_GAIN, nullptr), -101);
  EXPECT_EQ(device_->QueryProperty(QVRCapture::Device::PROPERTY_COLOR_GAIN, nullptr), -101);
  EXPECT_EQ(device_->QueryPropertyInfo(QVRCapture::Device::PROPERTY_COLOR_GAIN, nullptr), -101);
}

TEST_F(DeviceTest, ProjectionPropertyAttachesOnceAndReattachesOnMirror) {
  Make();
  float first = 0, again = 0;
  ASSERT_EQ(device_->QueryProperty(QVRCapture::Device::PROPERTY_PROJECTION_SERIALIZABLE, &first),
            0);
  ASSERT_EQ(device_->QueryProperty(QVRCapture::Device::PROPERTY_PROJECTION_SERIALIZABLE, &again),
            0);
  // The value is the id of a metadata entry, given as a float because properties are floats. The
  // second query finds the entry and makes no new projection.
  EXPECT_EQ(first, again);
  EXPECT_GT(first, 0.0f);
  EXPECT_EQ(factory_->projections, 1);
  auto* metadata = static_cast<QVRMetadata*>(session_->QueryInstance(QVRMetadata::CUID));
  ASSERT_TRUE(metadata);
  ASSERT_EQ(device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_MIRROR, 1.0f), 0);
  // The mirror setting has to reach the projection, since the serialized record handed out must
  // agree with the picture.
  EXPECT_EQ(factory_->last->mirror, 1);
  float after = 0;
  ASSERT_EQ(device_->QueryProperty(QVRCapture::Device::PROPERTY_PROJECTION_SERIALIZABLE, &after),
            0);
  EXPECT_GT(after, 0.0f);
  // A calibration update of a streaming device resets the projection.
  device_->Release();
  device_ = nullptr;
  Streaming({kDepthVga});
  ASSERT_TRUE(factory_->last);
  fake_->PushFlag(JV_3D_BUFFER_FLAG_CALIB_UPDATE);
  EXPECT_EQ(factory_->last->resets, 1);
}

// Over the camera binding's own projection: the projection the application gets from the device
// maps with the camera's calibration, and a calibration update message reloads it from the
// capture device, as it does the serialized calibration the session's metadata hands out.
TEST_F(DeviceTest, ACalibrationUpdateReloadsTheApplicationsProjection) {
  fake_->SetProjection(projtest::Block(projtest::SimpleParams(), 64, 48, 640, 480));
  // Uses the real camera binding in place of FakeFactory, because the fake projection cannot map
  // points.
  device_ = new nox::Device(std::make_shared<zanto::Camera>(), fake_, *session_, *scheduler_, 0);
  StreamProfileSet set = SetOf({kDepthVga});
  ASSERT_EQ(device_->SetStreamProfileSet(&set), 0);
  QVRProjection* projection = device_->CreateProjection();
  ASSERT_TRUE(projection);
  // The depth centre at 1 m lands on the 4:3 colour image's centre; 100 mm across, 0.1 of the
  // colour focal length (4/3 of half the width) further.
  QVRPoint3DF32 centre{32, 24, 1000};
  QVRPointF32 at{};
  ASSERT_EQ(projection->MapDepthToColor(1, &centre, &at), 0);
  // Pixel (32, 24) is the middle of the 64 by 48 depth image and must land in the middle of the
  // 640 by 480 colour image.
  EXPECT_NEAR(at.x, 320.0f, 1e-3f);
  EXPECT_NEAR(at.y, 240.0f, 1e-3f);
  fake_->SetProjection(projtest::Block(projtest::SimpleParams(0, 0, 100), 64, 48, 640, 480));
  fake_->PushFlag(JV_3D_BUFFER_FLAG_CALIB_UPDATE);
  // The application still holds the same projection object, so the update must change it in place;
  // a replacement inside the device would not be seen here.
  ASSERT_EQ(projection->MapDepthToColor(1, &centre, &at), 0);
  // The shift is 0.1 * 320 * 4 / 3 = 42.67 pixels, which puts the point at about 362.67.
  EXPECT_NEAR(at.x, 320.0f + 0.1f * 640 * 0.5f * 4 / 3, 1e-3f);
  float id = 0;
  ASSERT_EQ(device_->QueryProperty(QVRCapture::Device::PROPERTY_PROJECTION_SERIALIZABLE, &id), 0);
  auto* metadata = static_cast<QVRMetadata*>(session_->QueryInstance(QVRMetadata::CUID));
  ASSERT_TRUE(metadata);
  // The property's value is turned back into an integer id and used as the key of the metadata
  // entry.
  const int size = metadata->QueryBufferSize(static_cast<int>(id));
  ASSERT_EQ(size, 640 + 20 + 476);
  std::vector<unsigned char> record(static_cast<size_t>(size));
  ASSERT_EQ(metadata->QueryBuffer(static_cast<int>(id), record.data(), size), 0);
  float translation = 0;
  // Picks one float at byte 640 + 20 + 28 + 264 = 952 of the 1136-byte record. It must hold the
  // new 100, which shows that the serialized copy was refreshed too.
  std::memcpy(&translation, record.data() + 640 + 20 + 28 + 66 * 4, 4);
  EXPECT_EQ(translation, 100.0f);
  // The test's own reference is given back before TearDown releases the device and the session.
  projection->Release();
}

TEST_F(DeviceTest, ResetWalksTheListsInOrder) {
  // The device reports colour and depth but no infrared, so resetting all streams is expected to
  // touch those two lists only.
  fake_->SetDeviceInfo([] {
    _DeviceBaseInfo info{};
    info.streamTypes = kColour | kDepth;
    return info;
  }());
  QVRCapture::Device::PropertyInfo info{};
  info.defaultValue = 4.0f;
  info.isAutoCapable = 1;
  fake_->SetPropertyInfo(info);
  Make();
  device_->ResetProperties(QVRCapture::STREAM_TYPE_ANY);
  // Eleven colour and five depth properties, each set to its default and to automatic.
  EXPECT_EQ(fake_->Calls(DeviceOp::QueryPropertyInfo), 16);
  EXPECT_EQ(fake_->Calls(DeviceOp::SetProperty), 16);
  EXPECT_EQ(fake_->Calls(DeviceOp::SetPropertyAuto), 16);
  EXPECT_EQ(fake_->Last().property, 0x10004u);
  // Everything at its default and automatic already: nothing more is set.
  device_->ResetProperties(QVRCapture::STREAM_TYPE_COLOR);
  // The counters are totals, so staying at 16 means the second reset sent nothing to the service.
  EXPECT_EQ(fake_->Calls(DeviceOp::SetProperty), 16);
  EXPECT_EQ(fake_->Calls(DeviceOp::SetPropertyAuto), 16);
  device_->RestorePropertiesUponFocus();
  // Restoring on focus also finds the values in place and sends nothing.
  EXPECT_EQ(fake_->Calls(DeviceOp::SetProperty), 16);
}

TEST_F(DeviceTest, PowerProvidersFollowTheConfiguredStreams) {
  Streaming({kColourVga, kDepthVga}, 2);
  void* instance = nullptr;
  QVRSession::ImplDesc templ{};
  ASSERT_EQ(session_->CreateImpl(&templ, 0, QVRPowerStateServiceClient::CUID, &instance), 0);
  auto* client = static_cast<QVRPowerStateServiceClient*>(instance);
  // Registers for the depth stream of this camera model, so the request below has to find the
  // provider that the device set up for depth and not the one for colour.
  const int id = client->RegisterClient(factory_->QueryImplementationId(), kDepth, 5);
  EXPECT_EQ(client->RequestState(id, QVRPowerState::STATE_C1), 0);
  EXPECT_EQ(fake_->Last().powerStream, kDepth);
  // Power requests name the session as client, the same identity the stream configuration uses.
  EXPECT_EQ(fake_->Last().powerClient, reinterpret_cast<uint64_t>(session_));
  // The provider keeps a reference to its device's camera member.
  const std::shared_ptr<nox::ICamera> camera = factory_;
  // The provider is given camera and not factory_: the two pointers have different types, so
  // factory_ would be converted to a temporary that ends with this statement. The named pointer
  // outlives both providers.
  nox::PowerStateProvider provider(fake_, QVRCapture::STREAM_TYPE_IR, *session_, camera);
  const int calls = fake_->TotalCalls();
  EXPECT_EQ(provider.QueryState(nullptr), -101);
  // The null pointer is refused before the service is asked.
  EXPECT_EQ(fake_->TotalCalls(), calls);
  {
    auto gone = std::make_shared<FakeCaptureDevice>();
    nox::PowerStateProvider orphan(gone, QVRCapture::STREAM_TYPE_RIGHT, *session_, camera);
    // Drops the last owner of the capture device. The provider does not keep it alive, so setting
    // a state now has to fail with -1.
    gone.reset();
    EXPECT_EQ(orphan.SetState(QVRPowerState::STATE_C0), -1);
  }
  client->Release();
}

class CountingStreamingHandler final : public nox::ClientsNotification::Handler {
 public:
  void OnClientStreamingUpdate(nox::ClientsNotification::DeviceStreamingInfo info) override {
    // Atomic members, because updates may come from the publishing thread and from the threads
    // that subscribe.
    last = info.deviceModel;
    ++calls;
  }
  std::atomic<int> calls{0};
  std::atomic<int> last{0};
};

TEST_F(DeviceTest, PerDeviceObjectsAnswerTheirIds) {
  Make();
  // The result goes through a void pointer, so no base class adjustment takes place: QueryInstance
  // must return the exact address of the IClientPriority part.
  auto* priority = static_cast<nox::IClientPriority*>(
      static_cast<void*>(device_->QueryInstance(nox::IClientPriority::CUID)));
  ASSERT_TRUE(priority);
  // The object belongs to the device, so a second query returns the same one.
  EXPECT_EQ(static_cast<void*>(device_->QueryInstance(nox::IClientPriority::CUID)),
            static_cast<void*>(priority));
  EXPECT_EQ(device_->QueryInstance(nox::kPlatformCameraCuid), nullptr);
  EXPECT_EQ(device_->QueryInstance(QVRCapture::Device::CUID + 1), device_);
  EXPECT_EQ(priority->QueryPriority(), 1);
  const int reads = fake_->Calls(DeviceOp::Profiles);
  EXPECT_EQ(priority->SetPriority(2), 0);
  // The profiles on offer are read again once for the new priority, and the last request seen by
  // the fake carries it.
  EXPECT_EQ(fake_->Calls(DeviceOp::Profiles) - reads, 1);
  EXPECT_EQ(fake_->Last().priority, 2);

  auto* notification =
      static_cast<nox::ClientsNotification::IClientsNotification*>(static_cast<void*>(
          device_->QueryInstance(nox::ClientsNotification::IClientsNotification::CUID)));
  ASSERT_TRUE(notification);
  CountingStreamingHandler never;
  // Removing a handler that was never added counts as success, unlike the capture object's
  // handlers, where it is an error.
  EXPECT_EQ(notification->Unsubscribe(&never), 0);
  EXPECT_EQ(notification->Subscribe(nullptr), -101);
  EXPECT_EQ(notification->QueryDeviceStreamingInfo(nullptr), -101);
  // Handlers come and go on two threads while the picture changes.
  CountingStreamingHandler a, b;
  std::atomic<bool> stop{false};
  std::thread pictures([&] {
    nox::ClientsNotification::DeviceStreamingInfo info{};
    while (!stop) {
      // Alternates between models 1 and 2, so consecutive pictures differ.
      info.deviceModel = info.deviceModel == 1 ? 2 : 1;
      fake_->PushStreamingInfo(info);
    }
  });
  auto churn = [&](CountingStreamingHandler* handler) {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(notification->Subscribe(handler), 0);
      EXPECT_EQ(notification->Unsubscribe(handler), 0);
    }
  };
  std::thread first(churn, &a);
  std::thread second(churn, &b);
  // The subscribing threads are joined before stop is set, so pictures keep coming throughout the
  // churn.
  first.join();
  second.join();
  stop = true;
  pictures.join();
  EXPECT_GE(a.calls, 200);  // each subscription hears the current picture at once
  nox::ClientsNotification::DeviceStreamingInfo info{};
  EXPECT_EQ(notification->QueryDeviceStreamingInfo(&info), 0);
}

// Two rectified resolutions; twelve non-rectified counted although the record holds ten.
_JvPlatformCameraInfo PlatformInfo() {
  _JvPlatformCameraInfo info{};
  info.numOfSupportedRectifiedResolutions = 2;
  info.rectifiedResolutions[0] = {640, 480};
  info.rectifiedResolutions[1] = {1280, 720};
  info.numOfSupportedNonRectifiedResolutions = 12;
  // Each entry carries its index, for example 4 gives {104, 204}, so a test can tell which one was
  // read.
  for (int i = 0; i < 10; ++i) info.nonRectifiedResolutions[i] = {100 + i, 200 + i};
  info.supportedFocus = 3;
  return info;
}

// Goes through a void pointer like the other per-device objects; null when the device offers no
// platform camera.
nox::QVRPlatformCamera* PlatformCameraOf(nox::Device* device) {
  return static_cast<nox::QVRPlatformCamera*>(
      static_cast<void*>(device->QueryInstance(nox::QVRPlatformCamera::CUID)));
}

TEST_F(DeviceTest, PlatformCameraOnlyWhenTheModelHasOne) {
  fake_->SetPlatformInfo(PlatformInfo());
  Make();
  EXPECT_EQ(PlatformCameraOf(device_), nullptr);
  // The model is asked first, so the service is left alone when there can be no platform camera.
  EXPECT_EQ(fake_->Calls(DeviceOp::QueryPlatformCameraInfo), 0);

  factory_->platformCamera = true;
  // The earlier null was not remembered: once the model has the camera, the same device makes it.
  nox::QVRPlatformCamera* camera = PlatformCameraOf(device_);
  ASSERT_TRUE(camera);
  EXPECT_EQ(PlatformCameraOf(device_), camera);
  EXPECT_EQ(fake_->Calls(DeviceOp::QueryPlatformCameraInfo), 1);  // read once, when made
  EXPECT_EQ(device_->QueryInstance(nox::QVRPlatformCamera::CUID + 1), nullptr);
  EXPECT_EQ(camera->QueryInstance(nox::QVRPlatformCamera::CUID + 1), camera);
  // The application may release what it queried without destroying it; the next line gets the same
  // object.
  camera->Release();  // the device owns it
  EXPECT_EQ(PlatformCameraOf(device_), camera);

  // A service call that throws makes nothing; the next request asks again.
  device_->Release();
  device_ = nullptr;
  fake_->FailWith(DeviceOp::QueryPlatformCameraInfo, tstest::Raise::CameraStatus, -201);
  Make();
  // The service's exception must not leave QueryInstance; it turns into a null answer.
  EXPECT_EQ(PlatformCameraOf(device_), nullptr);
}

// The service answers "unsupported" (as the M410's own capture device does): the object exists
// but has nothing to offer and never calls the service again.
TEST_F(DeviceTest, PlatformCameraWithoutInformationOffersNothing) {
  fake_->SetPlatformInfo(PlatformInfo());
  // The lists are filled in but the status is a failure, so anything read from them would show
  // that the status was ignored.
  fake_->SetPlatformStatus(-1);
  factory_->platformCamera = true;
  Make();
  nox::QVRPlatformCamera* camera = PlatformCameraOf(device_);
  ASSERT_TRUE(camera);
  _JvResolution r{7, 7};
  EXPECT_EQ(camera->QueryNumberOfResolutions(1), 0);
  EXPECT_EQ(camera->QueryNumberOfResolutions(0), 0);
  EXPECT_EQ(camera->QueryResolution(1, 0, &r), QVR_STATUS_DATA_UNAVAILABLE);
  // A failed query leaves the caller's value as it was.
  EXPECT_EQ(r.width, 7);
  EXPECT_EQ(camera->QuerySupportedFocus(), 0);
  EXPECT_EQ(camera->SetResolution(1, {640, 480}), QVR_STATUS_ITEM_UNAVAILABLE);
  EXPECT_EQ(camera->QueryProjection(), nullptr);
  EXPECT_EQ(fake_->Calls(DeviceOp::SetPlatformCameraResolution), 0);
  // No resolution was accepted, so no projection was requested from the camera binding.
  EXPECT_EQ(factory_->projections, 0);
}

struct ResolutionCase {
  int rectified;
  int index;
  qvrStatus status;
  _JvResolution expected;
};

TEST_F(DeviceTest, PlatformCameraReadsItsListsWithinTheRecord) {
  fake_->SetPlatformInfo(PlatformInfo());
  factory_->platformCamera = true;
  Make();
  nox::QVRPlatformCamera* camera = PlatformCameraOf(device_);
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->QueryNumberOfResolutions(1), 2);
  EXPECT_EQ(camera->QueryNumberOfResolutions(2), 2);  // any non-zero flag is rectified
  // The count is passed on as reported, although just 10 entries can be read; entries 10 and 11
  // are refused below.
  EXPECT_EQ(camera->QueryNumberOfResolutions(0), 12);
  EXPECT_EQ(camera->QuerySupportedFocus(), 3);
  const ResolutionCase cases[] = {
      {1, 0, 0, {640, 480}},
      {1, 1, 0, {1280, 720}},
      {2, 1, 0, {1280, 720}},
      {1, 2, QVR_STATUS_DATA_UNAVAILABLE, {-1, -1}},
      {1, -1, QVR_STATUS_DATA_UNAVAILABLE, {-1, -1}},
      {0, 0, 0, {100, 200}},
      {0, 9, 0, {109, 209}},
      {0, 10, QVR_STATUS_DATA_UNAVAILABLE, {-1, -1}},  // counted, but past the record
      {0, 11, QVR_STATUS_DATA_UNAVAILABLE, {-1, -1}},
  };
  for (const ResolutionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rectified << " " << c.index);
    // Starts at -1, which is also the expected result of the failing cases: they must not write.
    _JvResolution r{-1, -1};
    EXPECT_EQ(camera->QueryResolution(c.rectified, c.index, &r), c.status);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
  EXPECT_EQ(camera->QueryResolution(1, 0, nullptr), QVR_STATUS_HANDLE_INVALID);
}

// passedRectified is what the service should receive, which is not the same as the flag being
// non-zero.
struct SetResolutionCase {
  int rectified;
  _JvResolution resolution;
  qvrStatus status;
  bool passedRectified;  // when the service is called
};

TEST_F(DeviceTest, PlatformCameraSetsResolutionsAndMakesItsProjection) {
  _JvPlatformCameraInfo info = PlatformInfo();
  // Leaves the non-rectified list empty, so choosing it must be refused even for a size the
  // rectified list has.
  info.numOfSupportedNonRectifiedResolutions = 0;
  fake_->SetPlatformInfo(info);
  factory_->platformCamera = true;
  Make();
  nox::QVRPlatformCamera* camera = PlatformCameraOf(device_);
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->QueryProjection(), nullptr);  // no resolution set yet
  const SetResolutionCase refused[] = {
      {1, {0, 480}, QVR_STATUS_ITEM_UNAVAILABLE, false},
      {1, {640, 0}, QVR_STATUS_ITEM_UNAVAILABLE, false},
      {0, {640, 480}, QVR_STATUS_ITEM_UNAVAILABLE, false},  // the chosen list is empty
  };
  for (const SetResolutionCase& c : refused) {
    EXPECT_EQ(camera->SetResolution(c.rectified, c.resolution), c.status);
  }
  EXPECT_EQ(fake_->Calls(DeviceOp::SetPlatformCameraResolution), 0);
  // A refused resolution does not count as set, so there is still nothing to build a projection
  // for.
  EXPECT_EQ(camera->QueryProjection(), nullptr);

  // Only a flag of exactly 1 reaches the service as rectified.
  const SetResolutionCase passed[] = {
      {1, {640, 480}, 0, true},
      {2, {1280, 720}, 0, false},
  };
  // Flag 2 shows two readings of the same value: it selects the rectified list, as the other one
  // is empty and would refuse, yet it reaches the service as not rectified.
  for (const SetResolutionCase& c : passed) {
    EXPECT_EQ(camera->SetResolution(c.rectified, c.resolution), c.status);
    EXPECT_EQ(fake_->Last().rectified, c.passedRectified);
    EXPECT_EQ(fake_->Last().resolution.width, c.resolution.width);
    EXPECT_EQ(fake_->Last().resolution.height, c.resolution.height);
  }
  fake_->SetPlatformStatus(-1);
  EXPECT_EQ(camera->SetResolution(1, {640, 480}), -1);  // the service's status passes on
  fake_->FailWith(DeviceOp::SetPlatformCameraResolution, tstest::Raise::CameraStatus, -201);
  // An exception from the service comes back as its status instead of passing through the
  // interface.
  EXPECT_EQ(camera->SetResolution(1, {640, 480}), -201);

  const int destroyedBefore = FakeProjection::destroyed;
  // The two failures before did not undo the resolution accepted earlier, so a projection can
  // still be made.
  QVRProjection* first = camera->QueryProjection();
  ASSERT_TRUE(first);
  EXPECT_EQ(factory_->projections, 1);
  EXPECT_EQ(factory_->last->mirror, 0);
  // The device's mirror property reaches the projection it made and the next one.
  ASSERT_EQ(device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_MIRROR, 1.0f), 0);
  EXPECT_EQ(factory_->last->mirror, 1);
  // The camera keeps one projection and replaces it on each query. The result is borrowed: after
  // this call the pointer in first must not be used.
  QVRProjection* second = camera->QueryProjection();
  ASSERT_TRUE(second);
  EXPECT_EQ(factory_->projections, 2);
  // The new projection is created with mirror 1 from the start, without another property change.
  EXPECT_EQ(factory_->last->mirror, 1);
  EXPECT_EQ(FakeProjection::destroyed - destroyedBefore, 1);  // the first one was released
  device_->Release();
  device_ = nullptr;
  EXPECT_EQ(FakeProjection::destroyed - destroyedBefore, 2);  // and the last with the device
}

// Requests for the object, mirror changes and projections on three threads: one object, and
// the last projection follows the last mirror change.
TEST_F(DeviceTest, PlatformCameraMeetsMirrorChangesOnOtherThreads) {
  fake_->SetPlatformInfo(PlatformInfo());
  factory_->platformCamera = true;
  Make();
  std::atomic<nox::QVRPlatformCamera*> seen{nullptr};
  std::atomic<int> distinct{0};
  auto request = [&] {
    for (int i = 0; i < 100; ++i) {
      nox::QVRPlatformCamera* camera = PlatformCameraOf(device_);
      nox::QVRPlatformCamera* expected = nullptr;
      // The first thread with a result stores it. For all others the exchange fails and writes the
      // stored pointer into expected; if that is not the pointer just received, two objects were
      // made.
      if (camera && !seen.compare_exchange_strong(expected, camera) && expected != camera) {
        ++distinct;
      }
    }
  };
  std::thread a(request), b(request);
  a.join();
  b.join();
  EXPECT_EQ(distinct, 0);
  nox::QVRPlatformCamera* camera = seen.load();
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->SetResolution(1, {640, 480}), 0);
  // Mirror changes run against the main thread's queries, each of which replaces the projection
  // that the mirror change may be about to reach.
  std::thread mirrors([&] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(
          device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_MIRROR, i % 2 ? 1.0f : 0.0f), 0);
    }
  });
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(camera->QueryProjection());
  // After the join this thread alone uses the device, so the last mirror change and the query
  // after it have a definite order.
  mirrors.join();
  ASSERT_EQ(device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_MIRROR, 1.0f), 0);
  ASSERT_TRUE(camera->QueryProjection());
  EXPECT_EQ(factory_->last->mirror, 1);
}

TEST_F(DeviceTest, PlatformCameraOfAGoneDeviceFailsWithDeviceLost) {
  fake_->SetPlatformInfo(PlatformInfo());
  {
    std::weak_ptr<nox::CaptureDeviceBase> none;
    // The object needs a living capture device to be made at all, as it reads the information in
    // its constructor.
    EXPECT_THROW(nox::PlatformCameraImpl(none, session_, factory_), nox::CameraNotFoundException);
  }
  auto device = std::make_shared<FakeCaptureDevice>();
  device->SetPlatformInfo(PlatformInfo());
  nox::PlatformCameraImpl camera(device, session_, factory_);
  // With a resolution set, the null projection further down must come from the lost device and not
  // from a resolution that was never chosen.
  EXPECT_EQ(camera.SetResolution(1, {640, 480}), 0);
  // The camera holds the capture device weakly, so this destroys it.
  device.reset();
  EXPECT_EQ(camera.QueryNumberOfResolutions(1), 2);  // the copy stays readable
  EXPECT_EQ(camera.SetResolution(1, {640, 480}), -202);
  EXPECT_EQ(camera.QueryProjection(), nullptr);
  // The binding is not asked for a projection of a device that no longer exists.
  EXPECT_EQ(factory_->projections, 0);
}

// Frames, reads, property changes and destruction at once: every read ends signalled, and the
// frames still arriving meet a device that has gone without harm.
TEST_F(DeviceTest, FramesReadsAndPropertiesMeetOnManyThreads) {
  Streaming({kColourVga, kDepthVga});
  std::atomic<bool> stopFrames{false};
  std::atomic<bool> stopProperties{false};
  // Works through fake_ and not through device_, so it may go on while the device is released.
  std::thread frames([&] {
    uint32_t n = 0;
    while (!stopFrames) {
      fake_->PushFrame({PlaneOf(kColourVga, 1)}, ++n);
      // Mixes frames of one stream with complete sets, so reads are finished in parts and from
      // buffered planes as well.
      fake_->PushFrame({PlaneOf(kColourVga, 1), PlaneOf(kDepthVga, 2)}, ++n);
    }
  });
  std::thread properties([&] {
    float value = 0;
    while (!stopProperties) {
      // Switches between 0 and 1; the query on the next line reads the stored value back into the
      // same variable.
      device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_MIRROR, value = 1.0f - value);
      device_->QueryProperty(QVRCapture::Device::PROPERTY_DEVICE_MIRROR, &value);
      // A change here makes the device read its profiles again while frames are arriving.
      device_->SetProperty(QVRCapture::Device::PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE, value);
    }
  });
  std::vector<std::unique_ptr<Read>> reads;
  for (int i = 0; i < 200; ++i) {
    // The streams run through 1, 2 and 3, so single and combined requests wait in the queue
    // together.
    reads.push_back(ReadOf(i % 3 + 1));
    ASSERT_EQ(reads.back()->status, 0);
  }
  // This thread calls the device through its raw pointer, so it must have ended before the device
  // is released below.
  stopProperties = true;
  properties.join();
  device_->Release();  // while frames still arrive
  device_ = nullptr;
  stopFrames = true;
  frames.join();
  for (auto& read : reads) {
    // The reads own their sync points and can wait after the device is gone. Each must be either
    // filled by a frame or aborted by the release; a timeout would mean that one was forgotten.
    const qvrStatus status = read->sp->Synchronize(10000);
    EXPECT_TRUE(status == 0 || status == QVR_STATUS_EXEC_ABORTED) << status;
  }
}

}  // namespace

// The camera slot's synchronised-stream seams: the pair stream of the camera's generation, and the
// video layer's depth-delay hook answered by the slot's depth-delay reader.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/streams/projection/projection.h"
#include "hwlib/streams/sync/depth_delay_reader.h"
#include "hwlib/streams/sync/sync_stream_1_0.h"
#include "hwlib/streams/sync/sync_stream_1_5.h"
#include "tests/hwlib/streams/sync/sync_fakes.h"
#include "tests/hwlib/hal/video/test_samples.h"

namespace {

using namespace Zanto;

struct Slot {
  explicit Slot(TZANTOGeneration generation)
      : details(), slot((details.Generation = generation, &details)) {
    hal = new synctest::SyncHal;
    slot.m_hal = MakeOwned(static_cast<CompositeZANTOHal*>(hal));
    slot.CreateSyncStreamFactory();
  }
  TZANTODeviceDetails details;
  CameraObject slot;
  synctest::SyncHal* hal;  // owned by the slot
};

TEST(SlotSyncSeams, TheDepthDelayHookAsksTheSlotsReaderForAnUpdate) {
  Slot s(Generation_1_5);
  s.hal->depthDelay = 25;
  int delay = 0;
  EXPECT_EQ(zantoSuccess, s.slot.m_seams.UpdateDepthDelay(&delay));
  EXPECT_EQ(25, delay);
  EXPECT_EQ(2, s.slot.m_depthDelayReader->pendingUpdates());
  s.hal->delayResult = zantoFailure;
  s.hal->depthDelay = 40;
  EXPECT_EQ(zantoFailure, s.slot.m_seams.UpdateDepthDelay(&delay));
  EXPECT_EQ(25, delay);  // a failed read keeps the last value
}

TEST(SlotSyncSeams, APairRegistrationGetsTheStreamOfTheCamerasGeneration) {
  struct Case {
    TZANTOGeneration generation;
    bool basketStream;
  } const cases[] = {{Generation_1_5, true}, {Generation_1_0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.generation));
    Slot s(c.generation);
    synctest::Importer importer;
    std::unique_ptr<Stream> stream;
    ASSERT_EQ(zantoSuccess,
              s.slot.m_seams.CreateSyncStream(synctest::SetupOf(synctest::Pair()), stream));
    ASSERT_TRUE(stream);
    EXPECT_EQ(zantoSuccess, stream->allocationStatus());
    EXPECT_EQ(c.basketStream, dynamic_cast<SyncStream_1_5*>(stream.get()) != nullptr);
    EXPECT_EQ(!c.basketStream, dynamic_cast<SyncStream_1_0*>(stream.get()) != nullptr);
  }
}

TEST(SlotSyncSeams, TheBasketStreamReadsTheSlotsDelay) {
  Slot s(Generation_1_5);
  s.hal->depthDelay = 150;
  synctest::Importer importer;
  std::unique_ptr<Stream> stream;
  ASSERT_EQ(zantoSuccess,
            s.slot.m_seams.CreateSyncStream(synctest::SetupOf(synctest::Pair()), stream));
  importer.stream = stream.get();
  std::vector<unsigned char> colour(320 * 240 * 2), depth(320 * 240 * 2);
  stream->OnColorImageReady(tstest::RawSample(colour.data(), static_cast<int64_t>(colour.size()), 1,
                                              1000000, zantoSuccess));
  stream->OnDepthImageReady(tstest::RawSample(depth.data(), static_cast<int64_t>(depth.size()), 2,
                                              1000000 - 150000, zantoSuccess));
  EXPECT_EQ(150, s.slot.m_depthDelayReader->GetDepthDelay());
  EXPECT_EQ(1, s.hal->syncOn.load());
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(frames[0].depthTimeStamp, frames[0].colorTimeStamp);
}

// A slot without a camera has no generation to pair by: it makes no pair stream (the factory is
// made when a camera is attached or the slot's objects are built).
TEST(SlotSyncSeams, ASlotWithoutADeviceRecordMakesNoPairStream) {
  CameraObject slot;
  slot.CreateSyncStreamFactory();
  std::unique_ptr<Stream> stream;
  EXPECT_EQ(zantoFailure,
            slot.m_seams.CreateSyncStream(synctest::SetupOf(synctest::Pair()), stream));
  EXPECT_FALSE(stream);
}

// The factory follows the generation it is made for; the connection event makes it again once
// the generation is known.
TEST(SlotSyncSeams, TheFactoryIsMadeForTheGenerationKnownThen) {
  Slot s(Generation_1_0);
  s.slot.m_deviceDetails->Generation = Generation_1_5;
  std::unique_ptr<Stream> stream;
  ASSERT_EQ(zantoSuccess,
            s.slot.m_seams.CreateSyncStream(synctest::SetupOf(synctest::Pair()), stream));
  EXPECT_NE(nullptr, dynamic_cast<SyncStream_1_0*>(stream.get()));
  stream.reset();
  s.slot.CreateSyncStreamFactory();
  ASSERT_EQ(zantoSuccess,
            s.slot.m_seams.CreateSyncStream(synctest::SetupOf(synctest::Pair()), stream));
  EXPECT_NE(nullptr, dynamic_cast<SyncStream_1_5*>(stream.get()));
}

// CreateCamera builds the working objects anew: a fresh depth-delay reader (no updates owed), a
// fresh projection (no calibration), a factory for the generation and a stream handler.
TEST(SlotSyncSeams, CreateCameraRenewsTheReaderTheProjectionAndTheFactory) {
  Slot s(Generation_1_5);
  s.slot.CreateCamera(0);
  ASSERT_NE(nullptr, s.slot.m_projection.get());
  std::vector<unsigned char> record(476, 0);
  const int32_t sizes[4] = {640, 480, 1920, 1080};
  std::memcpy(record.data(), sizes, sizeof(sizes));
  const uint32_t marker = 0xCAFECAFE;
  std::memcpy(record.data() + 20, &marker, 4);
  const float focal = 1.2f;
  std::memcpy(record.data() + 28 + 4 * 1, &focal, 4);
  std::memcpy(record.data() + 28 + 4 * 5, &focal, 4);
  ASSERT_EQ(zantoSuccess, s.slot.m_projection->SetSerializedProjectionData(record.data()));
  int delay = 0;
  ASSERT_EQ(zantoSuccess, s.slot.m_seams.UpdateDepthDelay(&delay));
  ASSERT_EQ(2, s.slot.m_depthDelayReader->pendingUpdates());

  s.slot.CreateCamera(0);
  EXPECT_EQ(0, s.slot.m_depthDelayReader->pendingUpdates());
  ASSERT_NE(nullptr, s.slot.m_projection.get());
  EXPECT_FALSE(s.slot.m_projection->IsValid());
  EXPECT_NE(nullptr, s.slot.StreamHandler());
  EXPECT_TRUE(s.slot.Acquire());
  s.slot.Release();
  std::unique_ptr<Stream> stream;
  ASSERT_EQ(zantoSuccess,
            s.slot.m_seams.CreateSyncStream(synctest::SetupOf(synctest::Pair()), stream));
  EXPECT_NE(nullptr, dynamic_cast<SyncStream_1_5*>(stream.get()));
}

}  // namespace

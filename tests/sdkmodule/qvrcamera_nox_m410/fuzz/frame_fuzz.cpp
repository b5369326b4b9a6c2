// The device's frame callback over a real mapped pool, with the frame's record from the input:
// buffer id, data offset, stream scope and up to four plane records (any stream, format, size,
// pitch and offset), beside a read of streams from the input. Each call either imports what
// lies inside its buffer or fails; it always gives the buffer's lock back.
#include <cstring>
#include <exception>
#include <vector>

#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "core/qvr_status.h"
#include "platform/com/atl/atlbase.h"
#include "sdkmodule/qvrcamera_nox_m410/device.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "tests/service/fake_capture_device.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

// Feeds fuzzer bytes to a device's buffer callback as frame records. One World, built on the first
// input, holds the session, scheduler and buffer pool that later inputs share, while each input
// gets its own device and fake capture device. An input sets the stream profiles, starts one read,
// then spends its remaining bytes on callbacks that reuse a single pool buffer. Exceptions of the
// two caught kinds count as a normal refusal, and the lock count is checked after each call. The
// buffer must be unlocked at the end because the pool outlives the input.
constexpr int kW = 16;
constexpr int kH = 8;
// Room for one 16x8 frame at 3 bytes a pixel and one at 2 after the header: 384 + 256 = 640 bytes.
constexpr ULONG kSize = nox::kFrameHeaderSize + kW * kH * 3 + kW * kH * 2;

class NoProjection final : public zanto::Camera {
 public:
  QVRProjection* CreateProjection(std::shared_ptr<nox::CaptureDeviceBase>, QVRSession*,
                                  int) override {
    return nullptr;
  }
};

struct World {
  World() {
    QVRSession_Create(&session);
    QVRSession::ImplDesc templ{};
    templ.group = 0x80000000u;
    templ.subgroup = 0x40000000u;
    void* instance = nullptr;
    session->CreateImpl(&templ, 0, QVRSchedulerService::CUID, &instance);
    scheduler = static_cast<QVRSchedulerService*>(instance);
    pool.Initialize(kSize, 2, TRUE);
  }
  QVRSession* session = nullptr;
  QVRSchedulerService* scheduler = nullptr;
  CJvBufferPoolQvrEx pool;
  std::shared_ptr<nox::ICamera> camera = std::make_shared<NoProjection>();
};

World& TheWorld() {
  static World* world = new World();  // lives for the process: the driver never tears down
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::FuzzInput in(data, size);
  World& world = TheWorld();
  TS_FUZZ_CHECK(world.session && world.scheduler);
  auto fake = std::make_shared<tstest::FakeCaptureDevice>();
  const nox::ProfileInfo colour(QVRImage::PIXEL_FORMAT_RGB24, QVRCapture::STREAM_TYPE_COLOR, 30, kW,
                                kH);
  const nox::ProfileInfo depth(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, kW,
                               kH);
  fake->SetProfiles(false, {colour, depth});
  auto* device = new nox::Device(world.camera, fake, *world.session, *world.scheduler, 0);
  QVRCapture::Device::StreamProfileSet set{};
  // Minimum and maximum rate are both 30, the rate of the fake's profiles, so the requested set
  // matches what the fake offers.
  for (const nox::ProfileInfo& p : {colour, depth}) {
    auto& slot = set.profiles[nox::StreamIndex(p.streamType)];
    slot.imageInfo = {p.width, p.height, p.format, 0};
    slot.frameRate.min = slot.frameRate.max = 30;
  }
  TS_FUZZ_CHECK(device->SetStreamProfileSet(&set) == 0);
  QVRCapture::Sample sample{};
  QVRSyncPoint* sp = nullptr;
  // The result is ignored because the input may pick a selection that is refused; sp starts null
  // so the end can tell whether there is a read to check.
  device->ReadStreamsAsync(static_cast<QVRCapture::StreamType>(in.U8() % 4), &sample, &sp);

  CJvBufferQvr* buffer = world.pool.GetFreeBuffer();
  TS_FUZZ_CHECK(buffer != nullptr);
  std::memset(buffer->HandToCamera(), 0x5A, kSize - nox::kFrameHeaderSize);
  while (!in.empty()) {
    _JvSampleMetaData meta{};
    // A first byte of 0xFF passes a null record, but the record's bytes are still consumed.
    const bool withRecord = in.U8() != 0xFF;
    // The signed casts let negative values through: 0xFF becomes id -1, and 0xFFFF below becomes
    // offset -1.
    meta.bufId = static_cast<int8_t>(in.U8());
    meta.ctxId = buffer->ContextId();
    meta.dataOffset = static_cast<int16_t>(in.U16());
    meta.streamTypeScope = in.U8();
    std::vector<nox::ImageInfo> planes(in.U8() % 5);
    for (nox::ImageInfo& p : planes) {
      p.timeStamp = in.U8();
      p.streamType = static_cast<QVRCapture::StreamType>(in.U8());
      const uint8_t format = in.U8();
      // Keeps formats near two small ranges: byte 0x07 gives 0x10002, byte 0x81 gives 0x20000.
      p.format = static_cast<QVRImage::PixelFormat>(format < 0x80 ? 0x10000 + format % 5
                                                                  : 0x20000 + format % 3);
      p.width = static_cast<int16_t>(in.U16());
      p.height = static_cast<int16_t>(in.U16());
      p.pitch = static_cast<int16_t>(in.U16());
      p.offset = static_cast<int32_t>(in.U32());
    }
    TS_FUZZ_CHECK(SUCCEEDED(tstest::FakeCaptureDevice::FillPlanes(planes, &meta.planes)));
    try {
      device->OnBufferAvailable(buffer, withRecord ? &meta : nullptr);
    } catch (const std::exception&) {
    } catch (const ATL::CAtlException&) {
    }
    // Reached after a caught exception too, so the plane array is freed before the next round
    // makes a new one.
    VariantClear(&meta.planes);
    TS_FUZZ_CHECK(buffer->LockCount() == 1);
  }
  buffer->UnLock();
  device->Release();  // fails a read still pending
  if (sp) {
    // A zero timeout does not wait, so the read must already have finished or been aborted by the
    // release above.
    const qvrStatus status = sp->Synchronize(0);
    TS_FUZZ_CHECK(status == 0 || status == QVR_STATUS_EXEC_ABORTED);
    sp->Release();
  }
  for (QVRImage* image : sample.images) {
    if (image) image->Release();
  }
  return 0;
}

/*
 * Turns raw camera samples into filled wrappers and hands them to the importer's callback. The
 * base constructor works out plane and raw sample sizes and builds the processor chain; the
 * derived constructors then allocate the wrappers. A sample passes the order check, takes a
 * wrapper from the pool, has its length checked, runs through the processors, is stamped and is
 * delivered. Without a pending order it is only counted. The colour and depth paths share the
 * order count, the pool and the time stamps used to count missed frames.
 */
#include "hwlib/streams/handler/stream.h"

#include "hwlib/base/log_service.h"
#include "hwlib/streams/processors/processing_chain.h"
#include "hwlib/streams/handler/stream_host.h"
#include "platform/win32/timeapi.h"

using namespace Zanto;
using namespace zanto_streams;

Stream::Stream(const StreamSetup& setup, StreamHost& host)
    : m_handle(setup.handle),
      m_profile(setup.profile),
      m_imageCallback(setup.imageCallback),
      m_pool(setup.profile, setup.handle, setup.memoryInitCallback, setup.getBufferCallback,
             setup.freeBufferCallback),
      m_cameraIndex(setup.cameraIndex),
      m_host(host),
      m_generation(host.Generation()) {
  // The sizes must be known before AllocateStreamWrapperMemory runs, which the derived
  // constructors call as soon as this one returns. A raw byte count is computed only for a part
  // the stream has.
  m_sizes = ComputePlaneSizes(m_profile, m_generation);
  if (StreamHasColor(m_profile.streamType)) m_rawColorBytes = RawColorSampleBytes(m_profile);
  if (StreamHasDepth(m_profile.streamType))
    m_rawDepthBytes = RawDepthSampleBytes(m_profile, m_generation);
  m_processor = std::make_unique<CompositeSurfaceProcessor>(m_profile, m_cameraIndex, host);
  (void)BuildProcessingStructure();
}

Stream::~Stream() {
  // The processors go first, while the wrappers and planes they fill still exist.
  m_processor.reset();
  FreeStreamWrapperMemory();
}

ColorStream::ColorStream(const StreamSetup& setup, StreamHost& host) : Stream(setup, host) {
  // A constructor has no return value, so the outcome is kept in a member. An object whose
  // allocation failed still exists and has to be checked before use.
  m_allocationStatus = AllocateStreamWrapperMemory();
}

DepthStream::DepthStream(const StreamSetup& setup, StreamHost& host) : Stream(setup, host) {
  m_allocationStatus = AllocateStreamWrapperMemory();
}

TZANTO_STATUS Stream::BuildProcessingStructure() {
  ZLOG_INFO("Stream::BuildProcessingStructure Called");
  return zanto_processors::BuildProcessingChain(*m_processor, m_profile, m_cameraIndex, m_host);
}

TZANTO_STATUS Stream::AllocateStreamWrapperMemory() {
  ZLOG_INFO("Stream::AllocateStreamWrapperMemory Called");
  // A stream that adds wrappers after its base made the first set calls this again: the
  // wrappers that already have their planes keep them.
  return m_pool.AddSet(m_sizes, ExternalBlockSize(m_profile, m_sizes));
}

TZANTO_STATUS Stream::FreeStreamWrapperMemory() {
  ZLOG_INFO("Stream::FreeStreamWrapperMemory Called");
  m_pool.Free();
  return zantoSuccess;
}

// Returns null when the pool has nothing to give; callers must handle that, and both image paths
// then put the frame order back.
TZANTOStreamWrapper* Stream::RequestStreamWrapper() {
  TZANTOStreamWrapper* wrapper = m_pool.Request();
  if (!wrapper) {
    ZLOG_WARN("SyncStreamBase::RequestStreamWrapper returned Null! All stream wrappers are in use");
  }
  return wrapper;
}

bool Stream::OwnsWrapper(const TZANTOStreamWrapper* wrapper) const { return m_pool.Owns(wrapper); }

int Stream::freeWrappers() const { return m_pool.freeCount(); }

TZANTO_STATUS Stream::ReleaseStreamWrapper(TZANTOStreamWrapper* wrapper) {
  m_pool.Release(wrapper);
  return zantoSuccess;
}

// Only looks at the count. The caller takes the order itself with fetch_sub once it goes on with
// the frame.
bool Stream::IsImageOrdered() {
  if (m_pendingRequests.load() > 0) return true;
  ZLOG_DEBUG("Depth frame was droped because image was not ordered");
  return false;
}

void Stream::Deliver(TZANTOStreamWrapper* wrapper) {
  if (m_imageCallback) m_imageCallback(wrapper);
}

TZANTO_STATUS Stream::GetDepthResolutionSize(int& width, int& height) const {
  int w = 0, h = 0;
  // The size goes into locals first, so an unlisted resolution leaves the caller's variables as
  // they were.
  if (!ResolutionSize(m_profile.depthResolution, w, h)) return zantoNotSupported;
  width = w;
  height = h;
  return zantoSuccess;
}

TZANTO_STATUS Stream::GetColorResolutionSize(int& width, int& height) const {
  int w = 0, h = 0;
  if (!ResolutionSize(m_profile.colorResolution, w, h)) return zantoNotSupported;
  width = w;
  height = h;
  return zantoSuccess;
}

// Divides the gap between two stamps by the frame period and takes off the one frame that was
// expected. At rate 30 the period is 333333, so a gap of 999999 gives 3 - 1 = 2 missed frames. The
// first frame has no predecessor and reports 0.
int Stream::CountMissedFrames() {
  if (m_firstPeriod) {
    m_firstPeriod = false;
    return 0;
  }
  int rate = m_profile.fps;
  // The profile holds twice the delivered rate for this format, because a pair of images makes one
  // frame: 60 is counted as 30.
  if (m_profile.streamType == StreamType_Depth && m_profile.depthFormat == DepthFormat_RelativeIR)
    rate /= 2;
  const int64_t period = FramePeriod100ns(rate);
  if (period == 0) return 0;
  return static_cast<int>((m_currentTimeStamp - m_previousTimeStamp) / period - 1);
}

// The order matters: the count compares the new stamp with the previous one, so the previous one
// may be replaced only afterwards. Frames dropped or failed before this call leave both stamps
// alone, and their time shows up in the next frame's count.
void Stream::StampDelivery(TZANTOStreamWrapper* wrapper, int64_t timeStamp) {
  m_currentTimeStamp = timeStamp;
  wrapper->missedFrames = CountMissedFrames();
  m_previousTimeStamp = m_currentTimeStamp;
  GetSystemTime(&wrapper->systemTime);
}

TZANTO_STATUS Stream::OnDepthImageReady(const VideoSample& sample) {
  if (m_profile.streamType == StreamType_Color) return zantoFailure;
  if (!IsImageOrdered()) {
    if (m_profile.depthFormat == DepthFormat_RelativeIR) {
      // Relative infrared delivers one frame per pair of images.
      if (++m_skippedRelativeIrCount % 2 == 0) m_depthFrameCounter.fetch_add(1);
    } else {
      m_depthFrameCounter.fetch_add(1);
    }
    return zantoSuccess;
  }
  m_pendingRequests.fetch_sub(1);

  // The wrapper reserved by the previous call becomes this frame's, and a new one is reserved
  // behind it. The first call has no reserve and takes two, so the depth path needs one free
  // wrapper beyond the frame it is filling.
  TZANTOStreamWrapper* wrapper = m_nextWrapper ? m_nextWrapper : RequestStreamWrapper();
  m_nextWrapper = RequestStreamWrapper();
  if (!wrapper || !m_nextWrapper) {
    // Without a reserve the frame cannot be linked to a next wrapper, so it is given up and its
    // wrapper goes back to the pool. The next call starts again from an empty reserve.
    if (wrapper) ReleaseStreamWrapper(wrapper);
    // The order stays: an importer that orders one frame at a time would otherwise stall.
    ReturnFrameOrder();
    return zantoOutOfMemory;
  }
  // The processors reach the reserved wrapper through this link, which lets them store infrared
  // data for the following frame.
  wrapper->nextWrapper = m_nextWrapper;

  unsigned char* image = sample.data;
  TZANTO_STATUS status = sample.status;
  const int64_t timeStamp = static_cast<int64_t>(sample.timeStamp);
  // A sample shorter than the profile's raw frame is delivered as a failed one, never read.
  if (image && !SampleFits(sample.size, m_rawDepthBytes)) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  if (!image) {
    // A failed sample is still delivered, so the importer learns the status and its order is used
    // up. The null planes keep it from reading the wrapper's old image. The frame counter and the
    // time stamps do not move.
    wrapper->depthImage = nullptr;
    wrapper->irImage = nullptr;
    wrapper->uvMap = nullptr;
    wrapper->vertices = nullptr;
    wrapper->status = status;
    Deliver(wrapper);
    return zantoSuccess;
  }

  wrapper->profile = m_profile;
  wrapper->streamHandle = m_handle;
  // A wrapper that once carried a failed sample must not carry its status on.
  wrapper->status = zantoSuccess;
  wrapper->depthBufferId = WrapperBufferId(sample.buffer);
  wrapper->timeStamp = timeStamp;
  wrapper->depthTimeStamp = timeStamp;

  // The image gives no frame of its own, so the order and the wrapper go back and the frame
  // counter stays. The reserved wrapper is kept and becomes the next image's.
  if (m_processor->ProcessFrame(SurfaceFrame{.depth = sample}, wrapper) ==
      zantoRelativeIRImageToBeDropped) {
    ReturnFrameOrder();
    ReleaseStreamWrapper(wrapper);
    return zantoSuccess;
  }

  StampDelivery(wrapper, timeStamp);
  wrapper->depthSystemTime = wrapper->systemTime;
  // fetch_add returns the old value, so the first delivered number is 1 if nothing was skipped.
  // Frames that nobody ordered were counted too, and the importer sees them as gaps in
  // frameNumber.
  const int counter = m_depthFrameCounter.fetch_add(1) + 1;
  wrapper->frameNumber = counter;

  // The counter must have reached exactly 1. If earlier frames went by without an order, the first
  // one processed here has a higher number and is delivered.
  if (counter == 1 && m_profile.fps > 15 && m_profile.intensityAddition != IntensityAddition_None) {
    // The first frame only filled the reserved wrapper's infrared image.
    ZLOG_DEBUG("First frame of IR Sync droped after saving the IR for next frame.\n");
    ReleaseStreamWrapper(wrapper);
    // Its order stays for the next frame, kept here: a replacement ordered through the state
    // machine would take the camera mutex on the reader thread.
    ReturnFrameOrder();
    return zantoFirstSyncedIRFrameDropped;
  }
  Deliver(wrapper);
  return zantoSuccess;
}

TZANTO_STATUS Stream::OnColorImageReady(const VideoSample& sample) {
  if (m_profile.streamType == StreamType_Depth) return zantoSuccess;
  if (!IsImageOrdered()) {
    ZLOG_DEBUG("Color frame was droped because image was not ordered");
    m_colorFrameCounter.fetch_add(1);
    return zantoSuccess;
  }
  m_pendingRequests.fetch_sub(1);
  // Counted before a wrapper is requested, unlike in the depth path, so a colour frame lost for
  // want of a wrapper, or delivered as failed, also leaves a gap in the numbers.
  const int counter = m_colorFrameCounter.fetch_add(1) + 1;
  // Colour needs no data from a neighbouring frame, so one wrapper is enough and none is held in
  // reserve.
  TZANTOStreamWrapper* wrapper = RequestStreamWrapper();
  if (!wrapper) {
    // The order stays: an importer that orders one frame at a time would otherwise stall.
    ReturnFrameOrder();
    return zantoOutOfMemory;
  }

  unsigned char* image = sample.data;
  TZANTO_STATUS status = sample.status;
  const int64_t timeStamp = static_cast<int64_t>(sample.timeStamp);
  if (image && !SampleFits(sample.size, m_rawColorBytes)) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  if (!image) {
    wrapper->colorImage = nullptr;
    wrapper->status = status;
    Deliver(wrapper);
    return zantoSuccess;
  }

  wrapper->profile = m_profile;
  wrapper->streamHandle = m_handle;
  wrapper->status = zantoSuccess;
  wrapper->colorBufferId = WrapperBufferId(sample.buffer);
  wrapper->frameNumber = counter;
  wrapper->timeStamp = timeStamp;
  wrapper->colorTimeStamp = timeStamp;
  (void)m_processor->ProcessFrame(SurfaceFrame{.color = sample}, wrapper);

  StampDelivery(wrapper, timeStamp);
  wrapper->colorSystemTime = wrapper->systemTime;
  Deliver(wrapper);
  return zantoSuccess;
}

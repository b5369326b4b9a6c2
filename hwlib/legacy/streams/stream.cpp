/*
 * Turns raw camera samples into frame wrappers and passes them to the image callback. The
 * constructor computes the sizes and builds the processor chain, but the wrapper pool is filled
 * separately by AllocateStreamWrapperMemory, which has to come before the first image.
 * OnDepthImage and OnColorImage follow the same path: take one pending request, get a wrapper,
 * check the sample, run the chain, number the frame and deliver it. Delivered wrappers are not
 * released here; they come back through ReleaseFrame.
 */
#include "hwlib/legacy/streams/stream.h"

#include <string>

#include "hwlib/legacy/base/log_service.h"
#include "platform/win32/timeapi.h"

using namespace Zanto;
using namespace zantodll_streams;

namespace {

// Above this rate a frame's infrared image travels with the next frame, so the first frame of
// such a stream is kept back.
constexpr int kIrWithNextFrameAboveFps = 15;

}  // namespace

// A failed chain does not stop construction. It leaves m_hasChain false, and images that arrive
// are then delivered as failed frames.
Stream::Stream(const StreamSetup& setup)
    : m_handle(setup.handle),
      m_cameraIndex(setup.cameraIndex),
      m_profile(setup.profile),
      m_depthOutputType(setup.depthOutputType),
      m_colorOutputType(setup.colorOutputType),
      m_imageCallback(setup.imageCallback),
      m_pool(setup.profile, setup.handle, setup.memoryInitCallback, setup.getBufferCallback,
             setup.freeBufferCallback),
      m_userData(setup.userData),
      m_processorFactory(setup.processors),
      m_processor(std::make_unique<CompositeSurfaceProcessor>(setup.cameraIndex)) {
  // The sizes are fixed here for the life of the stream, from its own copy of the profile.
  m_sizes = ComputePlaneSizes(m_profile);
  if (StreamHasColor(m_profile.streamType)) m_rawColorBytes = RawColorSampleBytes(m_profile);
  if (StreamHasDepth(m_profile.streamType)) m_rawDepthBytes = RawDepthSampleBytes(m_profile);
  m_hasChain = BuildProcessingStructure() == zantoSuccess;
}

Stream::~Stream() {
  // The processors go before the wrappers whose planes they write to.
  m_processor.reset();
  FreeStreamWrapperMemory();
}

// Run once, by the constructor. The factory adds to the existing m_processor, so a second call
// would put the same processors into the chain twice.
TZANTO_STATUS Stream::BuildProcessingStructure() {
  ZantoLog(LogLevel_Debug, "Stream::BuildProcessingStructure Called");
  if (!m_processorFactory) {
    // Nothing builds the chain: every frame is refused rather than delivered unprocessed.
    ZANTO_FAILURE_LINE("Stream");
    return zantoFailure;
  }
  return m_processorFactory->BuildChain(*m_processor, m_profile, m_cameraIndex, m_userData);
}

TZANTO_STATUS Stream::AllocateStreamWrapperMemory() {
  ZantoLog(LogLevel_Debug, "Stream::AllocateStreamWrapperMemory Called");
  if (!m_pool.empty()) return zantoSuccess;  // made once
  const TZANTO_STATUS status = m_pool.AddSet(m_sizes, ExternalBlockSize(m_profile, m_sizes));
  if (status != zantoSuccess) {
    // A pool that cannot be completed is given back whole.
    ZANTO_FAILURE_LINE("Stream");
    FreeStreamWrapperMemory();
  }
  return status;
}

TZANTO_STATUS Stream::FreeStreamWrapperMemory() {
  m_pool.Free();
  // This pointer refers to a wrapper of the pool just freed. If it were kept, the next depth image
  // would be written into it.
  m_nextWrapper = nullptr;
  return zantoSuccess;
}

TZANTOStreamWrapper* Stream::RequestStreamWrapper() { return m_pool.Request(); }

bool Stream::OwnsWrapper(const TZANTOStreamWrapper* wrapper) const { return m_pool.Owns(wrapper); }

int Stream::freeWrappers() const { return m_pool.freeCount(); }

TZANTO_STATUS Stream::ReleaseFrame(TZANTOStreamWrapper* wrapper) {
  m_pool.Release(wrapper);
  return zantoSuccess;
}

// Takes one request without letting the count fall below 0. When the exchange fails, pending is
// reloaded with the current count and tested again. With one request left and two callers, one
// gets true and the other sees 0 and gets false.
bool Stream::TakeFrameRequest() {
  int pending = m_pendingRequests.load();
  while (pending > 0) {
    if (m_pendingRequests.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

void Stream::Deliver(TZANTOStreamWrapper* wrapper) {
  if (m_imageCallback) m_imageCallback(wrapper);
}

// Clears the image pointers so that the receiver cannot take old or half-written planes for this
// frame, then delivers the wrapper with the failure status. The caller sets the stream handle and
// the time stamps beforehand.
void Stream::DeliverFailed(TZANTOStreamWrapper* wrapper, TZANTO_STATUS status) {
  wrapper->depthImage = nullptr;
  wrapper->irImage = nullptr;
  wrapper->uvMap = nullptr;
  wrapper->vertices = nullptr;
  wrapper->colorImage = nullptr;
  wrapper->status = status;
  GetSystemTime(&wrapper->systemTime);
  Deliver(wrapper);
}

// Needs two wrappers at a time, the one to deliver now and the one for the next frame. The
// returned status is for the caller that brought the sample and can differ from the one the
// wrapper carries.
TZANTO_STATUS Stream::OnDepthImage(const VideoSample& sample) {
  if (!StreamHasDepth(m_profile.streamType)) return zantoFailure;
  const bool relativeIr = m_profile.depthFormat == DepthFormat_RelativeIR;
  // An image nobody ordered is dropped but still counted, so the gap shows in the frame numbers:
  // after frame 5, two such images make the next delivered frame 8. For relative infrared the two
  // count as one.
  if (!TakeFrameRequest()) {
    ZantoLog(LogLevel_Debug, "Depth frame was droped because image was not ordered");
    // Relative infrared delivers one frame per pair of images.
    if (!relativeIr || ++m_unorderedRelativeIr % 2 == 0) m_frameCounter.fetch_add(1);
    return zantoSuccess;
  }

  // The wrapper set aside by the previous call is used first, since it may already hold infrared
  // data meant for this frame. The first call has none and requests both.
  TZANTOStreamWrapper* wrapper = m_nextWrapper ? m_nextWrapper : RequestStreamWrapper();
  m_nextWrapper = RequestStreamWrapper();
  // The current wrapper goes back to the pool. A next wrapper that was obtained stays in
  // m_nextWrapper for a later call.
  if (!wrapper || !m_nextWrapper) {
    if (wrapper) ReleaseFrame(wrapper);
    // Nothing was delivered: the order stays for the next frame.
    ReturnFrameRequest();
    ZANTO_FAILURE_LINE("Stream");
    return zantoOutOfMemory;
  }
  // Must be linked before the chain runs, because infrared that belongs to the next frame is
  // written through it.
  wrapper->nextWrapper = m_nextWrapper;

  unsigned char* image = sample.data;
  TZANTO_STATUS status = sample.status;
  const uint64_t timeStamp = sample.timeStamp;
  TZANTO_STATUS result = zantoSuccess;
  if (image && !SampleFits(sample.size, m_rawDepthBytes)) {
    // Shorter than the profile's raw frame: never read, delivered as a failed frame.
    ZANTO_FAILURE_LINE("Stream");
    image = nullptr;
    status = result = zantoFrameFailure;
  }
  // A null image from the camera is delivered with the sample's own status, or with
  // zantoFrameFailure if that says success, and the caller still gets zantoSuccess. A short sample
  // or a missing chain is reported to both.
  if (!image || !m_hasChain) {
    if (image) status = result = zantoFailure;
    wrapper->streamHandle = m_handle;
    wrapper->timeStamp = wrapper->depthTimeStamp = static_cast<int64_t>(timeStamp);
    DeliverFailed(wrapper, status != zantoSuccess ? status : zantoFrameFailure);
    return result;
  }

  // Everything the processors read from the wrapper is set before ProcessFrame. The relative
  // infrared processor, for one, compares wrapper->timeStamp between calls.
  wrapper->profile = m_profile;
  wrapper->streamHandle = m_handle;
  wrapper->status = zantoSuccess;  // a wrapper that once carried a failure carries it no more
  wrapper->depthBufferId = WrapperBufferId(sample.buffer);
  wrapper->timeStamp = static_cast<int64_t>(timeStamp);
  wrapper->depthTimeStamp = static_cast<int64_t>(timeStamp);
  const TZANTO_STATUS processed = m_processor->ProcessFrame(SurfaceFrame{.depth = sample}, wrapper);
  // Comes back for the first image of a pair and for a pair too far apart. Returning the request
  // lets one order cover both images, and the wrapper goes back unused.
  if (processed == zantoRelativeIRImageToBeDropped) {
    ReturnFrameRequest();
    ReleaseFrame(wrapper);
    return zantoSuccess;
  }
  if (processed != zantoSuccess) {
    // The planes may be half written: the frame goes out failed, never as a good one.
    DeliverFailed(wrapper, processed);
    return processed;
  }

  // The profile's rate counts single images, so pairs come at half of it: 120 becomes 60, a period
  // of 166666 units.
  const int rate = relativeIr ? m_profile.fps / 2 : m_profile.fps;
  const int64_t now = static_cast<int64_t>(timeStamp);
  wrapper->missedFrames = m_firstDelivery ? 0 : MissedFrames(m_previousTimeStamp, now, rate);
  // Moved on only after successful processing, so a failed frame counts as missed in the next good
  // one. At rate 30, with good frames at 0 and 666666 and a failed one between, missedFrames is 1.
  m_previousTimeStamp = now;
  const bool first = m_firstDelivery;
  m_firstDelivery = false;
  GetSystemTime(&wrapper->systemTime);
  // fetch_add returns the old value, so adding 1 gives this frame its own number, starting at 1.
  const int counter = m_frameCounter.fetch_add(1) + 1;
  wrapper->frameNumber = counter;

  // The frame is dropped only here, after it has been counted and its stamp stored. The first
  // delivered frame therefore has number 2 or higher and measures its gap from the dropped one.
  if (first && m_profile.fps > kIrWithNextFrameAboveFps && m_profile.irEnabled == 1) {
    // Its infrared image went into the wrapper kept for the next frame.
    ZantoLog(LogLevel_Debug, "First frame of IR Sync droped after saving the IR for next frame.\n");
    ReleaseFrame(wrapper);
    // Its order stays for the next frame, kept here: a replacement ordered through the state
    // machine would take the camera mutex on the reader thread.
    ReturnFrameRequest();
    return zantoFirstSyncedIRFrameDropped;
  }
  ZantoLog(LogLevel_Debug, "FrameNumber = " + std::to_string(counter));
  // The wrapper belongs to the receiver from here on and may be released inside the callback, so
  // it is not touched afterwards.
  Deliver(wrapper);
  return zantoSuccess;
}

// Works like the depth path but with a single wrapper, as no part of a colour image is carried
// over to the next frame.
TZANTO_STATUS Stream::OnColorImage(const VideoSample& sample) {
  if (!StreamHasColor(m_profile.streamType)) return zantoSuccess;  // a depth stream ignores colour
  if (!TakeFrameRequest()) {
    ZantoLog(LogLevel_Debug, "Color frame was droped because image was not ordered");
    m_frameCounter.fetch_add(1);
    return zantoSuccess;
  }
  TZANTOStreamWrapper* wrapper = RequestStreamWrapper();
  if (!wrapper) {
    ReturnFrameRequest();
    ZANTO_FAILURE_LINE("Stream");
    return zantoOutOfMemory;
  }
  // Counted before the sample is checked, so a failed colour frame also carries its own number.
  const int counter = m_frameCounter.fetch_add(1) + 1;

  unsigned char* image = sample.data;
  TZANTO_STATUS status = sample.status;
  const uint64_t timeStamp = sample.timeStamp;
  TZANTO_STATUS result = zantoSuccess;
  // The processors do not check the sample's length themselves, so a short one has to be stopped
  // here.
  if (image && !SampleFits(sample.size, m_rawColorBytes)) {
    ZANTO_FAILURE_LINE("Stream");
    image = nullptr;
    status = result = zantoFrameFailure;
  }
  if (!image || !m_hasChain) {
    if (image) status = result = zantoFailure;
    wrapper->streamHandle = m_handle;
    wrapper->frameNumber = counter;
    wrapper->timeStamp = wrapper->colorTimeStamp = static_cast<int64_t>(timeStamp);
    DeliverFailed(wrapper, status != zantoSuccess ? status : zantoFrameFailure);
    return result;
  }

  // The colour processors read their format and size from this copy, so it must be in place before
  // the chain runs.
  wrapper->profile = m_profile;
  wrapper->streamHandle = m_handle;
  wrapper->status = zantoSuccess;
  wrapper->colorBufferId = WrapperBufferId(sample.buffer);
  wrapper->timeStamp = static_cast<int64_t>(timeStamp);
  wrapper->colorTimeStamp = static_cast<int64_t>(timeStamp);
  wrapper->frameNumber = counter;
  const TZANTO_STATUS processed = m_processor->ProcessFrame(SurfaceFrame{.color = sample}, wrapper);
  // Leaves before the time stamp is stored, so the next good frame includes this one in its missed
  // count.
  if (processed != zantoSuccess) {
    DeliverFailed(wrapper, processed);
    return processed;
  }
  const int64_t now = static_cast<int64_t>(timeStamp);
  wrapper->missedFrames =
      m_firstDelivery ? 0 : MissedFrames(m_previousTimeStamp, now, m_profile.fps);
  m_previousTimeStamp = now;
  m_firstDelivery = false;
  GetSystemTime(&wrapper->systemTime);
  Deliver(wrapper);
  return zantoSuccess;
}

#include "hwlib/streams/handler/stream.h"

#include <cstdlib>
#include <cstring>

#include "hwlib/api/base/log_service.h"
#include "hwlib/streams/processors/processing_chain.h"
#include "hwlib/streams/handler/stream_host.h"
#include "platform/win32/timeapi.h"

using namespace Zanto;
using namespace zanto_streams;

namespace {

void WriteHeader(unsigned char* block, uint32_t planeSize, int width, int height) {
  const TZANTOBlockHeader header{kBlockHeaderBytes, planeSize, static_cast<uint32_t>(width),
                                 static_cast<uint32_t>(height)};
  std::memcpy(block, &header, sizeof(header));
}

bool HasColor(TStreamType type) {
  return type == StreamType_Color || type == StreamType_ColorAndDepth;
}
bool HasDepth(TStreamType type) {
  return type == StreamType_Depth || type == StreamType_ColorAndDepth;
}

}  // namespace

Stream::Stream(const StreamSetup& setup, StreamHost& host)
    : m_handle(setup.handle),
      m_profile(setup.profile),
      m_imageCallback(setup.imageCallback),
      m_cameraIndex(setup.cameraIndex),
      m_host(host),
      m_generation(host.Generation()) {
  if (setup.getBufferCallback && setup.freeBufferCallback && setup.memoryInitCallback) {
    m_getBufferCallback = setup.getBufferCallback;
    m_freeBufferCallback = setup.freeBufferCallback;
    m_memoryInitCallback = setup.memoryInitCallback;
    m_externalMemory = true;
  }
  m_sizes = ComputePlaneSizes(m_profile, m_generation);
  if (HasColor(m_profile.streamType)) m_rawColorBytes = RawColorSampleBytes(m_profile);
  if (HasDepth(m_profile.streamType))
    m_rawDepthBytes = RawDepthSampleBytes(m_profile, m_generation);
  m_processor = std::make_unique<CompositeSurfaceProcessor>(m_profile, m_cameraIndex, host);
  (void)BuildProcessingStructure();
}

Stream::~Stream() {
  m_processor.reset();
  FreeStreamWrapperMemory();
  m_wrappers.clear();
}

ColorStream::ColorStream(const StreamSetup& setup, StreamHost& host) : Stream(setup, host) {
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
  for (int i = 0; i < kStreamPoolSize; ++i) {
    auto wrapper = std::make_unique<TZANTOStreamWrapper>();
    std::memset(static_cast<void*>(wrapper.get()), 0, sizeof(TZANTOStreamWrapper));
    wrapper->profile = m_profile;
    wrapper->streamHandle = m_handle;
    TZANTOStreamWrapper* key = wrapper.get();
    m_wrappers.try_emplace(key).first->second.wrapper = std::move(wrapper);
  }

  const TStreamType type = m_profile.streamType;
  const PlaneSizes& s = m_sizes;
  if (m_externalMemory) {
    m_memoryInitCallback(m_profile.userContext, static_cast<int>(ExternalBlockSize(m_profile, s)),
                         kStreamPoolSize);
  }

  for (auto& [key, slot] : m_wrappers) {
    // A stream that adds wrappers after its base made the first set calls this again: the
    // wrappers that already have their planes keep them.
    if (slot.colorBlock || slot.depthBlock) continue;
    TZANTOStreamWrapper* w = key;
    unsigned char* colorBlock = nullptr;
    if (HasColor(type)) {
      if (m_externalMemory) {
        m_getBufferCallback(m_profile.userContext, &colorBlock);
        if (!colorBlock) return zantoMemoryAllocationCBFailed;
      } else {
        colorBlock = static_cast<unsigned char*>(std::malloc(s.color + kBlockHeaderBytes));
        if (!colorBlock) return zantoOutOfMemory;
      }
      slot.colorBlock = w->colorBlock = colorBlock;
      WriteHeader(colorBlock, s.color, s.colorWidth, s.colorHeight);
      slot.colorImage = w->colorImage = colorBlock + kBlockHeaderBytes;
      w->colorImageSize = s.color;
    }
    if (!HasDepth(type)) continue;

    unsigned char* depthBlock = nullptr;
    if (m_externalMemory) {
      if (type == StreamType_Depth) {
        m_getBufferCallback(m_profile.userContext, &depthBlock);
        if (!depthBlock) return zantoMemoryAllocationCBFailed;
      } else {
        depthBlock = colorBlock + kBlockHeaderBytes + s.color;
      }
    } else if (s.depth != 0) {
      depthBlock = static_cast<unsigned char*>(std::malloc(s.depth + kBlockHeaderBytes));
      if (!depthBlock) return zantoOutOfMemory;
    }
    // An external block is recorded even without a depth plane, so it goes back to the importer.
    slot.depthBlock = w->depthBlock = depthBlock;
    if (s.depth != 0) {
      WriteHeader(depthBlock, s.depth, s.depthWidth, s.depthHeight);
      slot.depthImage = w->depthImage = depthBlock + kBlockHeaderBytes;
      w->depthImageSize = s.depth;
    }
    // The further planes follow the depth plane in an external block; each is an allocation of
    // its own in library memory.
    uint32_t offset = kBlockHeaderBytes + s.depth;
    auto place = [&](uint32_t size, unsigned char*& wrapperPlane, unsigned char*& slotPlane,
                     uint32_t& wrapperSize) {
      if (size == 0) return true;
      unsigned char* plane = nullptr;
      if (m_externalMemory) {
        plane = depthBlock + offset;
        offset += size;
      } else {
        plane = static_cast<unsigned char*>(std::malloc(size));
        if (!plane) return false;
      }
      slotPlane = wrapperPlane = plane;
      wrapperSize = size;
      return true;
    };
    if (!place(s.infrared, w->irImage, slot.irImage, w->irImageSize) ||
        !place(s.uvMap, w->uvMap, slot.uvMap, w->uvMapSize) ||
        !place(s.vertices, w->vertices, slot.vertices, w->verticesSize)) {
      return zantoOutOfMemory;
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS Stream::FreeStreamWrapperMemory() {
  ZLOG_INFO("Stream::FreeStreamWrapperMemory Called");
  for (auto& [key, slot] : m_wrappers) {
    // The slot's own record of the planes: the wrapper's fields may be nulled for a failed
    // delivery or changed by the importer.
    if (m_externalMemory) {
      if (slot.colorBlock) m_freeBufferCallback(key, slot.colorBlock);
      if (m_profile.streamType != StreamType_ColorAndDepth && slot.depthBlock)
        m_freeBufferCallback(key, slot.depthBlock);
    } else {
      std::free(slot.colorBlock);
      std::free(slot.depthBlock);
      std::free(slot.irImage);
      std::free(slot.uvMap);
      std::free(slot.vertices);
    }
  }
  m_wrappers.clear();
  return zantoSuccess;
}

TZANTOStreamWrapper* Stream::RequestStreamWrapper() {
  for (auto& [key, slot] : m_wrappers) {
    int expected = 1;
    if (slot.free.compare_exchange_strong(expected, 0)) return key;
  }
  ZLOG_WARN("SyncStreamBase::RequestStreamWrapper returned Null! All stream wrappers are in use");
  return nullptr;
}

bool Stream::OwnsWrapper(const TZANTOStreamWrapper* wrapper) const {
  return m_wrappers.count(const_cast<TZANTOStreamWrapper*>(wrapper)) != 0;
}

int Stream::freeWrappers() const {
  int n = 0;
  for (const auto& entry : m_wrappers) n += entry.second.free.load();
  return n;
}

TZANTO_STATUS Stream::ReleaseStreamWrapper(TZANTOStreamWrapper* wrapper) {
  auto it = m_wrappers.find(wrapper);
  if (it == m_wrappers.end()) return zantoSuccess;
  WrapperSlot& slot = it->second;
  wrapper->depthImage = slot.depthImage;
  wrapper->irImage = slot.irImage;
  wrapper->uvMap = slot.uvMap;
  wrapper->vertices = slot.vertices;
  wrapper->colorImage = slot.colorImage;
  slot.free.exchange(1);
  return zantoSuccess;
}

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

int Stream::CountMissedFrames() {
  if (m_firstPeriod) {
    m_firstPeriod = false;
    return 0;
  }
  int rate = m_profile.fps;
  if (m_profile.streamType == StreamType_Depth && m_profile.depthFormat == DepthFormat_RelativeIR)
    rate /= 2;
  const int64_t period = FramePeriod100ns(rate);
  if (period == 0) return 0;
  return static_cast<int>((m_currentTimeStamp - m_previousTimeStamp) / period - 1);
}

void Stream::StampDelivery(TZANTOStreamWrapper* wrapper, int64_t timeStamp) {
  m_currentTimeStamp = timeStamp;
  wrapper->missedFrames = CountMissedFrames();
  m_previousTimeStamp = m_currentTimeStamp;
  GetSystemTime(&wrapper->systemTime);
}

TZANTO_STATUS Stream::OnDepthImageReady(unsigned char* image, int64_t size, int64_t bufferId,
                                        int64_t timeStamp, int64_t, TZANTO_STATUS status) {
  return OnDepthImageReady(image, size, bufferId, timeStamp, status);
}

TZANTO_STATUS Stream::OnColorImageReady(unsigned char* image, int64_t size, int64_t bufferId,
                                        int64_t timeStamp, int64_t, TZANTO_STATUS status) {
  return OnColorImageReady(image, size, bufferId, timeStamp, status);
}

TZANTO_STATUS Stream::OnDepthImageReady(unsigned char* image, int64_t size, int64_t bufferId,
                                        int64_t timeStamp, TZANTO_STATUS status) {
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

  TZANTOStreamWrapper* wrapper = m_nextWrapper ? m_nextWrapper : RequestStreamWrapper();
  m_nextWrapper = RequestStreamWrapper();
  if (!wrapper || !m_nextWrapper) {
    if (wrapper) ReleaseStreamWrapper(wrapper);
    // The order stays: an importer that orders one frame at a time would otherwise stall.
    ReturnFrameOrder();
    return zantoOutOfMemory;
  }
  wrapper->nextWrapper = m_nextWrapper;

  // A sample shorter than the profile's raw frame is delivered as a failed one, never read.
  if (image && !SampleFits(size, m_rawDepthBytes)) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  if (!image) {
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
  wrapper->depthBufferId = bufferId;
  wrapper->timeStamp = timeStamp;
  wrapper->depthTimeStamp = timeStamp;

  if (m_processor->ProcessFrame(image, wrapper, nullptr, SyncBuffers_ImageOnly) ==
      zantoRelativeIRImageToBeDropped) {
    ReturnFrameOrder();
    ReleaseStreamWrapper(wrapper);
    return zantoSuccess;
  }

  StampDelivery(wrapper, timeStamp);
  wrapper->depthSystemTime = wrapper->systemTime;
  const int counter = m_depthFrameCounter.fetch_add(1) + 1;
  wrapper->frameNumber = counter;

  if (counter == 1 && m_profile.fps > 15 && m_profile.intensityAddition != IntensityAddition_None) {
    // The first frame only filled the reserved wrapper's infrared image.
    ZLOG_DEBUG("First frame of IR Sync droped after saving the IR for next frame.\n");
    ReleaseStreamWrapper(wrapper);
    return zantoFirstSyncedIRFrameDropped;
  }
  Deliver(wrapper);
  return zantoSuccess;
}

TZANTO_STATUS Stream::OnColorImageReady(unsigned char* image, int64_t size, int64_t bufferId,
                                        int64_t timeStamp, TZANTO_STATUS status) {
  if (m_profile.streamType == StreamType_Depth) return zantoSuccess;
  if (!IsImageOrdered()) {
    ZLOG_DEBUG("Color frame was droped because image was not ordered");
    m_colorFrameCounter.fetch_add(1);
    return zantoSuccess;
  }
  m_pendingRequests.fetch_sub(1);
  const int counter = m_colorFrameCounter.fetch_add(1) + 1;
  TZANTOStreamWrapper* wrapper = RequestStreamWrapper();
  if (!wrapper) {
    // The order stays: an importer that orders one frame at a time would otherwise stall.
    ReturnFrameOrder();
    return zantoOutOfMemory;
  }

  if (image && !SampleFits(size, m_rawColorBytes)) {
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
  wrapper->colorBufferId = bufferId;
  wrapper->frameNumber = counter;
  wrapper->timeStamp = timeStamp;
  wrapper->colorTimeStamp = timeStamp;
  (void)m_processor->ProcessFrame(image, wrapper, nullptr, SyncBuffers_ImageOnly);

  StampDelivery(wrapper, timeStamp);
  wrapper->colorSystemTime = wrapper->systemTime;
  Deliver(wrapper);
  return zantoSuccess;
}

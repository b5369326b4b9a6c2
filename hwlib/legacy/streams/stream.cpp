#include "hwlib/legacy/streams/stream.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "hwlib/legacy/base/log_service.h"
#include "platform/win32/timeapi.h"

using namespace Zanto;
using namespace zantodll_streams;

namespace {

// Above this rate a frame's infrared image travels with the next frame, so the first frame of
// such a stream is kept back.
constexpr int kIrWithNextFrameAboveFps = 15;

bool HasColor(TStreamType type) {
  return type == StreamType_Color || type == StreamType_ColorAndDepth;
}
bool HasDepth(TStreamType type) {
  return type == StreamType_Depth || type == StreamType_ColorAndDepth;
}

void WriteHeader(unsigned char* block, uint32_t planeSize, int width, int height) {
  const TZANTOBlockHeader header{kBlockHeaderBytes, planeSize, static_cast<uint32_t>(width),
                                 static_cast<uint32_t>(height)};
  std::memcpy(block, &header, sizeof(header));
}

}  // namespace

Stream::Stream(const StreamSetup& setup)
    : m_handle(setup.handle),
      m_cameraIndex(setup.cameraIndex),
      m_profile(setup.profile),
      m_depthOutputType(setup.depthOutputType),
      m_colorOutputType(setup.colorOutputType),
      m_imageCallback(setup.imageCallback),
      m_userData(setup.userData),
      m_processorFactory(setup.processors),
      m_processor(std::make_unique<CompositeSurfaceProcessor>(setup.cameraIndex)) {
  if (setup.memoryInitCallback && setup.getBufferCallback && setup.freeBufferCallback) {
    m_memoryInitCallback = setup.memoryInitCallback;
    m_getBufferCallback = setup.getBufferCallback;
    m_freeBufferCallback = setup.freeBufferCallback;
    m_externalMemory = true;
  }
  m_sizes = ComputePlaneSizes(m_profile);
  if (HasColor(m_profile.streamType)) m_rawColorBytes = RawColorSampleBytes(m_profile);
  if (HasDepth(m_profile.streamType)) m_rawDepthBytes = RawDepthSampleBytes(m_profile);
  m_hasChain = BuildProcessingStructure() == zantoSuccess;
}

Stream::~Stream() {
  m_processor.reset();
  FreeStreamWrapperMemory();
}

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
  if (!m_wrappers.empty()) return zantoSuccess;  // made once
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

  auto fail = [this](TZANTO_STATUS status) {
    ZANTO_FAILURE_LINE("Stream");
    FreeStreamWrapperMemory();
    return status;
  };
  for (auto& [w, slot] : m_wrappers) {
    unsigned char* colorBlock = nullptr;
    if (HasColor(type)) {
      if (m_externalMemory) {
        m_getBufferCallback(m_profile.userContext, &colorBlock);
        if (!colorBlock) return fail(zantoMemoryAllocationCBFailed);
      } else {
        colorBlock = static_cast<unsigned char*>(std::malloc(s.color + kBlockHeaderBytes));
        if (!colorBlock) return fail(zantoOutOfMemory);
      }
      slot.colorBlock = w->colorBlock = colorBlock;
      WriteHeader(colorBlock, s.color, s.colorWidth, s.colorHeight);
      if (s.color != 0) {
        slot.colorImage = w->colorImage = colorBlock + kBlockHeaderBytes;
        w->colorImageSize = s.color;
      }
    }
    if (!HasDepth(type)) continue;

    unsigned char* depthBlock = nullptr;
    if (m_externalMemory) {
      if (type == StreamType_Depth) {
        m_getBufferCallback(m_profile.userContext, &depthBlock);
        if (!depthBlock) return fail(zantoMemoryAllocationCBFailed);
      } else {
        depthBlock = colorBlock + kBlockHeaderBytes + s.color;  // the pair's one block
      }
    } else {
      depthBlock = static_cast<unsigned char*>(std::malloc(s.depth + kBlockHeaderBytes));
      if (!depthBlock) return fail(zantoOutOfMemory);
    }
    slot.depthBlock = w->depthBlock = depthBlock;
    WriteHeader(depthBlock, s.depth, s.depthWidth, s.depthHeight);
    if (s.depth != 0) {
      slot.depthImage = w->depthImage = depthBlock + kBlockHeaderBytes;
      w->depthImageSize = s.depth;
    }
    // The further planes follow the depth plane in an importer's block; in library memory each
    // is an allocation of its own.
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
      return fail(zantoOutOfMemory);
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS Stream::FreeStreamWrapperMemory() {
  for (auto& [w, slot] : m_wrappers) {
    // The slot's own record of the planes: the wrapper's may have been nulled for a failed frame.
    if (m_externalMemory) {
      if (slot.colorBlock) m_freeBufferCallback(w, slot.colorBlock);
      if (m_profile.streamType != StreamType_ColorAndDepth && slot.depthBlock)
        m_freeBufferCallback(w, slot.depthBlock);
    } else {
      std::free(slot.colorBlock);
      std::free(slot.depthBlock);
      std::free(slot.irImage);
      std::free(slot.uvMap);
      std::free(slot.vertices);
    }
  }
  m_wrappers.clear();
  m_nextWrapper = nullptr;
  return zantoSuccess;
}

TZANTOStreamWrapper* Stream::RequestStreamWrapper() {
  for (auto& [w, slot] : m_wrappers) {
    int expected = 1;
    if (slot.free.compare_exchange_strong(expected, 0)) return w;
  }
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

TZANTO_STATUS Stream::ReleaseFrame(TZANTOStreamWrapper* wrapper) {
  auto it = m_wrappers.find(wrapper);
  if (it == m_wrappers.end()) return zantoSuccess;
  WrapperSlot& slot = it->second;
  wrapper->depthImage = slot.depthImage;
  wrapper->irImage = slot.irImage;
  wrapper->uvMap = slot.uvMap;
  wrapper->vertices = slot.vertices;
  wrapper->colorImage = slot.colorImage;
  slot.free.store(1);
  return zantoSuccess;
}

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

TZANTO_STATUS Stream::OnDepthImage(unsigned char* image, int64_t size, int64_t bufferId,
                                   uint64_t timeStamp, TZANTO_STATUS status) {
  if (!HasDepth(m_profile.streamType)) return zantoFailure;
  const bool relativeIr = m_profile.depthFormat == DepthFormat_RelativeIR;
  if (!TakeFrameRequest()) {
    ZantoLog(LogLevel_Debug, "Depth frame was droped because image was not ordered");
    // Relative infrared delivers one frame per pair of images.
    if (!relativeIr || ++m_unorderedRelativeIr % 2 == 0) m_frameCounter.fetch_add(1);
    return zantoSuccess;
  }

  TZANTOStreamWrapper* wrapper = m_nextWrapper ? m_nextWrapper : RequestStreamWrapper();
  m_nextWrapper = RequestStreamWrapper();
  if (!wrapper || !m_nextWrapper) {
    if (wrapper) ReleaseFrame(wrapper);
    // Nothing was delivered: the order stays for the next frame.
    ReturnFrameRequest();
    ZANTO_FAILURE_LINE("Stream");
    return zantoOutOfMemory;
  }
  wrapper->nextWrapper = m_nextWrapper;

  TZANTO_STATUS result = zantoSuccess;
  if (image && !SampleFits(size, m_rawDepthBytes)) {
    // Shorter than the profile's raw frame: never read, delivered as a failed frame.
    ZANTO_FAILURE_LINE("Stream");
    image = nullptr;
    status = result = zantoFrameFailure;
  }
  if (!image || !m_hasChain) {
    if (image) status = result = zantoFailure;
    wrapper->streamHandle = m_handle;
    wrapper->timeStamp = wrapper->depthTimeStamp = static_cast<int64_t>(timeStamp);
    DeliverFailed(wrapper, status != zantoSuccess ? status : zantoFrameFailure);
    return result;
  }

  wrapper->profile = m_profile;
  wrapper->streamHandle = m_handle;
  wrapper->status = zantoSuccess;  // a wrapper that once carried a failure carries it no more
  wrapper->depthBufferId = bufferId;
  wrapper->timeStamp = static_cast<int64_t>(timeStamp);
  wrapper->depthTimeStamp = static_cast<int64_t>(timeStamp);
  const TZANTO_STATUS processed =
      m_processor->ProcessFrame(image, wrapper, nullptr, SyncBuffers_Single, nullptr);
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

  const int rate = relativeIr ? m_profile.fps / 2 : m_profile.fps;
  const int64_t now = static_cast<int64_t>(timeStamp);
  wrapper->missedFrames = m_firstDelivery ? 0 : MissedFrames(m_previousTimeStamp, now, rate);
  m_previousTimeStamp = now;
  const bool first = m_firstDelivery;
  m_firstDelivery = false;
  GetSystemTime(&wrapper->systemTime);
  const int counter = m_frameCounter.fetch_add(1) + 1;
  wrapper->frameNumber = counter;

  if (first && m_profile.fps > kIrWithNextFrameAboveFps && m_profile.irEnabled == 1) {
    // Its infrared image went into the wrapper kept for the next frame.
    ZantoLog(LogLevel_Debug, "First frame of IR Sync droped after saving the IR for next frame.\n");
    ReleaseFrame(wrapper);
    return zantoFirstSyncedIRFrameDropped;
  }
  ZantoLog(LogLevel_Debug, "FrameNumber = " + std::to_string(counter));
  Deliver(wrapper);
  return zantoSuccess;
}

TZANTO_STATUS Stream::OnColorImage(unsigned char* image, int64_t size, int64_t bufferId,
                                   uint64_t timeStamp, TZANTO_STATUS status) {
  if (!HasColor(m_profile.streamType)) return zantoSuccess;  // a depth stream ignores colour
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
  const int counter = m_frameCounter.fetch_add(1) + 1;

  TZANTO_STATUS result = zantoSuccess;
  if (image && !SampleFits(size, m_rawColorBytes)) {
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

  wrapper->profile = m_profile;
  wrapper->streamHandle = m_handle;
  wrapper->status = zantoSuccess;
  wrapper->colorBufferId = bufferId;
  wrapper->timeStamp = static_cast<int64_t>(timeStamp);
  wrapper->colorTimeStamp = static_cast<int64_t>(timeStamp);
  wrapper->frameNumber = counter;
  const TZANTO_STATUS processed =
      m_processor->ProcessFrame(image, wrapper, nullptr, SyncBuffers_Single, nullptr);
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

/*
 * Builds wrappers in sets of 50, gives each its planes, and lends them out until they are
 * released. AddSet first puts the wrappers in the map, then has MakePlanes allocate from the heap
 * or cut up importer blocks, recording each pointer in both the wrapper and its slot. The slot's
 * copy is the reference: Release restores the wrapper from it and Free returns memory by it.
 * Request and Release meet only at the slot's atomic flag, so AddSet and Free must not overlap
 * them.
 */
#include "hwlib/streams/handler/wrapper_pool.h"

#include <cstdlib>
#include <cstring>

#include "hwlib/streams/handler/stream_traits.h"

using namespace Zanto;

namespace {

void WriteHeader(unsigned char* block, uint32_t planeSize, int width, int height) {
  const TZANTOBlockHeader header{kBlockHeaderBytes, planeSize, static_cast<uint32_t>(width),
                                 static_cast<uint32_t>(height)};
  std::memcpy(block, &header, sizeof(header));
}

}  // namespace

WrapperPool::WrapperPool(const TZANTOStreamProfile& profile, int handle,
                         MemoryInitCallback memoryInit, GetBufferCallback getBuffer,
                         FreeBufferCallback freeBuffer)
    : m_profile(profile), m_handle(handle) {
  // With one callback missing all three stay null, so external() is false and the planes come from
  // malloc.
  if (memoryInit && getBuffer && freeBuffer) {
    m_memoryInit = memoryInit;
    m_getBuffer = getBuffer;
    m_freeBuffer = freeBuffer;
  }
}

TZANTO_STATUS WrapperPool::AddSet(const WrapperPlaneSizes& sizes, uint32_t externalBlockBytes) {
  for (int i = 0; i < kStreamPoolSize; ++i) {
    auto wrapper = std::make_unique<TZANTOStreamWrapper>();
    std::memset(static_cast<void*>(wrapper.get()), 0, sizeof(TZANTOStreamWrapper));
    wrapper->profile = m_profile;
    wrapper->streamHandle = m_handle;
    // The key is taken before the move below, which leaves the local pointer null; the slot is
    // built in place because its atomic cannot be moved.
    TZANTOStreamWrapper* key = wrapper.get();
    m_slots.try_emplace(key).first->second.wrapper = std::move(wrapper);
  }
  if (external())
    m_memoryInit(m_profile.userContext, static_cast<int>(externalBlockBytes), kStreamPoolSize);

  for (auto& [w, slot] : m_slots) {
    if (slot.colorBlock || slot.depthBlock) continue;  // a wrapper of an earlier set
    const TZANTO_STATUS status = MakePlanes(w, slot, sizes);
    // Planes made so far are already recorded in their slots, so Free can still give them back.
    if (status != zantoSuccess) return status;
  }
  return zantoSuccess;
}

TZANTO_STATUS WrapperPool::MakePlanes(TZANTOStreamWrapper* w, WrapperSlot& slot,
                                      const WrapperPlaneSizes& s) {
  const TStreamType type = m_profile.streamType;
  // Starting from null lets a callback that supplies nothing be recognised afterwards.
  unsigned char* colorBlock = nullptr;
  if (StreamHasColor(type)) {
    if (external()) {
      m_getBuffer(m_profile.userContext, &colorBlock);
      if (!colorBlock) return zantoMemoryAllocationCBFailed;
    } else {
      colorBlock = static_cast<unsigned char*>(std::malloc(s.color + kBlockHeaderBytes));
      if (!colorBlock) return zantoOutOfMemory;
    }
    slot.colorBlock = w->colorBlock = colorBlock;
    WriteHeader(colorBlock, s.color, s.colorWidth, s.colorHeight);
    if (s.color != 0 || zanto_generation::Streams::kPoolPointsEmptyColorImage) {
      slot.colorImage = w->colorImage = colorBlock + kBlockHeaderBytes;
      w->colorImageSize = s.color;
    }
  }
  if (!StreamHasDepth(type)) return zantoSuccess;

  // A depth block exists for an empty depth plane only where the generation heads one.
  const bool depthBlockHeaded =
      s.depth != 0 || zanto_generation::Streams::kPoolHeadsEmptyDepthBlock;
  unsigned char* depthBlock = nullptr;
  if (external()) {
    if (type == StreamType_Depth) {
      m_getBuffer(m_profile.userContext, &depthBlock);
      if (!depthBlock) return zantoMemoryAllocationCBFailed;
    } else {
      // With a colour plane of 1000 bytes and a header of H, the depth header starts at H + 1000
      // and the depth pixels at 2H + 1000, matching the two headers ExternalBlockBytes counts for
      // a pair.
      depthBlock = colorBlock + kBlockHeaderBytes + s.color;  // the pair's one block
    }
  } else if (depthBlockHeaded) {
    depthBlock = static_cast<unsigned char*>(std::malloc(s.depth + kBlockHeaderBytes));
    if (!depthBlock) return zantoOutOfMemory;
  }
  // An importer's block is recorded even without a depth plane, so it goes back to the importer.
  slot.depthBlock = w->depthBlock = depthBlock;
  if (depthBlockHeaded) WriteHeader(depthBlock, s.depth, s.depthWidth, s.depthHeight);
  if (s.depth != 0) {
    slot.depthImage = w->depthImage = depthBlock + kBlockHeaderBytes;
    w->depthImageSize = s.depth;
  }
  // The further planes follow the depth plane in an importer's block; in library memory each is
  // an allocation of its own.
  uint32_t offset = kBlockHeaderBytes + s.depth;
  // Places one plane; a size of 0 succeeds, leaving its pointers null and the offset unmoved. In
  // an importer block with 1000 depth and 500 infrared bytes, infrared starts at H + 1000 and the
  // UV map at H + 1500, so the order of the calls below fixes the layout.
  auto place = [&](uint32_t size, unsigned char*& wrapperPlane, unsigned char*& slotPlane,
                   uint32_t& wrapperSize) {
    if (size == 0) return true;
    unsigned char* plane = nullptr;
    if (external()) {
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
  return zantoSuccess;
}

void WrapperPool::Free() {
  for (auto& [w, slot] : m_slots) {
    // The slot's own record of the planes: the wrapper's may have been nulled for a failed frame
    // or changed by the importer.
    if (external()) {
      if (slot.colorBlock) m_freeBuffer(w, slot.colorBlock);
      // A pair's depth block lies inside its colour block, so returning it too would hand back one
      // buffer twice.
      if (m_profile.streamType != StreamType_ColorAndDepth && slot.depthBlock)
        m_freeBuffer(w, slot.depthBlock);
    } else {
      // Colour and depth images lie inside their blocks and need no free of their own; free
      // ignores the null planes.
      std::free(slot.colorBlock);
      std::free(slot.depthBlock);
      std::free(slot.irImage);
      std::free(slot.uvMap);
      std::free(slot.vertices);
    }
  }
  // Cleared last because the free callback is passed the wrapper; this also destroys wrappers
  // still lent out, and makes a second Free do nothing.
  m_slots.clear();
}

TZANTOStreamWrapper* WrapperPool::Request() {
  for (auto& [w, slot] : m_slots) {
    // Set anew for each slot, since a failed exchange overwrites it with the flag's current value.
    int expected = 1;
    if (slot.free.compare_exchange_strong(expected, 0)) return w;
  }
  return nullptr;
}

bool WrapperPool::Owns(const TZANTOStreamWrapper* wrapper) const {
  return m_slots.count(const_cast<TZANTOStreamWrapper*>(wrapper)) != 0;
}

int WrapperPool::freeCount() const {
  int n = 0;
  // Each flag is 1 or 0, so their sum is the count; while other threads request or release it is
  // only a momentary figure.
  for (const auto& entry : m_slots) n += entry.second.free.load();
  return n;
}

bool WrapperPool::Release(TZANTOStreamWrapper* wrapper) {
  auto it = m_slots.find(wrapper);
  if (it == m_slots.end()) return false;
  WrapperSlot& slot = it->second;
  wrapper->depthImage = slot.depthImage;
  wrapper->irImage = slot.irImage;
  wrapper->uvMap = slot.uvMap;
  wrapper->vertices = slot.vertices;
  wrapper->colorImage = slot.colorImage;
  // The flag is set last: from here another thread's Request may take the wrapper, and it must
  // find the planes already restored.
  slot.free.store(1);
  return true;
}

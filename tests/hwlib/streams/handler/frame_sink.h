// An importer for the stream tests: an image callback that keeps every delivered wrapper, and an
// external memory pool behind the three memory callbacks (the user context points at it).
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "hwlib/streams/handler/stream_records.h"

namespace streamtest {

struct Delivered {
  std::mutex mutex;
  std::vector<Zanto::TZANTOStreamWrapper*> frames;
  // Copies of what the wrapper held during the callback.
  std::vector<Zanto::TZANTOStreamWrapper> snapshots;

  static Delivered& Get() {
    static Delivered d;
    return d;
  }
  static void OnImage(Zanto::TZANTOStreamWrapper* frame) {
    Delivered& d = Get();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.frames.push_back(frame);
    d.snapshots.push_back(*frame);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    frames.clear();
    snapshots.clear();
  }
};

class ExternalPool {
 public:
  static void OnInit(void* context, int blockSize, int blockCount) {
    auto* pool = static_cast<ExternalPool*>(context);
    pool->inits.push_back({blockSize, blockCount});
  }
  static void OnGetBuffer(void* context, unsigned char** buffer) {
    auto* pool = static_cast<ExternalPool*>(context);
    if (pool->answerNullAt >= 0 && static_cast<int>(pool->blocks.size()) == pool->answerNullAt) {
      *buffer = nullptr;
      return;
    }
    const int size = pool->inits.empty() ? 0 : pool->inits.back().first;
    pool->blocks.push_back(std::make_unique<unsigned char[]>(static_cast<size_t>(size)));
    std::memset(pool->blocks.back().get(), 0xEE, static_cast<size_t>(size));
    *buffer = pool->blocks.back().get();
  }
  static void OnFreeBuffer(void* wrapper, unsigned char* buffer) {
    auto* w = static_cast<Zanto::TZANTOStreamWrapper*>(wrapper);
    auto* pool = static_cast<ExternalPool*>(w->profile.userContext);
    pool->freed.push_back({w, buffer});
    pool->heldBlocks.push_back(buffer == w->colorBlock ? w->colorBlock : w->depthBlock);
  }

  std::vector<std::pair<int, int>> inits;
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  std::vector<std::pair<Zanto::TZANTOStreamWrapper*, unsigned char*>> freed;
  std::vector<unsigned char*> heldBlocks;  // the block the wrapper named when it was freed
  int answerNullAt = -1;  // the get-buffer call (0-based) that answers null
};

inline Zanto::TZANTOBlockHeader HeaderAt(const unsigned char* block) {
  Zanto::TZANTOBlockHeader h;
  std::memcpy(&h, block, sizeof(h));
  return h;
}

}  // namespace streamtest

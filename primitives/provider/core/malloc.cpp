// The 64-byte aligned allocator under the signal allocation.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "primitives/provider/core/core.h"

namespace vexa::provider {
namespace {

constexpr uintptr_t kAlign = 64;
// Room for the alignment and the raw pointer below the block.
constexpr size_t kOverhead = kAlign + sizeof(void*);

}  // namespace

void* vexaMalloc(int32_t bytes) {
  if (bytes <= 0) return nullptr;
  void* raw = std::malloc(static_cast<size_t>(bytes) + kOverhead);
  if (raw == nullptr) return nullptr;
  // The first multiple of 64 at least 8 bytes above the raw block.
  const uintptr_t above = reinterpret_cast<uintptr_t>(raw) + kOverhead - 1;
  auto* block = reinterpret_cast<uint8_t*>(above & ~(kAlign - 1));
  std::memcpy(block - sizeof(void*), &raw, sizeof raw);
  return block;
}

void vexaFree(void* block) {
  if (block == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - sizeof(void*), sizeof raw);
  std::free(raw);
}

}  // namespace vexa::provider

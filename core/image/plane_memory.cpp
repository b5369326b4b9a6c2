/*
 * Sends plane allocation and release through a replaceable pair of functions, at first
 * posix_memalign and free. A block does not record its origin, so it must be released while an
 * allocator that can free it is installed.
 */
#include "core/image/plane_memory.h"

#include <cstdlib>

namespace qvrcore {

namespace {

void* SystemAllocate(int64_t size, int64_t alignment) {
  // The SIZE_MAX test keeps the cast below from shortening the size where size_t has 32 bits.
  if (size < 1 || static_cast<uint64_t>(size) > SIZE_MAX) return nullptr;
  void* memory = nullptr;
  return posix_memalign(&memory, static_cast<size_t>(alignment), static_cast<size_t>(size)) == 0
             ? memory
             : nullptr;
}

void SystemFree(void* memory) { std::free(memory); }

constexpr PlaneAllocator kSystem{SystemAllocate, SystemFree};
const PlaneAllocator* g_allocator = &kSystem;

}  // namespace

void* AllocatePlaneMemory(int64_t size, int64_t alignment) {
  return g_allocator->allocate(size, alignment);
}

void FreePlaneMemory(void* memory) {
  if (memory) g_allocator->free(memory);
}

const PlaneAllocator* SetPlaneAllocator(const PlaneAllocator* allocator) {
  const PlaneAllocator* previous = g_allocator;
  g_allocator = allocator ? allocator : &kSystem;
  return previous;
}

}  // namespace qvrcore

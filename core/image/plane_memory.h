// Aligned memory for image planes. The allocator is replaceable so tests can make a plane
// unobtainable (or watch the size asked for) without asking the system for gigabytes.
#pragma once

#include <cstdint>

namespace qvrcore {

// `size` bytes aligned to `alignment` (a power of two, at least the pointer size), or null.
void* AllocatePlaneMemory(int64_t size, int64_t alignment);
// Memory from AllocatePlaneMemory; null is ignored.
void FreePlaneMemory(void* memory);

struct PlaneAllocator {
  void* (*allocate)(int64_t size, int64_t alignment);
  void (*free)(void* memory);
};
// Replaces the allocator (null restores the system's) and returns the previous one. Not
// synchronised with allocations running at the same time.
const PlaneAllocator* SetPlaneAllocator(const PlaneAllocator* allocator);

}  // namespace qvrcore

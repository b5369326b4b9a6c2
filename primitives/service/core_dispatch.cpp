// The allocation core and the dispatch entries of the allocation primitives.
//
// The entries keep seven-slot tables like every primitive of this copy, but their variants are
// plain code with nothing to gain from a processor level: one serves slot 0, one slots 1 and 4 to
// 6, one slots 2 and 3, and all three behave the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "primitives/service/core.h"
#include "primitives/service/core_levels.h"

namespace vexa::service {

VexaMemoryHooks vexa_own_memoryHooks = {std::malloc, std::calloc, std::realloc, std::free};

namespace {

constexpr uintptr_t kAlign = 64;
// Room for the alignment and the raw pointer below the block.
constexpr size_t kOverhead = kAlign + sizeof(void*);

// A byte count as a signed 32-bit value, or -1 when it does not fit.
int32_t Bytes32(int64_t n) { return n > INT32_MAX ? -1 : static_cast<int32_t>(n); }

}  // namespace

void* vexaMalloc(int32_t bytes) {
  if (bytes <= 0) return nullptr;
  void* raw = vexa_own_memoryHooks.allocate(static_cast<size_t>(bytes) + kOverhead);
  if (raw == nullptr) return nullptr;
  const uintptr_t above = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  auto* block = reinterpret_cast<uint8_t*>((above + kAlign - 1) & ~(kAlign - 1));
  std::memcpy(block - sizeof(void*), &raw, sizeof raw);
  return block;
}

void vexaFree(void* block) {
  if (block == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - sizeof(void*), sizeof raw);
  vexa_own_memoryHooks.release(raw);
}

// The variants. A length whose byte count does not fit a signed 32-bit integer is refused rather
// than wrapped into a smaller block.
#define VEXA_SVC_ALLOC_VARIANTS(sfx)                                               \
  uint8_t* vexasMalloc_8u_##sfx(int32_t length) {                                  \
    return static_cast<uint8_t*>(vexaMalloc(length));                              \
  }                                                                                \
  double* vexasMalloc_64f_##sfx(int32_t length) {                                  \
    if (length <= 0) return nullptr;                                               \
    return static_cast<double*>(vexaMalloc(Bytes32(int64_t{length} * 8)));         \
  }                                                                                \
  double* vexaiMalloc_64f_C1_##sfx(int32_t width, int32_t height, int32_t* step) { \
    if (step == nullptr) return nullptr;                                           \
    const int32_t rowStep = Bytes32((int64_t{width} * 8 + 63) & ~int64_t{63});     \
    const int32_t total = Bytes32(int64_t{rowStep} * height);                      \
    if (width <= 0 || height <= 0 || rowStep < 0 || total < 0) {                   \
      *step = 0;                                                                   \
      return nullptr;                                                              \
    }                                                                              \
    *step = rowStep;                                                               \
    return static_cast<double*>(vexaMalloc(total));                                \
  }                                                                                \
  void vexasFree_##sfx(void* block) { vexaFree(block); }                           \
  void vexaiFree_##sfx(void* block) { vexaFree(block); }
VEXA_SVC_ALLOC_VARIANTS(generic)
VEXA_SVC_ALLOC_VARIANTS(sse2)
VEXA_SVC_ALLOC_VARIANTS(ssse3)
#undef VEXA_SVC_ALLOC_VARIANTS

namespace {

#define VEXA_SVC_ALLOC_TABLE(name) \
  { name##_generic, name##_sse2, name##_ssse3, name##_ssse3, name##_sse2, name##_sse2, name##_sse2 }
decltype(&vexasMalloc_8u_generic) const kMalloc8u[vexaLevelCount] =
    VEXA_SVC_ALLOC_TABLE(vexasMalloc_8u);
decltype(&vexasMalloc_64f_generic) const kMalloc64f[vexaLevelCount] =
    VEXA_SVC_ALLOC_TABLE(vexasMalloc_64f);
decltype(&vexaiMalloc_64f_C1_generic) const kMalloc64fC1[vexaLevelCount] =
    VEXA_SVC_ALLOC_TABLE(vexaiMalloc_64f_C1);
decltype(&vexasFree_generic) const kFreeS[vexaLevelCount] = VEXA_SVC_ALLOC_TABLE(vexasFree);
decltype(&vexaiFree_generic) const kFreeI[vexaLevelCount] = VEXA_SVC_ALLOC_TABLE(vexaiFree);
#undef VEXA_SVC_ALLOC_TABLE

int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

}  // namespace

uint8_t* vexasMalloc_8u(int32_t length) { return kMalloc8u[Level()](length); }
double* vexasMalloc_64f(int32_t length) { return kMalloc64f[Level()](length); }
double* vexaiMalloc_64f_C1(int32_t width, int32_t height, int32_t* step) {
  return kMalloc64fC1[Level()](width, height, step);
}
void vexasFree(void* block) { kFreeS[Level()](block); }
void vexaiFree(void* block) { kFreeI[Level()](block); }

}  // namespace vexa::service

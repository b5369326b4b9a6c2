// The string instructions as the level builds use them for the ordinary (cached) copy and fill of
// long rows. On processors with enhanced string moves and stores (vexa_own_HasFastStrings) they are
// the fastest ordinary copy and fill there is: the processor writes whole lines without reading
// them first, which vector stores cannot do. They belong to the base instruction set, so every
// level may use them. Included by level sources only (it opens the namespace of the copy being
// built); everything here stays internal to each one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/zanto15/level_build.h"

namespace VEXA_NS {
namespace {

// Rows from this length on are copied with `rep movsb` (below it the start-up cost shows).
constexpr int64_t kFastStringCopyMin = 2048;
// Rows from this length on are filled with `rep stos`. Vector stores are as fast only while the
// row stays in a quiet cache nearest the core; on a busy machine the string stores, which need not
// read the lines first, keep their speed.
constexpr int64_t kFastStringFillMin = 2048;

inline void RepMovsb(uint8_t* d, const uint8_t* s, size_t n) {
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

inline void RepStosb(uint8_t* d, uint8_t value, size_t n) {
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
}

inline void RepStosq(uint8_t* d, uint64_t value, size_t quadwords) {
  __asm__ volatile("rep stosq" : "+D"(d), "+c"(quadwords) : "a"(value) : "memory");
}

}  // namespace
}  // namespace VEXA_NS

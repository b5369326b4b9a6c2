// What the provider copy inside a loaded library (the frame provider, the SDK camera module) runs:
// the level its copy chose and the variant a primitive's dispatch table holds at that level, read
// from the loaded image through the library's own symbol table (the copy's symbols are hidden).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/loaded_symbols.h"

namespace provider_test {

// The suffix of the variant that slot `level` of a table holds, for the tables whose slot 3 runs
// the SSSE3 variant.
inline const char* SlotSuffix(int32_t level) {
  static const char* const kSuffixes[] = {"generic", "sse3", "ssse3", "ssse3",
                                          "sse41",   "avx",  "avx2",  "avx512"};
  return level >= 0 && level < 8 ? kSuffixes[level] : "?";
}

struct LoadedDispatch {
  int32_t level = -1;
  std::string variant;  // demangled, with its parameter list
};

// `table` is the dispatch table's name in image/image_dispatch.cpp (kCopy, kvexaiMirror_8u_C3R).
inline std::optional<LoadedDispatch> ReadLoadedDispatch(void* handle, const std::string& table) {
  const tstest::LoadedSymbols symbols(handle);
  const std::optional<int32_t> level = symbols.Read<int32_t>("vexa::provider::vexa_own_cpuIndex");
  if (!level || *level < 0 || *level > 7) return std::nullopt;
  const std::optional<uintptr_t> entry = symbols.Read<uintptr_t>(
      "vexa::provider::(anonymous namespace)::" + table, sizeof(uintptr_t) * *level);
  if (!entry) return std::nullopt;
  return LoadedDispatch{*level, symbols.FunctionAt(*entry)};
}

}  // namespace provider_test

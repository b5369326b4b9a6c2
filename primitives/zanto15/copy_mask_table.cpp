// The constant byte-mask table of the channel and masked row kernels, one copy in each build.
#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/levels.h"

namespace vexa::zanto15 {
namespace {

template <size_t N>
constexpr void GroupMasks(uint8_t (&group)[16][N], int elem) {
  for (int bits = 0; bits < 16; ++bits)
    for (size_t i = 0; i < N; ++i)
      group[bits][i] = ((bits >> (static_cast<int>(i) / elem)) & 1) ? 0xFF : 0x00;
}

constexpr VexaCopyMaskTable MakeTable() {
  VexaCopyMaskTable t{};
  for (int i = 0; i < 16; ++i) {
    t.keep3of4[i] = (i % 4) < 3 ? 0xFF : 0x00;
    t.drop3of4[i] = static_cast<uint8_t>(~t.keep3of4[i]);
    t.keep6of8[i] = (i % 8) < 6 ? 0xFF : 0x00;
    t.drop6of8[i] = static_cast<uint8_t>(~t.keep6of8[i]);
  }
  GroupMasks(t.group1, 1);
  GroupMasks(t.group2, 2);
  GroupMasks(t.group3, 3);
  GroupMasks(t.group4, 4);
  GroupMasks(t.group6, 6);
  GroupMasks(t.group12, 12);
  return t;
}

}  // namespace

constexpr VexaCopyMaskTable VEXA_FN(vexa_own_copyMaskTable) = MakeTable();

}  // namespace vexa::zanto15

#include "service/common/profile.h"

namespace nox {

namespace {
// The options' bits that name the stream; the low half is the client's own.
constexpr uint32_t kComparedOptions = 0xFFFF0000u;
}  // namespace

bool IsEquivalent(const ProfileInfo& a, const ProfileInfo& b) {
  return a.streamType == b.streamType && a.width == b.width && a.height == b.height &&
         a.fps == b.fps && a.format == b.format &&
         (static_cast<uint32_t>(a.options) & kComparedOptions) ==
             (static_cast<uint32_t>(b.options) & kComparedOptions);
}

int32_t StreamMaskOf(const std::vector<ProfileInfo>& profiles) {
  int32_t mask = 0;
  for (const ProfileInfo& p : profiles) mask |= static_cast<int32_t>(p.streamType);
  return mask;
}

}  // namespace nox

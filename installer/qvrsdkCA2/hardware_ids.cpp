/*
 * Decides from raw hardware-ID lists, strings each ended by a NUL, whether a device is the virtual
 * camera or a partner camera. The two checks differ: the first matches the start of an ID in any
 * ASCII case and also tests one fixed position, the second looks for a fragment anywhere inside an
 * ID. Neither keeps state.
 */
#include "installer/qvrsdkCA2/hardware_ids.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace qvrsdkca {
namespace {

// Patterns in lower case, with the index of the list's character that must be NUL for a match.
struct RemovePattern {
  std::u16string_view text;
  size_t terminator;
};
// Each index is the text's length plus one. "root\tessaviewvd" has 16 characters, so in a list
// holding just that ID the NULs are at 16 and 17.
constexpr RemovePattern kRemovePatterns[] = {{u"zjcamera", 9}, {u"root\\tessaviewvd", 17}};

// The search is case-sensitive, hence an upper-case and a lower-case form of each ID.
constexpr std::u16string_view kPartnerFragments[] = {u"VID_5B2E&PID_4096", u"vid_5b2e&pid_4096",
                                                     u"VID_2113&PID_0145", u"vid_2113&pid_0145"};

}  // namespace

bool IsVirtualCameraHardwareIdList(const char16_t* buffer, size_t units) {
  if (buffer == nullptr) return false;
  std::u16string list(buffer, units);
  for (char16_t& c : list) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  for (const RemovePattern& pattern : kRemovePatterns) {
    if (pattern.terminator >= list.size() || list[pattern.terminator] != 0) continue;
    for (size_t at = 0; at < list.size(); ++at) {
      // Only the start of the buffer or a place just after a NUL begins an ID.
      if (at != 0 && list[at - 1] != 0) continue;
      if (list.compare(at, pattern.text.size(), pattern.text) == 0) return true;
    }
  }
  return false;
}

bool HasPartnerHardwareId(const char16_t* buffer, size_t units, size_t bytesRead) {
  if (buffer == nullptr) return false;
  // Bytes become whole characters, capped at the buffer's length.
  const size_t read = std::min(bytesRead / sizeof(char16_t), units);
  size_t at = 0;
  // An empty string marks the list's end, so anything after it is ignored.
  while (at < read && buffer[at] != 0) {
    size_t end = at;
    while (end < read && buffer[end] != 0) ++end;
    const std::u16string_view id(buffer + at, end - at);
    for (std::u16string_view fragment : kPartnerFragments) {
      if (id.find(fragment) != std::u16string_view::npos) return true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace qvrsdkca

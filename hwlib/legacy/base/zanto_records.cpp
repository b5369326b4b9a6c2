/*
 * Sets the starting contents of the device record and the property snapshot, and copies text into
 * fixed-size fields for both character widths through one template.
 */
#include "hwlib/legacy/base/zanto_records.h"

#include <cstring>

namespace Zanto {
namespace {

constexpr size_t kClearedTextBytes = 256;

// The ids of the snapshot after the eleven colour controls: each base, its _X alias, its _Y.
constexpr int32_t kPairedBases[] = {207, 230, 234, 213, 215, 223, 217, 232, 225, 236, 221};
constexpr int32_t kTrailingIds[] = {5004, 5005, 5007, 5009, 5013};

}  // namespace

TZANTODeviceDetails::TZANTODeviceDetails() {
  for (TDeviceNamePath* device : {&ColorDevice, &DepthDevice, &HWMonitorDevice}) {
    // Half of each wide field: its first 128 characters.
    std::memset(static_cast<void*>(device), 0, kClearedTextBytes);
    std::memset(reinterpret_cast<unsigned char*>(device) + sizeof(device->FriendlyName), 0,
                kClearedTextBytes);
  }
  std::memset(DeviceID, 0, sizeof(DeviceID));
  std::memset(Location, 0, sizeof(Location));
  ColorConnected = DepthConnected = HWMonitorConnected = false;
  Unused = 0;
}

// Keeps at most capacity - 1 characters and then writes the terminator: capacity 4 turns "abcdef"
// into "abc". A null source gives an empty text, and zero capacity writes nothing.
template <typename Char>
static void CopyBounded(Char* dest, const Char* src, size_t capacity) {
  if (capacity == 0) return;
  size_t n = 0;
  if (src) {
    while (n + 1 < capacity && src[n] != 0) ++n;
    std::memcpy(dest, src, n * sizeof(Char));
  }
  dest[n] = 0;
}

void CopyBoundedText(char* dest, const char* src, size_t capacity) {
  CopyBounded(dest, src, capacity);
}

void CopyBoundedText(char16_t* dest, const char16_t* src, size_t capacity) {
  CopyBounded(dest, src, capacity);
}

// The lists must fill the array exactly, because add does not check its index: 11 + 11 * 3 + 5 =
// 49. Changing a list means changing kAllPropertiesCount with it.
AllProperties::AllProperties() {
  std::memset(entries, 0, sizeof(entries));
  int i = 0;
  auto add = [&](int32_t id) {
    entries[i].id = static_cast<Property>(id);
    entries[i].value = kPropertyUnset;
    ++i;
  };
  for (int32_t id = 1; id <= 11; ++id) add(id);
  for (int32_t base : kPairedBases) {
    add(base);
    add(base);
    add(base + 1);
  }
  for (int32_t id : kTrailingIds) add(id);
}

}  // namespace Zanto

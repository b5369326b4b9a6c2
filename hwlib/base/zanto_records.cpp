/*
 * Builds, copies and assigns the fixed-layout device and event records, keeping every text in them
 * terminated. Every text copy ends in one bounded copy template, which the two public overloads
 * expose for narrow and UTF-16 text. The device record's copy constructor first runs the zeroing
 * default constructor and then the assignment operator, so the list of members to copy exists
 * once, in the assignment.
 */
#include "hwlib/base/zanto_records.h"

#include <cstring>

namespace Zanto {

namespace {

// Copies up to the source's terminator or capacity - 1 characters, whichever comes first, then
// terminates. With capacity 4, "abcdef" becomes "abc". A null source gives an empty text.
// Characters of dest after the terminator keep their old values.
template <class Char>
void CopyBounded(Char* dest, const Char* src, size_t capacity) {
  // With no room even for a terminator, nothing may be written.
  if (capacity == 0) return;
  size_t n = 0;
  if (src) {
    // The bound is tested before src[n] is read, so a source field of 256 characters without a
    // terminator is read only up to index 254.
    while (n + 1 < capacity && src[n] != Char(0)) {
      dest[n] = src[n];
      ++n;
    }
  }
  // n is at most capacity - 1 here, so the terminator always lands inside dest.
  dest[n] = Char(0);
}

void CopyPair(TDeviceNamePath& dest, const TDeviceNamePath& src) {
  CopyBounded(dest.FriendlyName, src.FriendlyName, kDeviceTextChars);
  CopyBounded(dest.DevicePath, src.DevicePath, kDeviceTextChars);
}

}  // namespace

// Capacity counts characters including the terminator, not bytes: 256 in the char16_t overload
// means a 512-byte buffer.
void CopyBoundedText(char* dest, const char* src, size_t capacity) {
  CopyBounded(dest, src, capacity);
}
void CopyBoundedText(char16_t* dest, const char16_t* src, size_t capacity) {
  CopyBounded(dest, src, capacity);
}

// The memset is valid only while the class has no virtual functions and no members that own
// resources; the cast to void* marks the raw write to a class with constructors as intended.
TZANTODeviceDetails::TZANTODeviceDetails() {
  // Whole record zeroed so no stale bytes travel to an importer.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  // Has to follow the memset, which would overwrite it.
  Generation = Generation_1_0;
}

// The delegated constructor zeroes the record first, so the padding byte at 3591 and the
// characters after each text's terminator are zero in the copy, whatever the source holds there.
TZANTODeviceDetails::TZANTODeviceDetails(const TZANTODeviceDetails& other) : TZANTODeviceDetails() {
  *this = other;
}

// Copies member by member, not as one block, so that each text passes through the bounded copy. A
// member added to the record must be added here too, or both assignment and copy construction will
// drop it.
TZANTODeviceDetails& TZANTODeviceDetails::operator=(const TZANTODeviceDetails& other) {
  if (this == &other) return *this;
  Index = other.Index;
  CopyPair(ColorDevice, other.ColorDevice);
  CopyPair(DepthDevice, other.DepthDevice);
  CopyPair(HWMonitorDevice, other.HWMonitorDevice);
  CopyBounded(DeviceID, other.DeviceID, kDeviceTextChars);
  CopyBounded(Location, other.Location, kDeviceTextChars);
  ColorConnected = other.ColorConnected;
  DepthConnected = other.DepthConnected;
  HWMonitorConnected = other.HWMonitorConnected;
  Generation = other.Generation;
  return *this;
}

// DeviceConnected is 0, so a fresh record looks like a connection event until its type is set.
// Reserved2 also starts at 0; the -1 that events carry must be filled in afterwards.
TZANTOEventDetails::TZANTOEventDetails()
    : EventType(DeviceConnected),
      DeviceDetails(),
      Context(nullptr),
      Reserved1(0),
      Reserved2(0),
      HWErrorCategory(0) {}

}  // namespace Zanto

// The exported records: default state and the copying of their texts (their layouts are pinned
// by static_asserts where they are declared).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "hwlib/base/zanto_records.h"

using namespace Zanto;

namespace {

// The objects are declared without an initializer, so the types themselves must clear their
// members; otherwise the texts and flags would hold indeterminate values. The same goes for the
// details nested in the event record.
TEST(Records, DefaultDeviceDetailsAreEmpty) {
  TZANTODeviceDetails details;
  EXPECT_EQ(details.ColorDevice.FriendlyName[0], u'\0');
  EXPECT_EQ(details.ColorDevice.DevicePath[0], u'\0');
  EXPECT_EQ(details.DepthDevice.DevicePath[0], u'\0');
  EXPECT_EQ(details.HWMonitorDevice.FriendlyName[0], u'\0');
  EXPECT_EQ(details.DeviceID[0], '\0');
  EXPECT_EQ(details.Location[0], '\0');
  EXPECT_FALSE(details.ColorConnected);
  EXPECT_FALSE(details.DepthConnected);
  EXPECT_FALSE(details.HWMonitorConnected);
  EXPECT_EQ(details.Generation, Generation_1_0);

  TZANTOEventDetails event;
  EXPECT_EQ(event.HWErrorCategory, 0);
  EXPECT_EQ(event.DeviceDetails.DeviceID[0], '\0');
  EXPECT_EQ(event.DeviceDetails.Generation, Generation_1_0);
}

// Writes a different letter into each text, so a copy that mixes up two fields is noticed. A
// length of 255 leaves the last element at its default zero as terminator, while 256 leaves no
// terminator at all. DepthConnected stays false, so the copied flags are not all equal.
TZANTODeviceDetails FilledDetails(size_t length) {
  TZANTODeviceDetails d;
  d.Index = 3;
  for (size_t i = 0; i < length && i < kDeviceTextChars; ++i) {
    d.ColorDevice.FriendlyName[i] = u'a';
    d.ColorDevice.DevicePath[i] = u'b';
    d.DepthDevice.FriendlyName[i] = u'c';
    d.DepthDevice.DevicePath[i] = u'd';
    d.HWMonitorDevice.FriendlyName[i] = u'e';
    d.HWMonitorDevice.DevicePath[i] = u'f';
    d.DeviceID[i] = 'g';
    d.Location[i] = 'h';
  }
  d.ColorConnected = true;
  d.HWMonitorConnected = true;
  d.Generation = Generation_1_5;
  return d;
}

// Reads up to the terminator, so it may be used on a copy but not on a source field filled to all
// 256 characters.
std::u16string Wide(const char16_t* s) { return std::u16string(s); }

// 255 characters are the longest text that fits a field of 256 with its terminator, so nothing may
// be cut. This one goes through the copy constructor.
TEST(Records, CopyKeepsTextsOf255CharactersWhole) {
  const TZANTODeviceDetails source = FilledDetails(255);
  const TZANTODeviceDetails copy(source);
  EXPECT_EQ(copy.Index, 3);
  EXPECT_EQ(Wide(copy.ColorDevice.FriendlyName), std::u16string(255, u'a'));
  EXPECT_EQ(Wide(copy.HWMonitorDevice.DevicePath), std::u16string(255, u'f'));
  EXPECT_EQ(std::string(copy.DeviceID), std::string(255, 'g'));
  EXPECT_EQ(std::string(copy.Location), std::string(255, 'h'));
  EXPECT_TRUE(copy.ColorConnected);
  EXPECT_FALSE(copy.DepthConnected);
  EXPECT_TRUE(copy.HWMonitorConnected);
  EXPECT_EQ(copy.Generation, Generation_1_5);
}

TEST(Records, CopyOfAnUnterminatedFieldIsCutAndTerminated) {
  // A source field filled to all 256 characters has no terminator; the copy keeps 255 and ends.
  const TZANTODeviceDetails source = FilledDetails(256);
  // Built first and assigned afterwards, so that the assignment operator is used here and not the
  // copy constructor.
  TZANTODeviceDetails copy;
  copy = source;
  EXPECT_EQ(Wide(copy.DepthDevice.DevicePath), std::u16string(255, u'd'));
  EXPECT_EQ(copy.DeviceID[255], '\0');
  EXPECT_EQ(std::string(copy.DeviceID), std::string(255, 'g'));
  EXPECT_EQ(copy.Location[255], '\0');
  // The fields after the texts are intact.
  EXPECT_TRUE(copy.ColorConnected);
  EXPECT_EQ(copy.Generation, Generation_1_5);
}

// Source and destination are the same memory, so an assignment that cleared its target before
// reading would lose the texts. The reference keeps compilers from warning about a plain
// self-assignment.
TEST(Records, SelfAssignmentChangesNothing) {
  TZANTODeviceDetails details = FilledDetails(10);
  TZANTODeviceDetails& alias = details;
  details = alias;
  EXPECT_EQ(std::string(details.DeviceID), std::string(10, 'g'));
  EXPECT_EQ(details.Index, 3);
}

TEST(Records, BoundedTextCopyAlwaysTerminates) {
  char dest[4];
  // The size counts the terminator: 4 leaves room for three characters, so "abcdef" becomes "abc".
  CopyBoundedText(dest, "abcdef", sizeof(dest));
  EXPECT_STREQ(dest, "abc");
  // A null source counts as empty text. The array still holds "abc" from the call before, so the
  // terminator must really be written.
  CopyBoundedText(dest, nullptr, sizeof(dest));
  EXPECT_STREQ(dest, "");
}

}  // namespace

/*
 * Builds the two ordered tables of media types and turns a FourCC plus a tail into subtype GUID
 * bytes. Each table is filled by its Build function on the first call of its accessor and then
 * shared by reference for the rest of the process. An entry stores the tail as an enumerator, and
 * TailOf supplies the actual GUID fields when SubtypeGuidBytes is called.
 */
#include "camsim/streams_formats.h"

#include <cstring>

namespace camsim {
namespace {

// The part of a GUID after Data1, in the same field order, so SubtypeGuidBytes can copy it field
// by field.
struct Tail {
  uint16_t data2, data3;
  uint8_t data4[8];
};

// Each initializer reads as Data2, Data3, then the eight bytes of Data4. A new enumerator needs a
// case here, or it falls through to the zero tail at the end.
Tail TailOf(SubtypeTail tail) {
  switch (tail) {
    case SubtypeTail::Standard:
      return {0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    case SubtypeTail::A:
      return {0x2D90, 0x4A58, {0x92, 0x0B, 0x77, 0x3F, 0x1F, 0x2C, 0x55, 0x6B}};
    case SubtypeTail::B:
      return {0x1A66, 0xA242, {0x90, 0x65, 0xD0, 0x18, 0x14, 0xA8, 0xEF, 0x8A}};
    case SubtypeTail::C:
      return {0x57DB, 0x5E49, {0x8E, 0x3F, 0xF4, 0x79, 0x53, 0x2B, 0x94, 0x6F}};
    case SubtypeTail::D:
      return {0xC5F3, 0x5E4A, {0x8D, 0x5A, 0x68, 0x54, 0xB8, 0xFA, 0x27, 0x16}};
    case SubtypeTail::RelativeIr:
      return {0x1314, 0xF943, {0xA7, 0x5A, 0xEE, 0x6B, 0xBF, 0x01, 0x2E, 0x23}};
  }
  return {};
}

// Minimum and maximum rate are both fps/1, so 30 gives the range 30/1 to 30/1. The type attribute
// keeps its defaults: present, with value 0.
MediaTypeInfo Fixed(uint32_t fourcc, SubtypeTail tail, FrameLayout layout, int w, int h,
                    uint32_t fps) {
  return MediaTypeInfo{fourcc, tail, layout, w, h, fps, 1, fps, 1};
}

std::vector<MediaTypeInfo> BuildColor() {
  const uint32_t yuy2 = FourCC('Y', 'U', 'Y', '2');
  std::vector<MediaTypeInfo> types;
  // Position in the list is part of the result: inserting an entry shifts the index of those after
  // it. This one is index 0, and the 16 colour entries end at index 15.
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 1920, 1080, 30));
  // NTSC-style rate range: 30/1 is the larger fraction.
  types.push_back(
      MediaTypeInfo{yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 1280, 720, 30000, 1001, 30, 1});
  // Where a size has two fixed rates, 30 comes before 60 as separate entries, not as one range.
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 960, 540, 30));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 960, 540, 60));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 848, 480, 30));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 848, 480, 60));
  // A variable-rate type: offered as its maximum.
  types.push_back(
      MediaTypeInfo{yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 640, 480, 30, 1, 60, 1});
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 640, 360, 30));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 640, 360, 60));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 424, 240, 30));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 424, 240, 60));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 320, 240, 30));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 320, 240, 60));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 320, 180, 30));
  types.push_back(Fixed(yuy2, SubtypeTail::Standard, FrameLayout::Yuy2, 320, 180, 60));
  // The one colour entry that is not YUY2; it also takes tail B instead of the standard one, so
  // both parts of the subtype differ.
  types.push_back(
      Fixed(FourCC('R', 'W', '1', '6'), SubtypeTail::B, FrameLayout::Raw16, 1920, 1080, 30));
  return types;
}

std::vector<MediaTypeInfo> BuildDepth() {
  std::vector<MediaTypeInfo> types;
  // Appends the 30 entry and then the 60 entry. The first call therefore fills indexes 0 and 1,
  // the second 2 and 3.
  auto both = [&](uint32_t fourcc, SubtypeTail tail, FrameLayout layout, int w, int h) {
    types.push_back(Fixed(fourcc, tail, layout, w, h, 30));
    types.push_back(Fixed(fourcc, tail, layout, w, h, 60));
  };
  const uint32_t z = FourCC('Z', 'N', 'V', 'Z'), zi = FourCC('Z', 'N', 'Z', 'I');
  const uint32_t r = FourCC('Z', 'N', 'V', 'R'), ri = FourCC('Z', 'N', 'R', 'I');
  const uint32_t ir = FourCC('Z', 'N', 'V', 'I');
  both(z, SubtypeTail::A, FrameLayout::Depth16, 640, 480);
  both(z, SubtypeTail::A, FrameLayout::Depth16, 320, 240);
  // This size exists at 60 only, so it is added directly instead of through both.
  types.push_back(Fixed(z, SubtypeTail::A, FrameLayout::Depth16, 640, 240, 60));
  both(zi, SubtypeTail::B, FrameLayout::DepthIr24, 640, 480);
  both(zi, SubtypeTail::B, FrameLayout::DepthIr24, 320, 240);
  both(r, SubtypeTail::A, FrameLayout::Range16, 640, 480);
  both(ri, SubtypeTail::A, FrameLayout::RangeIr24, 640, 480);
  // The next two entries share FourCC, size and rate and differ in tail and layout: tail A is
  // 8-bit, tail C is 10-bit. Matching on the FourCC alone would confuse them.
  types.push_back(Fixed(ir, SubtypeTail::A, FrameLayout::Ir8, 640, 480, 60));
  types.push_back(Fixed(ir, SubtypeTail::C, FrameLayout::Ir10, 640, 480, 60));
  // Relative infrared comes in pairs: a face-mode stream of 60 runs the camera at 120.
  const uint32_t relative = FourCC('R', 'E', 'L', 'I');
  types.push_back(Fixed(relative, SubtypeTail::RelativeIr, FrameLayout::Ir8, 640, 480, 60));
  types.push_back(Fixed(relative, SubtypeTail::RelativeIr, FrameLayout::Ir8, 640, 480, 120));
  // The calibration type is listed twice; the first entry carries the "skip the next" marker.
  MediaTypeInfo calibration =
      Fixed(FourCC('Z', 'C', 'A', 'L'), SubtypeTail::D, FrameLayout::Calibration, 640, 480, 30);
  // push_back copies the struct, so the first entry keeps this marker when the variable is reset
  // to 0 for the second. They land at indexes 17 and 18 and are otherwise equal.
  calibration.typeAttribute = 0xFFFFFFFF;
  types.push_back(calibration);
  calibration.typeAttribute = 0;
  types.push_back(calibration);
  types.push_back(
      Fixed(FourCC('C', 'R', 'A', 'W'), SubtypeTail::A, FrameLayout::IrRaw16, 640, 480, 30));
  types.push_back(
      Fixed(FourCC('P', 'R', 'A', 'W'), SubtypeTail::A, FrameLayout::IrPacked12, 640, 480, 30));
  types.push_back(
      Fixed(FourCC('Z', 'V', '0', '8'), SubtypeTail::A, FrameLayout::Generic8, 640, 480, 30));
  types.push_back(
      Fixed(FourCC('Z', 'V', '1', '6'), SubtypeTail::A, FrameLayout::Generic16, 640, 480, 30));
  types.push_back(
      Fixed(FourCC('Z', 'V', '2', '4'), SubtypeTail::A, FrameLayout::Generic24, 640, 480, 30));
  types.push_back(
      Fixed(FourCC('Z', 'V', '4', '0'), SubtypeTail::A, FrameLayout::Generic40, 640, 480, 30));
  return types;
}

}  // namespace

// The integer fields are copied in the host's byte order, which gives the little-endian layout on
// a little-endian machine. YUY2 with the standard tail becomes 59 55 59 32, 00 00, 10 00, then 80
// 00 00 AA 00 38 9B 71.
std::array<uint8_t, 16> SubtypeGuidBytes(uint32_t fourcc, SubtypeTail tail) {
  std::array<uint8_t, 16> bytes{};
  Tail t = TailOf(tail);
  std::memcpy(bytes.data(), &fourcc, 4);
  std::memcpy(bytes.data() + 4, &t.data2, 2);
  std::memcpy(bytes.data() + 6, &t.data3, 2);
  std::memcpy(bytes.data() + 8, t.data4, 8);
  return bytes;
}

// The local static is initialized once even when threads race to the first call, and the returned
// reference stays valid until the process's statics are destroyed.
const std::vector<MediaTypeInfo>& ColorMediaTypes() {
  static const std::vector<MediaTypeInfo> types = BuildColor();
  return types;
}

// Built on first use like the colour table, independently of it.
const std::vector<MediaTypeInfo>& DepthMediaTypes() {
  static const std::vector<MediaTypeInfo> types = BuildDepth();
  return types;
}

}  // namespace camsim

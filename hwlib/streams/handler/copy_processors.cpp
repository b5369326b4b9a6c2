/*
 * Copies one camera surface per call into the caller's image planes, first patching the opening
 * pixels of depth surfaces from neighbouring ones. Each ProcessFrame sizes its plane from the
 * wrapper's own profile, repairs the surface in place where the format calls for it, then copies
 * the tightly packed result out. The repair must precede the copy, or the plane would receive the
 * unpatched pixels. A null image counts as success and leaves the wrapper untouched. The classes
 * differ in bytes per pixel, in how much they repair, and in whether they fill the depth or the
 * colour plane.
 */
#include "hwlib/streams/handler/copy_processors.h"

#include <cstdint>
#include <cstring>

#include "hwlib/api/base/log_service.h"
#include "hwlib/streams/handler/plane_layout.h"
#include "hwlib/streams/handler/stream_host.h"

using namespace Zanto;
using zanto_streams::ResolutionSize;

namespace {

// Zero defaults matter: a 0 x 0 plane fails HasTwoRows and gives a byte count of 0, so nothing is
// repaired or copied.
struct Plane {
  int width = 0;
  int height = 0;
};

Plane DepthPlane(const TZANTOStreamWrapper* wrapper) {
  Plane p;
  ResolutionSize(wrapper->profile.depthResolution, p.width, p.height);
  return p;
}

// Copies `bytes` of the repaired surface into the plane (nothing without a plane).
void CopyInto(unsigned char* plane, const unsigned char* surface, size_t bytes) {
  if (plane && bytes > 0) std::memcpy(plane, surface, bytes);
}

// Overwrites the first `count` bytes with the `count` bytes found `from` bytes in.
void RepairFrom(unsigned char* surface, size_t from, size_t count) {
  // The ranges can overlap when a row is shorter than the repair, so memmove is required: at 1
  // byte per pixel and width 2, bytes 2-5 move onto bytes 0-3.
  std::memmove(surface, surface + from, count);
}

// Assembled low byte first, because codes in 3-byte pixels can sit at odd addresses. Bytes 34 12
// (hex) give 0x1234; FF FF gives -1.
int16_t ReadCode(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
// Going through uint16_t keeps the shift free of sign bits: -2 is stored as FE FF, which ReadCode
// turns back into -2.
void WriteCode(unsigned char* p, int16_t value) {
  const uint16_t v = static_cast<uint16_t>(value);
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// The first two 3-byte pixels (16-bit code, 8-bit infrared) take the mean of their neighbours in
// rows 0 and 1.
void RepairDepthInfrared24(unsigned char* s, int width) {
  // The caller must ensure at least two rows and three columns, since column 2 is read in both
  // rows.
  const size_t row = static_cast<size_t>(width) * 3;
  auto code = [&](size_t r, size_t c) { return int{ReadCode(s + r * row + c * 3)}; };
  auto ir = [&](size_t r, size_t c) { return int{s[r * row + c * 3 + 2]}; };
  // Summed as int, so four 16-bit codes cannot overflow; the division drops the fraction. Codes
  // 100, 102, 104 and 107 sum to 413 and give 103. None of the four sources is one of the two
  // pixels being replaced.
  const int16_t d = static_cast<int16_t>((code(1, 2) + code(1, 1) + code(0, 2) + code(1, 0)) / 4);
  const unsigned char i =
      static_cast<unsigned char>((ir(1, 1) + ir(1, 2) + ir(1, 0) + ir(0, 2)) / 4);
  WriteCode(s, d);
  WriteCode(s + 3, d);
  s[2] = i;
  s[5] = i;
}

// A surface with fewer than two rows has no neighbours to repair from.
bool HasTwoRows(const Plane& p) { return p.width > 1 && p.height > 1; }

}  // namespace

RAW_UINT16_SurfaceProcessor::RAW_UINT16_SurfaceProcessor(const TZANTOStreamProfile& profile,
                                                         int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS RAW_UINT16_SurfaceProcessor::ProcessFrame(void* image, TZANTOStreamWrapper* wrapper,
                                                        void*, SyncBuffersPosition) {
  auto* s = static_cast<unsigned char*>(image);
  if (!s) return zantoSuccess;
  const Plane p = DepthPlane(wrapper);
  // Takes the first two pixels of row 1: at width 640, bytes 1280-1283 replace bytes 0-3. This
  // changes the source surface even when the wrapper has no depth plane.
  if (HasTwoRows(p)) RepairFrom(s, size_t{2} * p.width, 4);
  CopyInto(wrapper->depthImage, s, size_t{2} * p.width * p.height);
  return zantoSuccess;
}

IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor::IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor(
    const TZANTOStreamProfile& profile, int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor::ProcessFrame(
    void* image, TZANTOStreamWrapper* wrapper, void*, SyncBuffersPosition) {
  auto* s = static_cast<unsigned char*>(image);
  if (!s) return zantoSuccess;
  const Plane p = DepthPlane(wrapper);
  // Two pixels share 3 bytes, so 6 bytes cover four pixels. At width 640 they come from offset
  // 960, the start of row 1.
  if (HasTwoRows(p)) RepairFrom(s, size_t{3} * p.width / 2, 6);
  CopyInto(wrapper->depthImage, s, size_t{3} * p.width * p.height / 2);
  return zantoSuccess;
}

Z_R_I_NATIVE_24BIT_SurfaceProcessor::Z_R_I_NATIVE_24BIT_SurfaceProcessor(
    const TZANTOStreamProfile& profile, int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS Z_R_I_NATIVE_24BIT_SurfaceProcessor::ProcessFrame(void* image,
                                                                TZANTOStreamWrapper* wrapper, void*,
                                                                SyncBuffersPosition) {
  auto* s = static_cast<unsigned char*>(image);
  if (!s) return zantoSuccess;
  // Width 2 passes HasTwoRows, but the averaging also reads column 2, hence the extra test.
  const Plane p = DepthPlane(wrapper);
  // The same repair on every generation: the native layout is the 3-byte one.
  if (HasTwoRows(p) && p.width > 2) RepairDepthInfrared24(s, p.width);
  CopyInto(wrapper->depthImage, s, size_t{3} * p.width * p.height);
  return zantoSuccess;
}

CALIBRATION_SurfaceProcessor::CALIBRATION_SurfaceProcessor(const TZANTOStreamProfile& profile,
                                                           int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS CALIBRATION_SurfaceProcessor::ProcessFrame(void* image, TZANTOStreamWrapper* wrapper,
                                                         void*, SyncBuffersPosition) {
  auto* s = static_cast<unsigned char*>(image);
  if (!s) return zantoSuccess;
  const Plane p = DepthPlane(wrapper);
  // The generation as the slot's record says at the time of the frame.
  const size_t bytes = host_.Generation() == Generation_1_0 ? 5 : 3;
  // One pixel is replaced in the 5-byte layout, two in the 3-byte one. At width 640 the source
  // offset is 3200 or 1920.
  if (HasTwoRows(p)) RepairFrom(s, bytes * p.width, bytes == 5 ? 5 : 6);
  CopyInto(wrapper->depthImage, s, bytes * p.width * p.height);
  return zantoSuccess;
}

GENERIC_MODE_SurfaceProcessor::GENERIC_MODE_SurfaceProcessor(const TZANTOStreamProfile& profile,
                                                             int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS GENERIC_MODE_SurfaceProcessor::ProcessFrame(void* image, TZANTOStreamWrapper* wrapper,
                                                          void*, SyncBuffersPosition) {
  auto* s = static_cast<unsigned char*>(image);
  if (!s) return zantoSuccess;
  size_t bytesPerPixel = 0;
  size_t repair = 0;
  // Chosen anew for each frame from the wrapper's profile; an unlisted format fails before the
  // surface or the plane is touched.
  switch (static_cast<int>(wrapper->profile.depthFormat)) {
    case DepthFormat_ZV08:
      bytesPerPixel = 1;
      repair = 4;
      break;
    case DepthFormat_ZV16:
      bytesPerPixel = 2;
      repair = 4;
      break;
    case DepthFormat_ZV24:
      bytesPerPixel = 3;
      repair = 6;
      break;
    case DepthFormat_ZV40:
      bytesPerPixel = 5;
      repair = 5;
      break;
    default:
      ZLOG_RETURNING(zantoFailure);
      return zantoFailure;
  }
  const Plane p = DepthPlane(wrapper);
  if (HasTwoRows(p)) RepairFrom(s, bytesPerPixel * p.width, repair);
  CopyInto(wrapper->depthImage, s, bytesPerPixel * p.width * p.height);
  return zantoSuccess;
}

INV_RAW16::INV_RAW16(const TZANTOStreamProfile& profile, int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS INV_RAW16::ProcessFrame(void* image, TZANTOStreamWrapper* wrapper, void*,
                                      SyncBuffersPosition) {
  auto* s = static_cast<unsigned char*>(image);
  if (!s) return zantoSuccess;
  Plane p;
  ResolutionSize(wrapper->profile.colorResolution, p.width, p.height);
  // The only colour plane here, copied without repair: 640 x 480 gives 614400 bytes.
  CopyInto(wrapper->colorImage, s, size_t{2} * p.width * p.height);
  return zantoSuccess;
}

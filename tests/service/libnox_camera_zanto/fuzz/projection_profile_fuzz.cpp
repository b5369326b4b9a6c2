// Arbitrary serialized calibrations (any dataSize, header and block) into the projection's
// SetProfile over the library's projection: no crash and no read past the bytes (the input is
// copied into a buffer of exactly dataSize bytes), and only 0, -2 or the unknown-version
// exception come out. A refused profile leaves the object as it was.
#include <cstring>
#include <vector>

#include "service/common/exceptions.h"
#include "service/libnox_camera_zanto/projection.h"
#include "tests/service/libnox_camera_zanto/projection_doubles.h"
#include "tests/support/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  tsfuzz::FuzzInput in(data, size);
  static projtest::FakeSession session;
  // Mostly the real forms' sizes, so that the input reaches the block checks.
  const uint8_t pick = in.U8();
  const int32_t sizes[] = {476, 496, 492, 480, 352, 348, 20, 0};
  int32_t dataSize = pick < 192 ? sizes[pick % 8] : static_cast<int32_t>(in.U32());
  const auto rest = in.Rest();
  if (dataSize < 0 || dataSize > (1 << 16)) dataSize = static_cast<int32_t>(rest.size());
  std::vector<unsigned char> bytes(rest.begin(), rest.end());
  bytes.resize(static_cast<size_t>(dataSize));
  bytes.shrink_to_fit();
  if (pick & 1) {
    // A marked version-3 header, so that the block rather than the header is what varies.
    if (bytes.size() >= 20) {
      std::memcpy(bytes.data(), "VeRsIoN", 8);
      const int32_t three = 3;
      std::memcpy(bytes.data() + 8, &three, 4);
    }
  }
  zanto::Projection p(session);
  QVRSerializableService::ProfileInfo profile = projtest::Profile(dataSize);
  unsigned char empty = 0;
  try {
    const qvrStatus status = p.SetProfile(&profile, bytes.empty() ? &empty : bytes.data());
    TS_FUZZ_CHECK(status == 0 || status == -2);
    TS_FUZZ_CHECK((status == 0) == p.profileSet());
    if (status != 0) TS_FUZZ_CHECK(p.mirrorMode() == 0 && p.depthWidth() == 0);
  } catch (const nox::CameraException&) {
    TS_FUZZ_CHECK(!p.profileSet());
  }
  return 0;
}

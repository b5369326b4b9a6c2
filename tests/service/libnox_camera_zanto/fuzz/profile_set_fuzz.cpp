// A client's profile set of any content (count, formats, sizes, rates, flags) through the check
// and the conversion the camera stream runs on it: the check answers, the conversion either
// refuses with "Wrong format" (only when a profile has a format the camera has no stream of) or
// gives a stream profile of the library's own values. Nothing else may come out.
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>

#include "service/libnox_camera_zanto/profile_set_check.h"
#include "service/libnox_camera_zanto/stream_profile_conversion.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

bool IsCameraFormat(int32_t format) {
  switch (format) {
    case QVRImage::PIXEL_FORMAT_YUY2:
    case QVRImage::PIXEL_FORMAT_RGB32:
    case QVRImage::PIXEL_FORMAT_RGB24:
    case QVRImage::PIXEL_FORMAT_Y8:
    case QVRImage::PIXEL_FORMAT_DEPTH:
    case QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE:
      return true;
    default:
      return false;
  }
}

// Small values most of the time, so the input reaches the tables; any value otherwise.
int32_t Value(tsfuzz::FuzzInput& in, const std::initializer_list<int32_t>& usual) {
  const uint8_t pick = in.U8();
  if (pick < usual.size()) return *(usual.begin() + pick);
  if (pick < 200) return static_cast<int32_t>(pick - usual.size());
  return static_cast<int32_t>(in.U32());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  tsfuzz::FuzzInput in(data, size);
  nox::ProfileSet set;
  const uint8_t count = in.U8();
  set.synced = in.Bool();
  set.streams = static_cast<int32_t>(in.U32());
  for (unsigned i = 0; i < count && !in.empty(); ++i) {
    nox::ProfileInfo p;
    p.format = static_cast<QVRImage::PixelFormat>(
        Value(in, {0x10000, 0x10002, 0x10003, 0x10004, 0x20000, 0x20001, 0x80000}));
    p.streamType = static_cast<QVRCapture::StreamType>(Value(in, {1, 2, 4, 8}));
    p.width = Value(in, {320, 424, 640, 848, 960, 1280, 1920});
    p.height = Value(in, {180, 240, 360, 480, 540, 720, 1080});
    p.fps = Value(in, {30, 60, 110, 200, 300});
    p.preset = static_cast<int32_t>(in.U32());
    p.options = static_cast<int32_t>(in.U32());
    set.profiles.push_back(p);
  }

  const bool valid = zanto::IsValidProfileSet(set);
  TS_FUZZ_CHECK(!valid || (!set.profiles.empty() && set.profiles.size() <= 3));
  TS_FUZZ_CHECK(valid == zanto::IsValidProfileSet(set));

  bool foreign = false;
  for (const auto& p : set.profiles) foreign = foreign || !IsCameraFormat(p.format);
  try {
    const Zanto::TZANTOStreamProfile out = zanto::JvDataDesc2TZANTOStreamProfile(set);
    TS_FUZZ_CHECK(!foreign);
    TS_FUZZ_CHECK(out.streamType >= Zanto::StreamType_Color &&
                  out.streamType <= Zanto::StreamType_ColorAndDepth);
    TS_FUZZ_CHECK(out.depthResolution >= Zanto::Res_None &&
                  out.depthResolution <= Zanto::Res_Count);
    TS_FUZZ_CHECK(out.colorResolution >= Zanto::Res_None &&
                  out.colorResolution <= Zanto::Res_Count);
    static const std::set<int32_t> kDepthFormats{0, 1, 4, 8};
    static const std::set<int32_t> kColorFormats{0, 1, 4, 5};
    TS_FUZZ_CHECK(kDepthFormats.count(out.depthFormat) == 1);
    TS_FUZZ_CHECK(kColorFormats.count(out.colorFormat) == 1);
    TS_FUZZ_CHECK(out.fps == (set.profiles.empty() ? 0 : set.profiles.back().fps));
    TS_FUZZ_CHECK(out.reserved == (set.profiles.empty() ? 0 : 1));
    TS_FUZZ_CHECK(out.syncPerformance == 0 && out.uvMapEnabled == 0 && out.verticesEnabled == 0 &&
                  out.depthUnit == 0 && out.userContext == nullptr);
    TS_FUZZ_CHECK((out.streamType == Zanto::StreamType_ColorAndDepth) ==
                  (set.synced && out.colorFormat != Zanto::ColorFormat_None));
  } catch (const std::invalid_argument& e) {
    TS_FUZZ_CHECK(foreign);
    TS_FUZZ_CHECK(std::string(e.what()) == "Wrong format");
  }
  return 0;
}

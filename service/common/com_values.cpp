#include "service/common/com_values.h"

#include <cstring>
#include <stdexcept>

#include "platform/com/atl/atlbase.h"
#include "platform/com/oleauto.h"

namespace {

// The 16-bit grey format has no name among the pixel formats the camera binding uses.
constexpr auto kPixelFormatY16 = static_cast<QVRImage::PixelFormat>(0x40000);

// Built before the entry point runs; only read afterwards, so lookups take no lock.
const std::map<QVRImage::PixelFormat, _JvVideoFormat> kVideoFormats = {
    {QVRImage::PIXEL_FORMAT_DEPTH, JV_VIDEO_FORMAT_DEPTH},
    {QVRImage::PIXEL_FORMAT_DEPTH_RAW, JV_VIDEO_FORMAT_DEPTH_RAW},
    {QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, JV_VIDEO_FORMAT_RELATIVE_IR},
    {QVRImage::PIXEL_FORMAT_Y8, JV_VIDEO_FORMAT_GRAY},
    {QVRImage::PIXEL_FORMAT_RGB32, JV_VIDEO_FORMAT_RGB32},
    {QVRImage::PIXEL_FORMAT_RGB24, JV_VIDEO_FORMAT_RGB24},
    {QVRImage::PIXEL_FORMAT_YUY2, JV_VIDEO_FORMAT_YUY2},
    {kPixelFormatY16, JV_VIDEO_FORMAT_GRAY16},
};

constexpr VARTYPE kProfileSetType = VT_ARRAY | VT_VARIANT;
constexpr VARTYPE kProfileType = VT_ARRAY | VT_UI1;

// The array a VARIANT of the given type holds, its element type checked, locked in place for
// the scope: it is read where it lies, never copied (a client's set costs the service nothing
// beyond what the call itself decoded).
class LockedArray {
 public:
  LockedArray(const VARIANT& variant, VARTYPE type, VARTYPE elementType) {
    if (variant.vt != type) throw std::invalid_argument("invalid variant type.");
    SAFEARRAY* psa = variant.parray;
    if (!psa || SafeArrayGetDim(psa) != 1) ATL::AtlThrow(E_INVALIDARG);
    VARTYPE elements = VT_EMPTY;
    ATL::AtlCheck(SafeArrayGetVartype(psa, &elements));
    if (elements != elementType) ATL::AtlThrow(E_INVALIDARG);
    ATL::AtlCheck(SafeArrayLock(psa));
    psa_ = psa;
  }
  ~LockedArray() { SafeArrayUnlock(psa_); }
  LockedArray(const LockedArray&) = delete;
  LockedArray& operator=(const LockedArray&) = delete;

  ULONG Count() const { return psa_->rgsabound[0].cElements; }
  // Counts from index 0 and checks every index against the bounds, read again for each step:
  // an array that does not start at 0 fails at its first element.
  template <class T, class Visit>
  void ForEachFromZero(Visit visit) const {
    for (LONG i = 0;; ++i) {
      LONG lower = 0, upper = 0;
      ATL::AtlCheck(SafeArrayGetLBound(psa_, 1, &lower));
      ATL::AtlCheck(SafeArrayGetUBound(psa_, 1, &upper));
      if (static_cast<int64_t>(i) >= static_cast<int64_t>(upper) - lower + 1) return;
      if (i < lower || i > upper) ATL::AtlThrow(E_INVALIDARG);
      visit(i, static_cast<const T*>(psa_->pvData)[i - lower]);
    }
  }

 private:
  SAFEARRAY* psa_ = nullptr;
};

_JvProfileInfo ElementToRecord(const VARIANT& element) {
  const LockedArray bytes(element, kProfileType, VT_UI1);
  // Every writer sends exactly the record; more would overrun it, fewer leave it undefined.
  if (bytes.Count() != sizeof(_JvProfileInfo)) ATL::AtlThrow(E_INVALIDARG);
  BYTE raw[sizeof(_JvProfileInfo)] = {};
  bytes.ForEachFromZero<BYTE>([&](LONG j, const BYTE& byte) { raw[j] = byte; });
  _JvProfileInfo record;
  std::memcpy(&record, raw, sizeof record);
  return record;
}

}  // namespace

const std::map<QVRImage::PixelFormat, _JvVideoFormat>& VideoFormatTable() { return kVideoFormats; }

_JvVideoFormat PixelFormatToJvVideoFormat(QVRImage::PixelFormat format) {
  const auto found = kVideoFormats.find(format);
  if (found == kVideoFormats.end()) throw std::out_of_range("invalid map<K, T> key");
  return found->second;
}

QVRImage::PixelFormat JvVideoFormatToPixelFormat(_JvVideoFormat format) {
  for (const auto& [pixelFormat, videoFormat] : kVideoFormats) {
    if (videoFormat == format) return pixelFormat;
  }
  throw std::out_of_range("JvVideoFormat no found.");
}

nox::ProfileInfo ToProfileInfo(const _JvProfileInfo& record) {
  nox::ProfileInfo profile;
  profile.format = JvVideoFormatToPixelFormat(record.format);
  profile.streamType = static_cast<QVRCapture::StreamType>(record.streamType);
  profile.width = static_cast<int32_t>(record.width);
  profile.height = static_cast<int32_t>(record.height);
  profile.fps = static_cast<int32_t>(record.fps);
  profile.options = record.options;
  profile.preset = nox::ProfileInfo::kDefaultPreset;
  return profile;
}

_JvProfileInfo ToJvProfileInfo(const nox::ProfileInfo& profile) {
  _JvProfileInfo record{};
  record.width = static_cast<UINT>(profile.width);
  record.height = static_cast<UINT>(profile.height);
  record.fps = static_cast<UINT>(profile.fps);
  record.format = PixelFormatToJvVideoFormat(profile.format);
  record.streamType = static_cast<UINT>(profile.streamType);
  record.options = profile.options;
  return record;
}

std::vector<nox::ProfileInfo> VariantToProfileSet(const VARIANT& variant) {
  std::vector<_JvProfileInfo> records;
  {
    const LockedArray outer(variant, kProfileSetType, VT_VARIANT);
    outer.ForEachFromZero<VARIANT>(
        [&](LONG, const VARIANT& element) { records.push_back(ElementToRecord(element)); });
  }
  std::vector<nox::ProfileInfo> profiles;
  profiles.reserve(records.size());
  for (const auto& record : records) profiles.push_back(ToProfileInfo(record));
  return profiles;
}

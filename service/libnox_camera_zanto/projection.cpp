/*
 * Turns a camera's serialized calibration into lens and pose tables, and uses them to convert
 * points and images between depth pixels, colour pixels and camera space. A profile must be loaded
 * first: SetProfile hands the block to the hwlib calibration object, and updatParams derives
 * intrinsics, a fitted lens model and a per-pixel ray table, rebuilding them only when its inputs
 * differ. Methods that relate a depth image to colour first look for a UV map stored in the image
 * and compute one when there is none. QueriableProjection fetches the block from the device and
 * loads it into itself.
 */
#include "service/libnox_camera_zanto/projection.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "hwlib/streams/projection/projection.h"
#include "core/qvr_status.h"
#include "platform/win32/strings.h"
#include "core/logging/log_utils.h"
#include "service/common/exceptions.h"
#include "service/common/scope_guard.h"
#include "service/common/scope_log.h"

namespace zanto {
namespace {

using namespace vexa::service;

constexpr int kError = 40000;
constexpr int kWarning = 30000;
constexpr char kSource[] = "Projection";
// All eight bytes are compared, the closing zero too. Data that starts otherwise is taken as an
// unmarked, older form.
constexpr uint8_t kMarker[8] = {'V', 'e', 'R', 's', 'I', 'o', 'N', 0};
// Found at byte 20 of a calibration block, it tells the current layout from the older one, and so
// which length SetProfile asks for.
constexpr uint32_t kLayoutMark = 0xCAFECAFEu;
// Positive on purpose of the checks here: tests for a value below 0 let it pass. The output was
// written, but at least one point has no valid partner.
constexpr qvrStatus kWarnUnmapped = 105;

// A failed argument check, as a wide message.
void LogFailedOn(const char* expression, int line, const char* function) {
  // Tested before the text is built, so no strings are made when errors are not logged.
  if (!tssdk::g_logUtil.logger->IsLevelEnabled(kError)) return;
  std::wostringstream text;
  text << L"failed on " << expression;
  const std::wstring wide = text.str();
  const std::u16string message(wide.begin(), wide.end());
  tssdk::g_logUtil.logger->LogW(kError, message.c_str(), kSource, line, function);
}

// "Error <status text><call text>" for a refused image access.
void LogAccessError(qvrStatus status, const char* call, int line, const char* function) {
  if (!tssdk::g_logUtil.logger->IsLevelEnabled(kError)) return;
  const std::string text = std::string("Error ") + QVRStatusText(status) + call;
  // Each char becomes one 16-bit unit unchanged, which suits ASCII text only.
  const std::u16string message(text.begin(), text.end());
  tssdk::g_logUtil.logger->LogW(kError, message.c_str(), kSource, line, function);
}

constexpr char kReadDepthCall[] =
    " calling depth->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_DEPTH, "
    "&data_depth)";
constexpr char kWriteUvCall[] =
    " calling depth->AcquireAccess(QVRImage::ACCESS_WRITE, QVR_COLOR_FORMAT_UVMAP, &data_uvmap)";

// A macro rather than a function because it must return from the caller and because the line and
// function logged must be the caller's. The do-while makes it one statement, so it can stand in an
// if without braces.
#define PROJ_CHECK(condition, text, status)             \
  do {                                                  \
    if (!(condition)) {                                 \
      LogFailedOn(text, __LINE__, __PRETTY_FUNCTION__); \
      return status;                                    \
    }                                                   \
  } while (0)

const auto kUvFormat = static_cast<QVRImage::PixelFormat>(QVR_COLOR_FORMAT_UVMAP);

// Copies the bytes because p need not lie on a 4-byte boundary; the value is read in the machine's
// own byte order.
int32_t ReadInt32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Releases an image access when the scope ends.
auto ReleaseOnExit(QVRImage* image, QVRImage::ImageData* data) {
  // The guard keeps the two pointers, not copies. The ImageData must therefore be declared before
  // the guard, so that it is still alive when the guard runs.
  return nox::MakeScopeGuard([image, data] { image->ReleaseAccess(data); });
}

// Byte counts of the tables a profile's sizes imply: false when one does not fit 32 bits.
bool TablesFit(int64_t dw, int64_t dh, int64_t cw, int64_t ch) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (dw > 32767 || dh > 32767) return false;  // the scratch list keeps 16-bit columns and rows
  // 12 bytes are one ColorPointEntry (two floats, two 16-bit numbers) per depth pixel, 8 bytes one
  // pair of floats per colour pixel, and 63 is the room for rounding up to 64. The side limit
  // above does not replace this test: 32767 by 32767 entries would take about 12.9 billion bytes.
  if (12 * dw * dh + 63 > kMax || 8 * cw * ch + 63 > kMax) return false;
  int32_t rays = 0;
  return vexaiPixelRaysGetSize_32f_C2({static_cast<int32_t>(dw), static_cast<int32_t>(dh)},
                                      &rays) >= 0 &&
         rays > 0;
}

}  // namespace

// --- Header ---------------------------------------------------------------------------------

ProjectionHeaderParser::ProjectionHeaderParser(QVRSerializableService::ProfileInfo pinfo,
                                               unsigned char* data) {
  // Up to 12 bytes are read here before any version is known, and up to 17 for version 3. The
  // parser knows no bounds itself; SetProfile checks the minimum size before it builds one.
  const bool marked = std::memcmp(data, kMarker, sizeof kMarker) == 0;
  // Unmarked data has no version field, so its size decides: 352 bytes are a 4-byte header and 348
  // bytes of calibration (version 1); any other size counts as version 0, calibration without a
  // header.
  version_ = marked ? ReadInt32(data + 8) : (pinfo.dataSize == 352 ? 1 : 0);
  switch (version_) {
    case 0:
      headerLength_ = 0;
      mirrorMode_ = 0;
      break;
    case 1:
      headerLength_ = 4;
      // Versions 1 and 2 hold the flag inverted: a zero byte means mirrored. Version 3 holds the
      // mode itself, as QueriableProjection::QueryProfile writes it.
      mirrorMode_ = data[0] == 0 ? 1 : 0;
      break;
    case 2:
      headerLength_ = 16;
      mirrorMode_ = data[12] == 0 ? 1 : 0;
      break;
    case 3:
      headerLength_ = 20;
      mirrorMode_ = data[16];
      break;
    default:
      TSSDK_LOG_AT(kError, "ProjectionHeaderParser", __LINE__, __PRETTY_FUNCTION__,
                   "Unsupproted projection data version was provided. version %d", version_);
      // An exception, not a status: a SetProfile call with such data does not return normally.
      throw nox::CameraException("Bad Serialized Projection Data Version, unsupported version");
  }
}

// --- Object ---------------------------------------------------------------------------------

Projection::Projection(QVRSession& session) : m_session(&session) {
  const VexaStatus init = vexaInit();
  // A non-zero result is only logged; construction goes on.
  if (init != 0) {
    TSSDK_LOG_AT(kWarning, kSource, __LINE__, __PRETTY_FUNCTION__, "vexaInit failed: %d", init);
  }
  ReleaseBuffers();
  // The leading colons matter: inside this namespace the plain name means the class being defined
  // here, not hwlib's.
  m_hwProjection = ::Projection::GetInstance();
  m_profileSet = false;
}

Projection::~Projection() {
  nox::ScopeLog scope("zanto::Projection::~Projection()");
  // The last reference is gone, so no call shares the buffers; and the last release may come
  // from an image's metadata store under its lock, which a call under m_lock takes in turn (an
  // aligned image reading a depth image), so m_lock is not taken here.
  ReleaseBuffersLocked();
}

void Projection::ReleaseBuffers() {
  std::lock_guard<std::mutex> lock(m_lock);
  ReleaseBuffersLocked();
}

void Projection::ReleaseBuffersLocked() {
  // The caller holds m_lock or, like the destructor, is the last user. Each recorded size goes to
  // 0 together with its pointer, because later code allocates only when it needs more than the
  // recorded size; a stale size would let it write through null.
  vexaFree(m_pixelRays);
  m_pixelRays = nullptr;
  m_pixelRaysSize = 0;
  vexasFree(m_colorPoints);
  m_colorPoints = nullptr;
  m_colorPointsSize = 0;
  // The width alone is enough: updatParams compares width and height together, and a real image's
  // width differs from 0. The zeroed depth values below force the depth part in the same way.
  m_colorWidth = 0;
  m_depthDistortion = {};
  m_depthUndistortion = {};
  m_lastDepthFx = 0;
  m_lastDepthCx = 0;
  m_lastDepthWidth = 0;
  m_lastDepthHeight = 0;
}

bool Projection::CalibrationValid() { return m_hwProjection && m_hwProjection->IsValid(); }

// Brings the derived values in line with the library's current calibration. Negative means no
// usable calibration, 0 nothing changed, 1 something was rebuilt. Colour size, lens coefficients
// and depth intrinsics are tested one after the other, so a change in one does not redo the costly
// work of the others.
int Projection::updatParams() {
  if (!m_hwProjection) {
    LogFailedOn("calibration", __LINE__, __PRETTY_FUNCTION__);
    return -101;
  }
  if (!m_hwProjection->IsValid()) {
    LogFailedOn("params", __LINE__, __PRETTY_FUNCTION__);
    return -101;
  }
  const Zanto::TCalibrationParameters params = m_hwProjection->CurrentParams();
  // The structure is read below as 112 consecutive floats, by index. The assertion stops the build
  // when its size changes, but a reordering of its fields would go unnoticed.
  static_assert(sizeof(params) == 112 * sizeof(float));
  float p[112];
  std::memcpy(p, &params, sizeof p);
  int cw = 0, ch = 0;
  m_hwProjection->ColorImageSize(cw, ch);
  int changed = 0;

  if (cw != m_colorWidth || ch != m_colorHeight) {
    m_colorWidth = cw;
    m_colorHeight = ch;
    m_uvIntrinsics = {0.5f, 0.5f, 0.5f, 0.5f};
    // Colour coordinates run from -1 to 1 across the image, so half the size serves as both scale
    // and centre: at 1920 wide, -1 maps to 0 and 1 to 1920. The UV intrinsics do the same for an
    // image of size 1.
    const float halfW = static_cast<float>(0.5 * cw), halfH = static_cast<float>(0.5 * ch);
    m_colorIntrinsics = {halfW, halfW, halfH, halfH};
    // A 4:3 picture shows the middle three quarters of the wide one, so x is stretched by 4/3
    // about the centre. For 640 by 480: fx is 320 * 4/3 = 426.67 and cx is 426.67 - 106.67 = 320.
    // The integer products avoid a rounded ratio.
    if (3LL * cw == 4LL * ch) {
      const double v = static_cast<double>(halfW) * 4.0 / 3.0;
      m_colorIntrinsics.fx = static_cast<float>(v);
      m_colorIntrinsics.cx = static_cast<float>(v - cw / 6.0);
      m_uvIntrinsics.fx = static_cast<float>(0.5 * 4.0 / 3.0);
      m_uvIntrinsics.cx = static_cast<float>(0.5 * 4.0 / 3.0 - 0.1666666716337204);
    }
    // Mirroring turns x into width - x, which is a negated focal length and a reflected centre.
    // ProjectColorToCamera undoes the same step by hand, so the two must agree.
    if (m_mirrorMode == 1) {
      m_colorIntrinsics.fx = -m_colorIntrinsics.fx;
      m_colorIntrinsics.cx = static_cast<float>(cw - m_colorIntrinsics.cx);
      m_uvIntrinsics.fx = -m_uvIntrinsics.fx;
      m_uvIntrinsics.cx = 1.0f - m_uvIntrinsics.cx;
    }
    changed = 1;
  }

  // NaN on either side compares unequal, as a change.
  if (!(p[15] == m_depthUndistortion.k1) || !(p[19] == m_depthUndistortion.k3)) {
    m_depthUndistortion = {p[15], p[16], p[17], p[18], p[19]};
    // The calibration's coefficients serve the way from depth pixels to space;
    // ProjectCameraToDepth needs the opposite way, which is fitted here. This must come before the
    // depth part below, which copies the result.
    FitDepthDistortion({p[1], p[3], p[5], p[6]}, m_depthUndistortion, m_depthDistortion);
    changed = 1;
  }

  // The depth size joins the test: a new size with the same calibration needs new intrinsics
  // and a new ray table.
  if (p[1] == m_lastDepthFx && p[3] == m_lastDepthCx && m_depthWidth == m_lastDepthWidth &&
      m_depthHeight == m_lastDepthHeight) {
    return changed;
  }
  m_lastDepthCx = p[3];
  m_lastDepthFx = p[1];
  m_lastDepthWidth = m_depthWidth;
  m_lastDepthHeight = m_depthHeight;

  const int32_t w = m_depthWidth, h = m_depthHeight;
  // The calibration is normalised to -1..1; these lines turn it into pixels. At width 640, a focal
  // value of 1.5 gives 480 and a centre of 0 gives 320.
  m_depthIntrinsics.fx = static_cast<float>(w * static_cast<double>(p[1]) * 0.5);
  m_depthIntrinsics.cx = static_cast<float>(w * (static_cast<double>(p[3]) + 1) * 0.5);
  m_depthIntrinsics.fy = static_cast<float>(h * static_cast<double>(p[5]) * 0.5);
  m_depthIntrinsics.cy = static_cast<float>(h * (static_cast<double>(p[6]) + 1) * 0.5);
  // Here the reflection is between pixel indices, so column c becomes w - 1 - c: at width 640 a
  // centre of 320 becomes 319.
  if (m_mirrorMode == 1) {
    m_depthIntrinsics.fx = -m_depthIntrinsics.fx;
    m_depthIntrinsics.cx = static_cast<float>((w - 1) - static_cast<double>(m_depthIntrinsics.cx));
  }
  for (int r = 0; r < 3; ++r) {
    // From index 63 on lies a 3 by 4 matrix stored by rows. Columns 0 to 2 are the rotation;
    // column 3, at indices 66, 70 and 74, is the translation.
    for (int c = 0; c < 3; ++c) m_depthToColorRotation[r * 3 + c] = p[63 + r * 4 + c];
    m_depthToColorTranslation[r] = p[63 + r * 4 + 3];
  }
  std::memcpy(m_colorRotation, p + 84, sizeof m_colorRotation);
  std::memcpy(m_colorTranslation, p + 93, sizeof m_colorTranslation);
  std::memcpy(m_depthCameraMatrix, p + 1, sizeof m_depthCameraMatrix);
  std::memcpy(m_colorCameraMatrix, p + 75, sizeof m_colorCameraMatrix);
  m_depthDistortionParams = m_depthDistortion;
  m_colorDistortion = {p[96], p[97], p[98], p[99], p[100]};

  int32_t bytes = 0;
  // The block only grows: a smaller depth size reuses the one already there.
  if (vexaiPixelRaysGetSize_32f_C2({w, h}, &bytes) >= 0 && bytes > m_pixelRaysSize) {
    vexaFree(m_pixelRays);
    m_pixelRays = vexasMalloc_8u(bytes);
    // A fresh block's header could by chance name this size and these intrinsics.
    if (m_pixelRays) std::memset(m_pixelRays, 0, 64);
    m_pixelRaysSize = bytes;
  }
  // Depth intrinsics and lens coefficients go into the table here, which is why ComputeUVMap and
  // QueryVertices pass the kernel the rays and no depth intrinsics. The table has to be rebuilt
  // whenever either changes.
  if (m_pixelRays)
    vexaiPixelRaysInit_32f_C2({w, h}, &m_depthIntrinsics, &m_depthUndistortion, m_pixelRays);
  return 1;
}

int Projection::FitDepthDistortion(const VexaCameraIntrinsics& in_intr,
                                   const VexaLensDistortion& in, VexaLensDistortion& out) {
  // Fits the lens model that undoes the one in "in". Each grid point is passed through that model,
  // and least squares finds the five coefficients that lead from the result back to the start.
  // Cleared first, so that a failure with -1 leaves all coefficients 0, which is no distortion.
  out = {};
  std::vector<float> samples;
  // The float steps give 20 values, from -1 to about 0.9.
  for (float v = -1.0f; v < 1.0f; v = static_cast<float>(v + 0.1f)) samples.push_back(v);
  // Sized for this grid: 400 points less the 144 skipped in the middle leave 256, with two
  // equations each, so 512 rows. The equations fill rows 0 to 511 and the decomposition rows 512
  // to 1023; b is split the same way. A finer grid or a smaller gap needs more rows.
  constexpr int kRows = 1024, kWidth = 5;
  int32_t step = 0;
  double* a = vexaiMalloc_64f_C1(kWidth, kRows, &step);
  double* b = vexasMalloc_64f(kRows);
  auto freeBoth = [&] {
    vexaiFree(a);
    vexasFree(b);
  };
  if (!a || !b) {
    freeBoth();
    return -1;
  }
  const double fx = in_intr.fx, cx = in_intr.cx, fy = in_intr.fy, cy = in_intr.cy;
  int n = 0;
  auto row = [&](int r) {
    // The step counts bytes, so the row's address is worked out on a byte pointer.
    return reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(a) + r * step);
  };
  for (float y : samples) {
    for (float x : samples) {
      // Only the border of the image takes part in the fit, so the middle has no weight in the
      // result.
      if (x > -0.6f && x < 0.6f && y > -0.6f && y < 0.6f) continue;
      const double xd = (x - cx) * (1.0 / fx), yd = (y - cy) * (1.0 / fy);
      const double r2 = xd * xd + yd * yd;
      const double radial = 1 + in.k1 * r2 + in.k2 * r2 * r2 + in.k3 * r2 * r2 * r2;
      const double xu = xd * radial + 2 * in.p1 * xd * yd + in.p2 * (r2 + 2 * xd * xd);
      const double yu = yd * radial + 2 * in.p2 * xd * yd + in.p1 * (r2 + 2 * yd * yd);
      const double p2 = xu * xu + yu * yu, p4 = p2 * p2, p6 = p4 * p2;
      double* rx = row(n);
      // Two equations per point, linear in k1, k2, p1, p2 and k3: the row times the coefficients
      // should equal the shift back, xd - xu or yd - yu. For xu = 0.5 and yu = 0, p2 is 0.25 and
      // the x row is 0.125, 0.03125, 0, 0.75, 0.0078125.
      rx[0] = xu * p2;
      rx[1] = xu * p4;
      rx[2] = 2 * xu * yu;
      rx[3] = p2 + 2 * xu * xu;
      rx[4] = xu * p6;
      b[n++] = xd - xu;
      double* ry = row(n);
      ry[0] = yu * p2;
      ry[1] = yu * p4;
      ry[2] = p2 + 2 * yu * yu;
      ry[3] = 2 * xu * yu;
      ry[4] = yu * p6;
      b[n++] = yd - yu;
    }
  }
  double solution[kWidth] = {};
  double* qr = row(n);  // the second half holds the decomposition
  double* buffer = b + n;
  if (vexamQRDecomp_m_64f(a, step, 8, buffer, qr, step, 8, kWidth, n) < 0 ||
      vexamQRBackSubst_mva_64f(qr, step, 8, buffer, b, n * 8, 8, solution, kWidth * 8, 8, kWidth, n,
                               1) < 0) {
    freeBoth();
    return -1;
  }
  freeBoth();
  // The solution's order is that of the columns above and of the structure's members: k1, k2, p1,
  // p2, k3.
  out = {static_cast<float>(solution[0]), static_cast<float>(solution[1]),
         static_cast<float>(solution[2]), static_cast<float>(solution[3]),
         static_cast<float>(solution[4])};
  return 0;
}

// --- Profile --------------------------------------------------------------------------------

qvrStatus Projection::SetProfile(QVRSerializableService::ProfileInfo* pinfo, unsigned char* data) {
  PROJ_CHECK(pinfo, "pinfo", -101);
  PROJ_CHECK(data, "data", -101);
  // The size and the block come from other processes and from metadata: nothing is read past
  // dataSize, and a block the tables cannot hold is refused before anything changes.
  const int32_t dataSize = pinfo->dataSize;
  // Comes before the header parser, which reads from the data without a bound of its own.
  PROJ_CHECK(dataSize >= kOlderBlockSize, "(dataSize >= 348)", -2);
  const ProjectionHeaderParser header(*pinfo, data);
  const int32_t offset = header.headerLength();
  // 24 bytes hold the four image sizes and, at byte 20, the layout mark; they must be there before
  // the mark can be read.
  PROJ_CHECK(dataSize - offset >= 24, "(dataSize >= header + block)", -2);
  const uint8_t* block = data + offset;
  const bool current = static_cast<uint32_t>(ReadInt32(block + 20)) == kLayoutMark;
  // The length is checked again without the header: an older block behind a 20-byte version 3
  // header needs 368 bytes in all, although 348 passed the first test.
  PROJ_CHECK(dataSize - offset >= (current ? kBlockSize : kOlderBlockSize),
             "(dataSize >= header + block)", -2);
  const int32_t dw = ReadInt32(block), dh = ReadInt32(block + 4);
  const int32_t cw = ReadInt32(block + 8), ch = ReadInt32(block + 12);
  // The sizes become divisors and table dimensions later, so zero and negative values stop here.
  PROJ_CHECK(dw > 0 && dh > 0 && cw > 0 && ch > 0, "(sizes > 0)", -2);
  PROJ_CHECK(TablesFit(dw, dh, cw, ch), "(tables fit 32 bits)", -2);
  PROJ_CHECK(m_hwProjection, "m_hwProjection", -101);

  // A block the library refuses (numbers its tables cannot be made from) leaves it with the
  // calibration it had, and this object with its own.
  const bool loaded = m_hwProjection->SetSerializedProjectionData(data + offset) == 0;
  PROJ_CHECK(loaded, "(SetSerializedProjectionData(data) == 0)", -2);
  uint8_t readBack[kBlockSize] = {};
  int size = 0;
  // What is kept is the library's own copy, read back after the load, not the caller's bytes. The
  // depth size below comes from it too.
  const bool read = m_hwProjection->GetSerializedProjectionData(size, readBack) == 0;
  PROJ_CHECK(read, "(GetSerializedProjectionData(size, data) == 0)", -101);
  // Set only now, so a block refused above leaves the old mirror mode in place.
  m_mirrorMode = header.mirrorMode();
  std::memcpy(m_serializedCalibration, readBack, sizeof readBack);
  m_depthWidth = ReadInt32(m_serializedCalibration);
  m_depthHeight = ReadInt32(m_serializedCalibration + 4);
  // Identity but for y: image rows count downwards, while y in camera space points up.
  const float axes[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1};
  std::memcpy(m_cameraAxes, axes, sizeof axes);
  // Must follow the mirror mode and depth size, both of which go into the intrinsics it builds.
  if (const int updated = updatParams(); updated < 0) return updated;
  m_profileSet = true;
  return 0;
}

qvrStatus Projection::QueryProfile(QVRSerializableService::ProfileInfo*, unsigned char*) {
  // This class keeps no profile to give out; QueriableProjection overrides the method.
  return -1;
}

void Projection::Reset() {
  ReleaseBuffers();
  m_hwProjection = ::Projection::GetInstance();
  // From here on CheckReady refuses every call that needs it, until a profile is loaded again.
  m_profileSet = false;
}

void Projection::SetMirrorMode(int mode) { m_mirrorMode = mode != 0 ? 1 : 0; }

qvrStatus Projection::QueryStreamProjectionParameters(QVRCapture::StreamType type,
                                                      StreamCalibration* calibration,
                                                      StreamTransform* transformation) {
  return QueryStreamProjectionParametersEx(type, STREAM_OPTION_ANY, calibration, transformation);
}

qvrStatus Projection::QueryStreamProjectionParametersEx(QVRCapture::StreamType type,
                                                        StreamOption option,
                                                        StreamCalibration* calibration,
                                                        StreamTransform* transformation) {
  // Only this bit of the option is looked at; other values make no difference to the result.
  if (option & 0x10000) {
    TSSDK_LOG_AT(kError, kSource, __LINE__, __PRETTY_FUNCTION__, "%s",
                 "QueryStreamProjectionParametersEx: stream should return rectified calibration "
                 "only, use <STREAM_OPTION_ANY> flag instead");
    return -1;
  }
  PROJ_CHECK(calibration, "calibration", -101);
  PROJ_CHECK(transformation, "transformation", -101);
  // Before a profile there is nothing to report but zeros.
  if (const qvrStatus s = CheckReady(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  double w, h;
  const float* k;
  const VexaLensDistortion* d;
  if (type == QVRCapture::STREAM_TYPE_COLOR) {
    std::memcpy(transformation->translation, m_colorTranslation, sizeof m_colorTranslation);
    std::memcpy(transformation->rotation, m_colorRotation, sizeof m_colorRotation);
    w = m_colorWidth, h = m_colorHeight, k = m_colorCameraMatrix, d = &m_colorDistortion;
  } else if (type == QVRCapture::STREAM_TYPE_DEPTH || type == QVRCapture::STREAM_TYPE_IR) {
    // The depth camera is the origin of the coordinate system, so its own pose is the identity.
    // Infrared is reported with the depth camera's values.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memset(transformation->translation, 0, sizeof transformation->translation);
    std::memcpy(transformation->rotation, identity, sizeof identity);
    w = m_depthWidth, h = m_depthHeight, k = m_depthCameraMatrix, d = &m_depthDistortionParams;
  } else {
    return -2;
  }
  // The matrices are stored by rows: focal lengths at 0 and 4, centre at 2 and 5, normalised as in
  // updatParams. At width 1920 a centre of 0 gives 960. The numbers come from the matrices and not
  // from the intrinsics, so mirroring does not show in them.
  calibration->focalLength = {static_cast<float>(w * k[0] * 0.5),
                              static_cast<float>(h * k[4] * 0.5)};
  calibration->principalPoint = {static_cast<float>(w * (k[2] + 1.0) * 0.5),
                                 static_cast<float>(h * (k[5] + 1.0) * 0.5)};
  calibration->radialDistortion[0] = d->k1;
  calibration->radialDistortion[1] = d->k2;
  calibration->radialDistortion[2] = d->k3;
  calibration->tangentialDistortion[0] = d->p1;
  calibration->tangentialDistortion[1] = d->p2;
  calibration->model = QVRCapture::DEVICE_MODEL_M410;
  return 0;
}

QueriableProjection::QueriableProjection(QVRSession& session,
                                         std::weak_ptr<nox::CaptureDeviceBase> device,
                                         uint32_t implementationId, bool mirror)
    : Projection(session), m_device(std::move(device)), m_implementationId(implementationId) {
  // Before Reset, because Reset writes the mode into the serialized header and loads it back from
  // there.
  m_mirrorMode = mirror ? 1 : 0;
  Reset();
}

QueriableProjection::~QueriableProjection() = default;

qvrStatus QueriableProjection::QueryProfile(QVRSerializableService::ProfileInfo* pinfo,
                                            unsigned char* data) {
  const std::shared_ptr<nox::CaptureDeviceBase> device = m_device.lock();
  // The object holds the device weakly and does not keep it alive. Once it is gone the query
  // fails, and a Reset turns that into an exception.
  if (!device) return -202;
  const int32_t size = static_cast<int32_t>(device->GetSerializedProjectionSize());
  // The buffer was sized from the profile of the first call: bound the copy by what it held.
  const int64_t room = pinfo ? static_cast<int64_t>(pinfo->dataSize) - kHeaderSize : size;
  if (pinfo) {
    // The room had to be worked out first, since this clears the caller's dataSize.
    std::memset(pinfo, 0, sizeof *pinfo);
    pinfo->implDesc.iuid = static_cast<int32_t>(m_implementationId);
    // With no data pointer this is the whole answer: the caller learns how many bytes to allocate
    // for the second call.
    pinfo->dataSize = size + kHeaderSize;
  }
  if (data) {
    // Passing this test means that at least the header fits, which is written next without a
    // further check.
    if (room < 0) return -2;
    const std::vector<unsigned char> block = device->GetSerializedProjectionData();
    std::memcpy(data, kMarker, 8);
    // Version 3 header after the 8-byte marker: version at byte 8, zero at 12, mirror mode at 16.
    // These are the places ProjectionHeaderParser reads.
    const int32_t words[3] = {3, 0, m_mirrorMode};
    std::memcpy(data + 8, words, sizeof words);
    // Ends as the smallest of the size announced, the bytes the device really gave and the
    // caller's room, so the copy leaves neither buffer.
    int64_t count = size < 0 ? 0 : size;
    if (static_cast<int64_t>(block.size()) < count) count = static_cast<int64_t>(block.size());
    if (room < count) count = room;
    if (count > 0) std::memcpy(data + kHeaderSize, block.data(), static_cast<size_t>(count));
    if (static_cast<int64_t>(block.size()) != size) {
      TSSDK_LOG_AT(
          kError, kSource, __LINE__, __PRETTY_FUNCTION__,
          "Projection serialization size mismatch: requested size = %d, actual size = %d\n", size,
          static_cast<int>(block.size()));
    }
    // Corrected to the bytes really present, since SetProfile trusts this number as its bound when
    // it reads the data back.
    if (pinfo) pinfo->dataSize = static_cast<int32_t>(kHeaderSize + count);
    // Without a profile the caller asked for the bytes only, which it has: the load (which
    // needs the profile's size) is not what failed.
    const qvrStatus loaded = static_cast<QVRSerializableService*>(this)->SetProfile(pinfo, data);
    if (pinfo && loaded < 0) return loaded;
  }
  return 0;
}

void QueriableProjection::Reset() {
  // Clears everything, then asks for the profile twice: first for its size, then for its bytes.
  // The second query also loads the bytes into this object through SetProfile, so a Reset that
  // returns leaves it ready for use; one that fails throws.
  Projection::Reset();
  auto* serializable = static_cast<QVRSerializableService*>(this);
  QVRSerializableService::ProfileInfo profile{};
  qvrStatus status = serializable->QueryProfile(&profile, nullptr);
  const std::string where = "void zanto::QueriableProjection::Reset() @ \"Projection\"";
  if (status < 0) throw nox::CameraStatusException(where + "(162) ", status);
  if (profile.dataSize < kHeaderSize) {
    throw nox::CameraStatusException(where + "(162) ", -2);
  }
  std::vector<unsigned char> buffer(static_cast<size_t>(profile.dataSize));
  status = serializable->QueryProfile(&profile, buffer.data());
  if (status < 0) throw nox::CameraStatusException(where + "(167) ", status);
}

void QueriableProjection::SetMirrorMode(int mode) {
  m_mirrorMode = mode != 0 ? 1 : 0;
  // A full reload is needed: it clears the cached sizes, so updatParams builds the intrinsics anew
  // with the sign of the new mode.
  Reset();
}

// --- Point mapping --------------------------------------------------------------------------

qvrStatus Projection::MapDepthToColor(int npoints, QVRPoint3DF32* pos2d, QVRPointF32* posc) {
  PROJ_CHECK(npoints >= 0, "(npoints >= 0)", -2);
  PROJ_CHECK(pos2d, "pos2d", -101);
  PROJ_CHECK(posc, "posc", -101);
  if (const qvrStatus s = Prepare(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  // Input is a depth pixel with its depth as z, output a colour pixel. The kernel removes the
  // depth lens, moves the point into the colour camera and applies the colour intrinsics in one
  // pass.
  qvrStatus result =
      vexasProjectPoints_32f(&pos2d->x, &posc->x, npoints, &m_depthIntrinsics, &m_depthUndistortion,
                             m_depthToColorRotation, m_depthToColorTranslation, nullptr,
                             &m_colorIntrinsics) != 0
          ? kWarnUnmapped
          : 0;
  // Points outside the colour image are replaced by (-1, -1), and one such point is enough for the
  // warning. The rest stay valid: for 1920 by 1080, x = 1919.5 is kept and 1920 is not.
  for (int i = 0; i < npoints; ++i) {
    QVRPointF32& q = posc[i];
    if (q.x < 0 || q.x >= m_colorWidth || q.y < 0 || q.y >= m_colorHeight) {
      q = {-1, -1};
      result = kWarnUnmapped;
    }
  }
  return result;
}

qvrStatus Projection::ProjectDepthToCamera(int npoints, QVRPoint3DF32* pos2d,
                                           QVRPoint3DF32* pos3d) {
  PROJ_CHECK(npoints >= 0, "(npoints >= 0)", -2);
  PROJ_CHECK(pos2d, "pos2d", -101);
  PROJ_CHECK(pos3d, "pos3d", -101);
  if (const qvrStatus s = Prepare(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  // Only the axes are applied, with no translation, so the result stays in the depth camera's
  // space, with y turned upwards.
  vexasProjectPoints_32f(&pos2d->x, &pos3d->x, npoints, &m_depthIntrinsics, &m_depthUndistortion,
                         m_cameraAxes, nullptr, nullptr, nullptr);
  return 0;
}

qvrStatus Projection::ProjectCameraToDepth(int npoints, QVRPoint3DF32* pos3d, QVRPointF32* pos_uv) {
  PROJ_CHECK(npoints >= 0, "(npoints >= 0)", -2);
  PROJ_CHECK(pos3d, "pos3d", -101);
  PROJ_CHECK(pos_uv, "pos_uv", -101);
  if (const qvrStatus s = Prepare(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  // The reverse of ProjectDepthToCamera: the axes' sign flip is its own inverse, and the fitted
  // m_depthDistortion takes the place of the calibration's coefficients.
  if (vexasProjectPoints_32f(&pos3d->x, &pos_uv->x, npoints, nullptr, nullptr, m_cameraAxes,
                             nullptr, &m_depthDistortion, &m_depthIntrinsics) != 0) {
    return kWarnUnmapped;
  }
  // Unlike MapDepthToColor, this leaves points outside the image as computed; only the returned
  // warning tells of them, not which they are.
  for (int i = 0; i < npoints; ++i) {
    const QVRPointF32& q = pos_uv[i];
    if (q.x < 0 || q.x >= m_depthWidth || q.y < 0 || q.y >= m_depthHeight) return kWarnUnmapped;
  }
  return 0;
}

qvrStatus Projection::ProjectCameraToColor(int npoints, QVRPoint3DF32* pos3d, QVRPointF32* pos_ij) {
  PROJ_CHECK(npoints >= 0, "(npoints >= 0)", -2);
  PROJ_CHECK(pos3d, "pos3d", -101);
  PROJ_CHECK(pos_ij, "pos_ij", -101);
  if (const qvrStatus s = Prepare(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  float r[9];
  std::memcpy(r, m_depthToColorRotation, sizeof r);
  // Camera space has y upwards while the depth-to-colour rotation expects it downwards. Negating
  // the second column is the same as negating each point's y first. It is done on a copy, as the
  // member serves the other methods.
  r[1] = -r[1], r[4] = -r[4], r[7] = -r[7];
  if (vexasProjectPoints_32f(&pos3d->x, &pos_ij->x, npoints, nullptr, nullptr, r,
                             m_depthToColorTranslation, nullptr, &m_colorIntrinsics) != 0) {
    return kWarnUnmapped;
  }
  for (int i = 0; i < npoints; ++i) {
    const QVRPointF32& q = pos_ij[i];
    if (q.x < 0 || q.x >= m_colorWidth || q.y < 0 || q.y >= m_colorHeight) return kWarnUnmapped;
  }
  return 0;
}

qvrStatus Projection::ProjectColorToCamera(int npoints, QVRPoint3DF32* pos2d,
                                           QVRPoint3DF32* pos3d) {
  // Solves for the point at the given depth z that the colour camera sees at this pixel. No depth
  // image is needed, since z comes with each input point.
  PROJ_CHECK(npoints >= 0, "(npoints >= 0)", -2);
  PROJ_CHECK(pos2d, "pos2d", -101);
  PROJ_CHECK(pos3d, "pos3d", -101);
  if (const qvrStatus s = Prepare(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  const int32_t cw = m_colorWidth, ch = m_colorHeight;
  if (npoints <= 0) return 0;
  const float iw = 1.0f / static_cast<float>(cw), ih = 1.0f / static_cast<float>(ch);
  const float* m = m_depthToColorRotation;
  const float* t = m_depthToColorTranslation;
  qvrStatus result = 0;
  for (int i = 0; i < npoints; ++i) {
    const float u = pos2d[i].x * iw, v = pos2d[i].y * ih, z = pos2d[i].z;
    // Undoes the mirroring that updatParams built into the colour intrinsics.
    const float s = m_mirrorMode == 1 ? 1.0f - u : u;
    const float y = (v - 0.5f) * 2.0f;
    float x;
    if (3LL * cw == 4LL * ch) {
      // Undoes the 4:3 stretch: s = 0 gives 0.125 and x = -0.75, s = 1 gives 0.875 and x = 0.75,
      // so the narrower picture covers three quarters of the wide range.
      const float tt = static_cast<float>((s + 0.1666666716337204) * 3 * 0.25);
      x = (tt - 0.5f) * 2.0f;
    } else {
      x = (s - 0.5f) * 2.0f;
    }
    const double dx = x, dy = y, dz = z;
    // Projection says x = (row 0 of the rotation * P + t0) / (row 2 * P + t2), and likewise y with
    // row 1. Multiplied out with z known, that leaves two linear equations, aX + bY = e and cX +
    // dY = f, solved below by determinants.
    const float a = static_cast<float>(dx * m[6] - m[0]);
    const float b = static_cast<float>(dx * m[7] - m[1]);
    const float c = static_cast<float>(dy * m[6] - m[3]);
    const float d = static_cast<float>(dy * m[7] - m[4]);
    const float e = static_cast<float>((m[2] - dx * m[8]) * dz + t[0] - dx * t[2]);
    const float f = static_cast<float>((m[5] - dy * m[8]) * dz + t[1] - dy * t[2]);
    const float det = a * d - b * c;
    // The two equations have no single solution, or one too large to compute. The point becomes
    // zero and the loop goes on with the rest.
    if (std::fabs(det) <= 1.1754944e-38f) {
      pos3d[i] = {0, 0, 0};
      result = kWarnUnmapped;
      continue;
    }
    const float k = 1.0f / det;
    pos3d[i].x = (d * e - b * f) * k;
    pos3d[i].y = (c * e - a * f) * k;  // already -Y: camera space's y axis
    pos3d[i].z = z;
  }
  return result;
}

// --- Image checks ---------------------------------------------------------------------------

qvrStatus Projection::CheckReady(const char* function, int line) {
  // Function and line are passed in so that the log names the public method that was called and
  // not this helper. It only tests the state; Prepare also refreshes the derived values.
  if (!m_profileSet) {
    LogFailedOn("profile", line, function);
    return -101;
  }
  if (!m_hwProjection) {
    LogFailedOn("m_hwProjection", line, function);
    return -101;
  }
  return 0;
}

qvrStatus Projection::Prepare(const char* function, int line) {
  if (const qvrStatus s = CheckReady(function, line); s < 0) return s;
  // The 1 that reports a change is turned into 0, so callers can return the result as a status.
  const int updated = updatParams();
  return updated < 0 ? updated : 0;
}

qvrStatus Projection::CheckDepthImage(QVRImage* depth, const char* function, int line) {
  const QVRImage::ImageInfo info = depth->QueryInfo();
  // The ray table and the loops over the image use the profile's size, so an image of another size
  // would be read out of bounds or matched with the wrong rays.
  if (info.width != m_depthWidth || info.height != m_depthHeight) {
    LogFailedOn("(depth size == profile depth size)", line, function);
    return -2;
  }
  return 0;
}

qvrStatus Projection::ComputeUVMap(const QVRImage::ImageData& depthData,
                                   const QVRImage::ImageData& uvData) {
  // The ray table and the pose must be current before the kernel runs. It writes one pair of
  // floats per depth pixel: the place in the colour image, from 0 to 1 on both axes.
  const int updated = updatParams();
  const VexaStatus status = updated < 0
                                ? updated
                                : vexaiDepthToPoints_16u32f_C1R(
                                      reinterpret_cast<const uint16_t*>(depthData.planes[0]),
                                      {m_depthWidth, m_depthHeight}, depthData.pitches[0],
                                      reinterpret_cast<float*>(uvData.planes[0]), uvData.pitches[0],
                                      m_depthToColorRotation, m_depthToColorTranslation, nullptr,
                                      &m_uvIntrinsics, m_pixelRays);
  if (status >= 0) return 0;
  // A map the kernel could not fill is stored as holding no coordinate at all.
  for (int32_t r = 0; r < m_depthHeight; ++r) {
    float* row =
        reinterpret_cast<float*>(uvData.planes[0] + static_cast<int64_t>(r) * uvData.pitches[0]);
    // Readers of the map accept only values from 0 up to, but not including, 1, so a -1 pixel
    // counts as having no colour.
    for (int32_t c = 0; c < 2 * m_depthWidth; ++c) row[c] = -1.0f;
  }
  return status;
}

qvrStatus Projection::MapColorToDepth(QVRImage* depth, int npoints, QVRPointF32* posc,
                                      QVRPointF32* posd) {
  PROJ_CHECK(depth, "depth", -101);
  PROJ_CHECK(npoints >= 0, "(npoints>= 0)", -2);
  PROJ_CHECK(posc, "posc", -101);
  PROJ_CHECK(posd, "posd", -101);
  if (const qvrStatus s = CheckReady(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  const int32_t cw = m_colorWidth, ch = m_colorHeight;
  PROJ_CHECK(cw > 0 && ch > 0, "(cwidth > 0 && cheight > 0)", -2);
  if (const qvrStatus s = CheckDepthImage(depth, __PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  // Held to the end of the call, because the point list lives in m_colorPoints, which
  // CreateAlignedDepthImage uses as well.
  std::lock_guard<std::mutex> lock(m_lock);
  const int32_t w = m_depthWidth, h = m_depthHeight;
  // Room for the worst case, in which every depth pixel has a colour partner, rounded up to a
  // multiple of 64: 108 bytes become 128.
  const int64_t needed = (12LL * w * h + 63) & ~63LL;
  if (needed > std::numeric_limits<int32_t>::max()) return -102;
  if (needed > m_colorPointsSize) {
    vexasFree(m_colorPoints);
    m_colorPoints = vexasMalloc_8u(static_cast<int32_t>(needed));
    if (!m_colorPoints) {
      m_colorPointsSize = 0;
      return -102;
    }
    m_colorPointsSize = static_cast<int32_t>(needed);
  }
  QVRImage::ImageData depthData{};
  qvrStatus status =
      depth->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_DEPTH, 0, &depthData);
  if (status < 0) {
    LogAccessError(status, kReadDepthCall, __LINE__, __PRETTY_FUNCTION__);
    return status;
  }
  auto depthGuard = ReleaseOnExit(depth, &depthData);
  QVRImage::ImageData uvData{};
  std::unique_ptr<nox::ScopeGuardBase> uvGuard;
  if (depth->AcquireAccess(QVRImage::ACCESS_READ, kUvFormat, 0, &uvData) >= 0) {
    // A guard's type contains a lambda and cannot be written out, hence the new auto. Behind the
    // base pointer either branch can set it, and it outlives the branch.
    uvGuard.reset(new auto(ReleaseOnExit(depth, &uvData)));
  } else {
    if (!CalibrationValid()) {
      LogFailedOn("params", __LINE__, __PRETTY_FUNCTION__);
      return -101;
    }
    // The read access to the depth stays open meanwhile: ComputeUVMap reads the one and fills the
    // other. The map is stored with the image, for later calls to find.
    status = depth->AcquireAccess(QVRImage::ACCESS_WRITE, kUvFormat, 0, &uvData);
    if (status < 0) {
      LogAccessError(status, kWriteUvCall, __LINE__, __PRETTY_FUNCTION__);
      return status;
    }
    uvGuard.reset(new auto(ReleaseOnExit(depth, &uvData)));
    if (const qvrStatus s = ComputeUVMap(depthData, uvData); s < 0) return s;
  }
  auto* list = static_cast<ColorPointEntry*>(m_colorPoints);
  int64_t count = 0;
  for (int32_t r = 0; r < h; ++r) {
    const float* row = reinterpret_cast<const float*>(uvData.planes[0] +
                                                      static_cast<int64_t>(r) * uvData.pitches[0]);
    for (int32_t c = 0; c < w; ++c) {
      const float u = row[2 * c], v = row[2 * c + 1];
      // Drops pixels without a colour partner: -1 fails the test, and so does NaN, as it compares
      // false.
      if (u >= 0 && u < 1 && v >= 0 && v < 1) {
        list[count++] = {u, v, static_cast<int16_t>(c), static_cast<int16_t>(r)};
      }
    }
  }
  const float iw = 1.0f / static_cast<float>(cw), ih = 1.0f / static_cast<float>(ch);
  // The squared search radius in normalised units. For 1920 by 1080 it is 2.26e-6: a candidate two
  // columns away (1.09e-6) is accepted, one two rows away (3.43e-6) is not.
  const double threshold = 2.0 * (static_cast<double>(iw) * iw + static_cast<double>(ih) * ih);
  qvrStatus result = 0;
  for (int i = 0; i < npoints; ++i) {
    const float x = posc[i].x, y = posc[i].y;
    // Written as a negated range, so that NaN coordinates are refused too.
    if (!(x >= 0 && x < cw && y >= 0 && y < ch)) {
      posd[i] = {-1, -1};
      result = kWarnUnmapped;
      continue;
    }
    const float xn = x * iw, yn = y * ih;
    double best = threshold;
    const ColorPointEntry* found = nullptr;
    // A plain search through the whole list for each point, so the time grows with points times
    // depth pixels. The comparison is strict: of equally near candidates the first in row order
    // wins.
    for (int64_t k = 0; k < count; ++k) {
      const double du = xn - list[k].u, dv = yn - list[k].v;
      const double dist = du * du + dv * dv;
      if (dist < best) {
        best = dist;
        found = &list[k];
      }
    }
    if (found) {
      posd[i] = {static_cast<float>(found->column), static_cast<float>(found->row)};
    } else {
      posd[i] = {-1, -1};
      result = kWarnUnmapped;
    }
  }
  uvGuard.reset();
  return result;
}

// --- Maps, vertices and aligned images ------------------------------------------------------

qvrStatus Projection::QueryUVMap(QVRImage* depth, QVRPointF32* uvmap) {
  PROJ_CHECK(depth, "depth", -101);
  if (const qvrStatus s = CheckReady(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  if (const qvrStatus s = CheckDepthImage(depth, __PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  QVRImage::ImageData uvData{};
  std::unique_ptr<nox::ScopeGuardBase> uvGuard;
  // A map computed by an earlier call is reused, and the depth pixels are then not touched at all.
  qvrStatus status = depth->AcquireAccess(QVRImage::ACCESS_READ, kUvFormat, 0, &uvData);
  if (status >= 0) {
    uvGuard.reset(new auto(ReleaseOnExit(depth, &uvData)));
  } else {
    QVRImage::ImageData depthData{};
    status =
        depth->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_DEPTH, 0, &depthData);
    if (status < 0) {
      LogAccessError(status, kReadDepthCall, __LINE__, __PRETTY_FUNCTION__);
      return status;
    }
    auto depthGuard = ReleaseOnExit(depth, &depthData);
    // Asked before write access, so that an invalid calibration does not leave an unfilled map in
    // the image.
    if (!CalibrationValid()) {
      LogFailedOn("params", __LINE__, __PRETTY_FUNCTION__);
      return -101;
    }
    status = depth->AcquireAccess(QVRImage::ACCESS_WRITE, kUvFormat, 0, &uvData);
    if (status < 0) {
      LogAccessError(status, kWriteUvCall, __LINE__, __PRETTY_FUNCTION__);
      return status;
    }
    uvGuard.reset(new auto(ReleaseOnExit(depth, &uvData)));
    status = ComputeUVMap(depthData, uvData);
    if (status < 0) return status;
  }
  // The pointer may be null; the call then only makes sure that the image holds its map. The copy
  // treats each pair as two floats and writes rows without gaps: at width 640, 1280 floats or 5120
  // bytes.
  if (uvmap) {
    const VexaStatus copied =
        vexaiCopy_32f_C1R(reinterpret_cast<const float*>(uvData.planes[0]), uvData.pitches[0],
                          &uvmap->x, 8 * m_depthWidth, {2 * m_depthWidth, m_depthHeight});
    if (copied < 0) return copied;
  } else {
    status = 0;
  }
  return status;
}

qvrStatus Projection::QueryInvUVMap(QVRImage* depth, QVRPointF32* inv_uvmap) {
  PROJ_CHECK(depth, "depth", -101);
  // The caller provides one pair of floats for each colour pixel, as the inverse map has the size
  // of the colour image, not of the depth image.
  PROJ_CHECK(inv_uvmap, "inv_uvmap", -101);
  if (const qvrStatus s = CheckReady(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  if (const qvrStatus s = CheckDepthImage(depth, __PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  QVRImage::ImageData depthData{};
  qvrStatus status =
      depth->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_DEPTH, 0, &depthData);
  if (status < 0) {
    LogAccessError(status, kReadDepthCall, __LINE__, __PRETTY_FUNCTION__);
    return status;
  }
  auto depthGuard = ReleaseOnExit(depth, &depthData);
  QVRImage::ImageData uvData{};
  std::unique_ptr<nox::ScopeGuardBase> uvGuard;
  status = depth->AcquireAccess(QVRImage::ACCESS_READ, kUvFormat, 0, &uvData);
  if (status >= 0) {
    uvGuard.reset(new auto(ReleaseOnExit(depth, &uvData)));
  } else {
    if (!CalibrationValid()) {
      LogFailedOn("params", __LINE__, __PRETTY_FUNCTION__);
      return -101;
    }
    status = depth->AcquireAccess(QVRImage::ACCESS_WRITE, kUvFormat, 0, &uvData);
    if (status < 0) {
      LogAccessError(status, kWriteUvCall, __LINE__, __PRETTY_FUNCTION__);
      return status;
    }
    uvGuard.reset(new auto(ReleaseOnExit(depth, &uvData)));
    if (const qvrStatus s = ComputeUVMap(depthData, uvData); s < 0) return s;
  }
  float* uv = reinterpret_cast<float*>(uvData.planes[0]);
  vexaiValidateUVMap_32f_C2IR(uv, uvData.pitches[0], {m_depthWidth, m_depthHeight}, nullptr, 0, 0);
  // Here a warning counts as failure as well: any result but 0 gives -1. CreateAlignedDepthImage
  // is more lenient and stops only at errors.
  if (vexaiInvertUVMap_32f_C2R(uv, uvData.pitches[0], {m_depthWidth, m_depthHeight},
                               {0, 0, m_depthWidth, m_depthHeight}, &inv_uvmap->x, 8 * m_colorWidth,
                               {m_colorWidth, m_colorHeight}, 1) != 0) {
    status = -1;
  }
  uvGuard.reset();
  return status;
}

qvrStatus Projection::QueryVertices(QVRImage* depth, QVRPoint3DF32* vertices) {
  PROJ_CHECK(depth, "depth", -101);
  PROJ_CHECK(vertices, "vertices", -101);
  if (const qvrStatus s = CheckReady(__PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  if (const qvrStatus s = CheckDepthImage(depth, __PRETTY_FUNCTION__, __LINE__); s < 0) return s;
  QVRImage::ImageData depthData{};
  const qvrStatus status =
      depth->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_DEPTH, 0, &depthData);
  if (status < 0) {
    LogAccessError(status, kReadDepthCall, __LINE__, __PRETTY_FUNCTION__);
    return status;
  }
  auto depthGuard = ReleaseOnExit(depth, &depthData);
  // Keeps the ray table current: the kernel below takes everything it knows of the lens from it.
  if (const int updated = updatParams(); updated < 0) return updated;
  // The same kernel as for the UV map, but with the axes as rotation and no colour intrinsics, so
  // it yields three floats per pixel, 12 bytes, in camera space with y upwards.
  const VexaStatus kernel = vexaiDepthToPoints_16u32f_C1R(
      reinterpret_cast<const uint16_t*>(depthData.planes[0]), {m_depthWidth, m_depthHeight},
      depthData.pitches[0], &vertices->x, 12 * m_depthWidth, m_cameraAxes, nullptr, nullptr,
      nullptr, m_pixelRays);
  return kernel < 0 ? kernel : 0;
}

namespace {

// Computes and stores the UV map of a depth image that holds none. False when a step was
// refused; `uvGuard` then holds nothing.
template <class Compute>
bool AcquireUvMap(QVRImage* depth, QVRImage::ImageData& uvData,
                  std::unique_ptr<nox::ScopeGuardBase>& uvGuard, Compute compute) {
  QVRImage::ImageData depthData{};
  if (depth->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_DEPTH, 0, &depthData) <
      0) {
    return false;
  }
  auto depthGuard = ReleaseOnExit(depth, &depthData);
  if (depth->AcquireAccess(QVRImage::ACCESS_WRITE, kUvFormat, 0, &uvData) < 0) return false;
  uvGuard.reset(new auto(ReleaseOnExit(depth, &uvData)));
  if (compute(depthData, uvData) < 0) {
    // Ends the write access before returning, so that the caller's empty guard tells the truth.
    uvGuard.reset();
    return false;
  }
  return true;
}

// Releases a new image unless handed to the caller.
struct ImageHolder {
  QVRImage* image;
  ~ImageHolder() {
    if (image) image->Release();
  }
  QVRImage* Take() {
    // Clears the member, so the destructor leaves the image to the caller.
    QVRImage* out = image;
    image = nullptr;
    return out;
  }
};

}  // namespace

QVRImage* Projection::CreateAlignedColorImage(QVRImage* depth, QVRImage* color) {
  if (!depth || !color) return nullptr;
  if (CheckReady(__PRETTY_FUNCTION__, __LINE__) < 0) return nullptr;
  if (CheckDepthImage(depth, __PRETTY_FUNCTION__, __LINE__) < 0) return nullptr;
  const QVRImage::ImageInfo colorInfo = color->QueryInfo();
  QVRImage::PixelFormat format = colorInfo.format;
  // The pixels are copied whole, so the format has to be one with a fixed byte count per pixel.
  // Any other, such as YUY2, is read as RGB24, and the result has that format too.
  if (format != QVRImage::PIXEL_FORMAT_RGB24 && format != QVRImage::PIXEL_FORMAT_RGB32 &&
      format != QVRImage::PIXEL_FORMAT_Y8) {
    format = QVRImage::PIXEL_FORMAT_RGB24;
  }
  const int bytes = format == QVRImage::PIXEL_FORMAT_RGB32 ? 4
                    : format == QVRImage::PIXEL_FORMAT_Y8  ? 1
                                                           : 3;
  QVRImage::ImageData colorData{};
  if (color->AcquireAccess(QVRImage::ACCESS_READ, format, 0, &colorData) < 0) return nullptr;
  auto colorGuard = ReleaseOnExit(color, &colorData);
  QVRImage::ImageInfo outInfo{m_depthWidth, m_depthHeight, format, 0};
  // Declared before the access guard on purpose: destruction runs in reverse, so the access ends
  // before a failed call releases the image.
  ImageHolder out{m_session->CreateImage(&outInfo, nullptr)};
  if (!out.image) return nullptr;
  QVRImage::ImageData outData{};
  if (out.image->AcquireAccess(QVRImage::ACCESS_WRITE, format, 0, &outData) < 0) return nullptr;
  auto outGuard = ReleaseOnExit(out.image, &outData);
  QVRImage::ImageData uvData{};
  std::unique_ptr<nox::ScopeGuardBase> uvGuard;
  if (depth->AcquireAccess(QVRImage::ACCESS_READ, kUvFormat, 0, &uvData) >= 0) {
    uvGuard.reset(new auto(ReleaseOnExit(depth, &uvData)));
  } else if (!CalibrationValid() || !AcquireUvMap(depth, uvData, uvGuard, [this](auto& d, auto& u) {
               return ComputeUVMap(d, u);
             })) {
    return nullptr;
  }
  const VexaSize size{m_depthWidth, m_depthHeight};
  const uint8_t black[4] = {0, 0, 0, 0};
  // Depth pixels without a colour partner are skipped below and keep this black.
  if (bytes == 3) vexaiSet_8u_C3R(black, outData.planes[0], outData.pitches[0], size);
  if (bytes == 4) vexaiSet_8u_C4R(black, outData.planes[0], outData.pitches[0], size);
  if (bytes == 1) vexaiSet_8u_C1R(0, outData.planes[0], outData.pitches[0], size);
  for (int32_t y = 0; y < m_depthHeight; ++y) {
    const float* uv = reinterpret_cast<const float*>(uvData.planes[0] +
                                                     static_cast<int64_t>(y) * uvData.pitches[0]);
    uint8_t* dst = outData.planes[0] + static_cast<int64_t>(y) * outData.pitches[0];
    for (int32_t x = 0; x < m_depthWidth; ++x) {
      const double u = uv[2 * x], v = uv[2 * x + 1];
      if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) continue;
      // Truncates to the pixel that contains the point: u = 0.5 at width 1920 gives column 960. As
      // u is below 1, the column stays below the width.
      const int64_t cx = static_cast<int64_t>(u * colorInfo.width);
      const int64_t cy = static_cast<int64_t>(v * colorInfo.height);
      std::memcpy(dst + x * bytes, colorData.planes[0] + cy * colorData.pitches[0] + cx * bytes,
                  bytes);
    }
  }
  uvGuard.reset();
  return out.Take();
}

QVRImage* Projection::CreateAlignedDepthImage(QVRImage* depth, QVRImage* color) {
  if (!depth || !color) return nullptr;
  if (CheckReady(__PRETTY_FUNCTION__, __LINE__) < 0) return nullptr;
  if (CheckDepthImage(depth, __PRETTY_FUNCTION__, __LINE__) < 0) return nullptr;
  const QVRImage::ImageInfo depthInfo = depth->QueryInfo();
  const QVRImage::ImageInfo colorInfo = color->QueryInfo();
  QVRImage::PixelFormat format = depthInfo.format;
  // The remapping kernel below moves 16-bit values, so float depth is asked for in its raw form.
  if (format == QVRImage::PIXEL_FORMAT_DEPTH_F32) format = QVRImage::PIXEL_FORMAT_DEPTH_RAW;
  const int32_t cw = colorInfo.width, ch = colorInfo.height;
  if (cw <= 0 || ch <= 0) return nullptr;
  // One pair of floats per colour pixel for the inverse map, rounded up to 64: 72 bytes become
  // 128. The limit keeps the later casts to 32 bits exact.
  const int64_t needed = (static_cast<int64_t>(cw) * 8 * ch + 63) & ~63LL;
  if (needed > std::numeric_limits<int32_t>::max()) return nullptr;
  QVRImage::ImageInfo outInfo{cw, ch, format, 0};
  ImageHolder out{m_session->CreateImage(&outInfo, nullptr)};
  if (!out.image) return nullptr;
  // The two agree: 0.03125 is 1/32, or 2 to the power -5.
  int32_t shift = 5;
  float scale = 0.03125f;
  if (auto* meta = static_cast<QVRMetadata*>(out.image->QueryInstance(QVRMetadata::CUID))) {
    meta->AttachBuffer(kQvrMetadataDepthShift, reinterpret_cast<unsigned char*>(&shift), 4);
    meta->AttachBuffer(kQvrMetadataDepthScale, reinterpret_cast<unsigned char*>(&scale), 4);
  }
  QVRImage::ImageData uvData{};
  std::unique_ptr<nox::ScopeGuardBase> uvGuard;
  if (depth->AcquireAccess(QVRImage::ACCESS_READ, kUvFormat, 0, &uvData) >= 0) {
    uvGuard.reset(new auto(ReleaseOnExit(depth, &uvData)));
  } else if (!CalibrationValid() || !AcquireUvMap(depth, uvData, uvGuard, [this](auto& d, auto& u) {
               return ComputeUVMap(d, u);
             })) {
    return nullptr;
  }
  QVRImage::ImageData outData{};
  if (out.image->AcquireAccess(QVRImage::ACCESS_WRITE, format, 0, &outData) < 0) return nullptr;
  auto outGuard = ReleaseOnExit(out.image, &outData);
  {
    // Held until the block ends, because the inverse map must survive in m_colorPoints between the
    // two kernels; MapColorToDepth would write its list over it.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_colorPointsSize < needed) {
      vexasFree(m_colorPoints);
      m_colorPoints = vexasMalloc_8u(static_cast<int32_t>(needed));
      if (!m_colorPoints) {
        // No buffer, no size: a later call that fits the old size would write through null.
        m_colorPointsSize = 0;
        return nullptr;
      }
      m_colorPointsSize = static_cast<int32_t>(needed);
    }
    float* uv = reinterpret_cast<float*>(uvData.planes[0]);
    vexaiValidateUVMap_32f_C2IR(uv, uvData.pitches[0], {m_depthWidth, m_depthHeight}, nullptr, 0,
                                0);
    // A refusing kernel (an error, not the clipped-region warning) leaves the image unwritten:
    // an image of zeros is no aligned image.
    if (vexaiInvertUVMap_32f_C2R(uv, uvData.pitches[0], {m_depthWidth, m_depthHeight},
                                 {0, 0, m_depthWidth, m_depthHeight},
                                 static_cast<float*>(m_colorPoints), 8 * cw, {cw, ch}, 0) < 0) {
      return nullptr;
    }
    QVRImage::ImageData depthData{};
    if (depth->AcquireAccess(QVRImage::ACCESS_READ, format, 0, &depthData) < 0) return nullptr;
    auto depthGuard = ReleaseOnExit(depth, &depthData);
    // Fetches for each colour pixel the nearest depth value at the place the inverse map names.
    // Nearest, not blended: a mean of two depths across an edge would be a surface that is not
    // there.
    if (vexaiRemapNearest_16u_C1R(reinterpret_cast<const uint16_t*>(depthData.planes[0]),
                                  {m_depthWidth, m_depthHeight}, depthData.pitches[0],
                                  static_cast<const float*>(m_colorPoints), 8 * cw,
                                  reinterpret_cast<uint16_t*>(outData.planes[0]), {cw, ch},
                                  outData.pitches[0], 1, 0) < 0) {
      return nullptr;
    }
  }
  return out.Take();
}

}  // namespace zanto

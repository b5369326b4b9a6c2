/*
 * Holds one camera's calibration and the tables made from it, and uses them to map depth pixels to
 * colour coordinates or to points in space. A calibration arrives from the camera or from a
 * serialized block, and both ways end in Load, which computes the tables. Whole-image calls hand
 * their loop to the mapping kernels, while point lists are looped over here. m_lock guards the
 * sizes and the calibration: loading and the setters take it exclusively, mapping and the getters
 * share it. Helpers such as Load and FitsTables take no lock and expect the caller to hold it.
 */
#include "hwlib/streams/projection/projection.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "hwlib/base/generation_log.h"
#include "hwlib/streams/handler/stream_traits.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/projection/mapping_kernels.h"

using namespace Zanto;
using namespace projection;

namespace {

// Where GetInstance takes slot 0's projection from, when the device manager hands it.
struct InstanceSourceSlot {
  std::mutex lock;
  Projection::InstanceSource source;  // guarded by lock
};
// A function-local static is built on first use, and the language makes that first use
// thread-safe, so the slot is ready whichever caller comes first.
InstanceSourceSlot& InstanceSourceOf() {
  static InstanceSourceSlot slot;
  return slot;
}

// Cross-multiplied to stay in integers: 640 x 480 gives 1920 on both sides, while 1920 x 1080
// gives 5760 against 4320.
bool FourByThree(int width, int height) { return width * 3 == height * 4; }

// The column of a point in the tables, mirrored for mirror 1; false outside them.
bool TableCell(const Point3DF32& p, TMirroredCamera mirror, size_t& index) {
  // Written as a negated "inside" test so that a NaN coordinate, which fails each comparison, is
  // refused too. It must precede the casts, which are undefined for values an int cannot hold.
  if (!(p.x >= 0 && p.y >= 0 && p.x < kTableWidth && p.y < kTableHeight)) return false;
  int column = static_cast<int>(p.x);
  const int row = static_cast<int>(p.y);
  // With a table 640 wide, x = 10.7 is cut to column 10 and mirrored to column 629.
  if (mirror == MirroredCamera_Depth) column = kTableWidth - column - 1;
  index = static_cast<size_t>(row) * kTableWidth + column;
  return true;
}

// Whether the tables can be made from the parameters: every value a number, the depth focal
// lengths (the divisors of the lens table) not 0.
bool Usable(const TCalibrationParameters& params) {
  for (float value : params.p)
    if (!std::isfinite(value)) return false;
  return params.p[kFx] != 0 && params.p[kFy] != 0;
}

// x comes out positive when direction and mirror are both 0 or both 1.
float XSign(TCoordinatSystemDirection direction, TMirroredCamera mirror) {
  const bool positive = (direction == 0 && mirror == 0) || (direction == 1 && mirror == 1);
  return positive ? 1.0f : -1.0f;
}

}  // namespace

Projection::Projection(int cameraIndex) : Projection(cameraIndex, false) {}

Projection::Projection(int cameraIndex, bool thermal)
    : m_cameraIndex(cameraIndex),
      m_thermal(thermal),
      m_calibration(std::make_unique<ProjectionCalibration>()) {}

Projection::~Projection() {
  // Comes before the lock and before the calibration is freed; keep this order, since the methods
  // here use m_calibration without testing it for null.
  StopThermalLoop();
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_depthWidth = m_depthHeight = m_colorWidth = m_colorHeight = 0;
  m_calibrationAvailable = false;
  m_calibration.reset();
}

Projection* Projection::GetInstance() {
  if constexpr (zanto_generation::Streams::kSlotZeroProjectionLivesWithLibrary) {
    // Made on first use and freed when the library is unloaded (its importers, which keep the
    // pointer, go before it): no caller frees it, and none can call into the library after.
    static const std::unique_ptr<Projection> slotZero = std::make_unique<Projection>(0, true);
    return slotZero.get();
  } else {
    // The source is called while slot.lock is held. That mutex is not recursive, so a source must
    // not call GetInstance or SetInstanceSource itself. With no source set the result is null.
    InstanceSourceSlot& slot = InstanceSourceOf();
    std::lock_guard<std::mutex> lock(slot.lock);
    return slot.source ? slot.source() : nullptr;
  }
}

void Projection::SetInstanceSource(InstanceSource source) {
  InstanceSourceSlot& slot = InstanceSourceOf();
  std::lock_guard<std::mutex> lock(slot.lock);
  slot.source = std::move(source);
}

void Projection::SetHalSource(HalSource source) {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  // LoadCalibrationFromCamera calls this source with m_lock held exclusively, so it must not call
  // back into methods of this projection that take the lock.
  m_halSource = std::move(source);
}

// Makes a parameter set the one in use. The caller holds m_lock exclusively, which is why valid
// may be set before the tables are computed: no reader can look in between. Current and loaded
// parameters start out equal, and the last applied delta is reset because it belonged to the
// previous set.
void Projection::Load(const TCalibrationParameters& params) {
  ProjectionCalibration& c = *m_calibration;
  c.currentParams = params;
  c.loadedParams = params;
  c.valid = true;
  c.lastAppliedDelta = kUnappliedDelta;
  // Spreads the depth range over the 16-bit codes: a range of 8191.875 mm gives 0.125 mm per code.
  c.depthUnitToMm = params.p[kDepthRange] / 65535.0f;
  // The table object is made once and computed anew at later loads.
  if (!c.tables) c.tables = std::make_unique<ProjectionTables>();
  c.tables->Compute(params);
}

bool Projection::FitsTables() const {
  return m_depthWidth == kTableWidth && m_depthHeight == kTableHeight;
}

// --- Serialization ------------------------------------------------------------------------------

TZANTO_STATUS Projection::GetProjectionSize(int& size) {
  return GetSerializedProjectionData(size, nullptr);
}

// Call it with null data to learn the size, then with a buffer of at least that many bytes.
// Without a valid calibration it fails and leaves size as it was.
TZANTO_STATUS Projection::GetSerializedProjectionData(int& size, unsigned char* data) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_calibration->valid) {
    ZLOG_DEBUG("Returning with status " << zantoFailure);
    return zantoFailure;
  }
  size = kSerializedBytes;
  if (!data) return zantoSuccess;
  SerializedProjection record{};
  record.depthWidth = m_depthWidth;
  record.depthHeight = m_depthHeight;
  record.colorWidth = m_colorWidth;
  record.colorHeight = m_colorHeight;
  record.parameterCount = kParameterCount;
  record.calibration = m_calibrationRecord;
  // The stored record supplies the marker and version words, but the parameters written are the
  // current ones, which the mapping uses.
  record.calibration.params = m_calibration->currentParams;
  // Copied as bytes, so the caller's buffer needs no particular alignment.
  std::memcpy(data, &record, sizeof(record));
  return zantoSuccess;
}

TZANTO_STATUS Projection::SetSerializedProjectionData(unsigned char* data) {
  if (!data) {
    ZLOG_RETURNING(zantoWrongArgument);
    return zantoWrongArgument;
  }
  int32_t sizes[4];
  // The block opens with depth width, depth height, colour width and colour height. Its length is
  // not passed in, so the caller must supply a complete block.
  std::memcpy(sizes, data, sizeof(sizes));
  uint32_t marker = 0;
  std::memcpy(&marker, data + kCalibrationOffset, sizeof(marker));
  CalibrationDataWithVersion record{};
  // The marker decides the form: with it, a full calibration record follows; without it, the same
  // place holds a table of floats that is converted into a record with version 0.
  if (marker == calibration::kCalibrationMarker) {
    std::memcpy(&record, data + kCalibrationOffset, sizeof(record));
  } else {
    float table[calibration::kDoubleTableValues];
    std::memcpy(table, data + kCalibrationOffset, sizeof(table));
    record.marker = calibration::kCalibrationMarker;
    record.formWord = 0;
    record.version = 0;
    calibration::ConvertToCalibrationParameters(table, &record.params);
  }
  // A refused calibration changes nothing: the one loaded before (if any) stays in use.
  if (zanto_generation::Streams::kProjectionRefusesUnusableCalibration && !Usable(record.params)) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  {
    // Sizes, record and tables change under one exclusive lock, so a mapping call sees either the
    // old set or the new one, never a mix.
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_depthWidth = sizes[0];
    m_depthHeight = sizes[1];
    m_colorWidth = sizes[2];
    m_colorHeight = sizes[3];
    m_calibrationRecord = record;
    Load(record.params);
  }
  m_calibrationAvailable = true;
  return zantoSuccess;
}

// Reads the calibration through the hardware layer and loads it. The lock is held throughout, so
// mapping calls wait until the camera has answered. When there is no hardware layer or the read
// fails, the earlier calibration stays in use. The image sizes are not touched.
bool Projection::LoadCalibrationFromCamera() {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  CompositeZANTOHal* hal = m_halSource ? m_halSource() : nullptr;
  if (!hal) return false;
  CalibrationDataWithVersion record{};
  if (ReadCameraCalibration(*hal, record) != zantoSuccess) return false;
  m_calibrationRecord = record;
  Load(record.params);
  return true;
}

TZANTO_STATUS Projection::QueryProperty(Property property, float& value) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_calibration->valid) return zantoFailure;
  const float* P = m_calibration->currentParams.p;
  switch (property) {
    case ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X:
      // The parameter is relative to half the image size: width 640 and a value of 1.5 give 480
      // pixels. The sign is dropped, and the result follows the depth size currently set.
      value = std::fabs(static_cast<float>(m_depthWidth) * P[kFx] / 2);
      return zantoSuccess;
    case ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_Y:
      value = std::fabs(static_cast<float>(m_depthHeight) * P[kFy] / 2);
      return zantoSuccess;
    default:
      return zantoNotImplemented;
  }
}

// --- Mapping ------------------------------------------------------------------------------------

namespace {

// Gathers what the kernels need. c belongs to the projection, so call this with m_lock held and
// keep holding it while the kernel reads the tables.
UvMapConstants Constants(const ProjectionCalibration& c, int colorWidth, int colorHeight,
                         bool normalized, bool mirror) {
  UvMapConstants k;
  k.depthUnitToMm = c.depthUnitToMm;
  k.p66 = c.currentParams.p[66];
  k.p70 = c.currentParams.p[70];
  k.p74 = c.currentParams.p[74];
  k.fourByThree = FourByThree(colorWidth, colorHeight);
  k.mirror = mirror;
  k.normalized = normalized;
  k.colorWidth = static_cast<float>(colorWidth);
  k.colorHeight = static_cast<float>(colorHeight);
  return k;
}

}  // namespace

// Maps a list of points whose z is already in millimetres. When a point lies outside the tables
// the call stops with zantoValueOutOfRange, and the colours of the points before it have already
// been written.
TZANTO_STATUS Projection::MapDepthToColorCoordinates(unsigned int count, Point3DF32* depth,
                                                     Point2DF32* color, bool normalized,
                                                     TMirroredCamera mirror) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!FitsTables()) return zantoNotSupported;
  if (!m_calibration->valid) return zantoNotInitialized;
  if (count != 0 && (!depth || !color)) return zantoValueOutOfRange;
  const ProjectionCalibration& c = *m_calibration;
  const UvMapConstants k =
      Constants(c, m_colorWidth, m_colorHeight, normalized, mirror == MirroredCamera_Depth);
  for (unsigned int i = 0; i < count; ++i) {
    const Point3DF32& p = depth[i];
    // Tested before the position, so a point without depth gets (-1, -1) even if its x and y are
    // outside the image. A NaN depth lands here as well.
    if (!(p.z > 0)) {
      color[i] = {-1.0f, -1.0f};
      continue;
    }
    size_t cell = 0;
    if (!TableCell(p, mirror, cell)) return zantoValueOutOfRange;
    // This table keeps the three ray components of a pixel side by side, hence 3 x cell; the
    // whole-image calls read separate planes instead.
    const float* ray = c.tables->rays.get() + 3 * cell;
    MapOnePixel(ray[0], ray[1], ray[2], p.z, k, color[i].x, color[i].y);
  }
  return zantoSuccess;
}

TZANTO_STATUS Projection::MapDepthToColorCoordinates(unsigned int width, unsigned int height,
                                                     uint16_t* depth, float* uvMap, bool normalized,
                                                     TMirroredCamera mirror) {
  // Compares arguments with constants only, so it needs no lock.
  if (width != kTableWidth || height != kTableHeight) return zantoNotSupported;
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_calibration->valid) return zantoNotInitialized;
  if (mirror != MirroredCamera_None && mirror != MirroredCamera_Depth) return zantoValueNotValid;
  // The projection's depth size must fit the tables the kernel reads.
  if (!FitsTables()) return zantoNotSupported;
  if (!depth || !uvMap) return zantoWrongArgument;
  const ProjectionCalibration& c = *m_calibration;
  const ProjectionTables& t = *c.tables;
  const bool mirrored = mirror == MirroredCamera_Depth;
  const UvMapConstants k = Constants(c, m_colorWidth, m_colorHeight, normalized, mirrored);
  // The kernel walks its tables forward only, so mirroring means handing it other planes; the flag
  // in k turns u around as well.
  MapDepthToUv(depth, mirrored ? t.mirroredX.get() : t.rayX.get(),
               mirrored ? t.mirroredY.get() : t.rayY.get(),
               mirrored ? t.mirroredZ.get() : t.rayZ.get(), kTablePixels, k, uvMap);
  return zantoSuccess;
}

// Maps a whole unmirrored image of depth codes. uvMap needs two floats per pixel, 614400 for 640 x
// 480.
TZANTO_STATUS Projection::ComputeDepthToColorMap(const uint16_t* depth, float* uvMap,
                                                 bool normalized) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_calibration->valid) return zantoNotInitialized;
  // The tables hold 640 x 480 pixels; any other depth size would run past them.
  if (!FitsTables()) return zantoNotSupported;
  if (!depth || !uvMap) return zantoWrongArgument;
  const ProjectionCalibration& c = *m_calibration;
  const UvMapConstants k = Constants(c, m_colorWidth, m_colorHeight, normalized, false);
  MapDepthToUv(depth, c.tables->rayX.get(), c.tables->rayY.get(), c.tables->rayZ.get(),
               kTablePixels, k, uvMap);
  return zantoSuccess;
}

// Takes depth as millimetre floats, so the depth unit among the constants plays no part in the
// result.
TZANTO_STATUS Projection::ComputeDepthToColorMapFromMillimetres(const float* depth, float* uvMap,
                                                                bool normalized) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_calibration->valid) return zantoNotInitialized;
  if (!FitsTables()) return zantoNotSupported;
  if (!depth || !uvMap) return zantoWrongArgument;
  const ProjectionCalibration& c = *m_calibration;
  const UvMapConstants k = Constants(c, m_colorWidth, m_colorHeight, normalized, false);
  MapMillimetresToUv(depth, c.tables->rayX.get(), c.tables->rayY.get(), c.tables->rayZ.get(),
                     kTablePixels, k, uvMap);
  return zantoSuccess;
}

// Scales the lens entry of each point by its depth. With a sign of -1, an entry of (0.5, 0.25) and
// z = 1000 the result is (-500, -250, 1000). Depth 0 is no special case: it gives zeros, but the
// point must still lie inside the tables.
TZANTO_STATUS Projection::ProjectImageToRealWorld(unsigned int count, Point3DF32* depth,
                                                  Point3DF32* world,
                                                  TCoordinatSystemDirection direction,
                                                  TMirroredCamera mirror) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!FitsTables()) return zantoNotSupported;
  if (!m_calibration->valid) return zantoNotInitialized;
  if (count != 0 && (!depth || !world)) return zantoValueOutOfRange;
  const float sign = XSign(direction, mirror);
  const float* lens = m_calibration->tables->lens.get();
  for (unsigned int i = 0; i < count; ++i) {
    const Point3DF32& p = depth[i];
    size_t cell = 0;
    if (!TableCell(p, mirror, cell)) return zantoValueOutOfRange;
    const float xd = lens[2 * cell], yd = lens[2 * cell + 1];
    world[i] = {sign * (xd * p.z), -(yd * p.z), p.z};
  }
  return zantoSuccess;
}

// The size check uses the arguments, not the depth size set on the projection. vertices needs
// three floats per pixel, 921600 for 640 x 480.
TZANTO_STATUS Projection::ProjectImageToRealWorld(unsigned int width, unsigned int height,
                                                  uint16_t* depth, float* vertices,
                                                  TCoordinatSystemDirection direction,
                                                  TMirroredCamera mirror) {
  if (width != kTableWidth || height != kTableHeight) return zantoNotSupported;
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_calibration->valid) return zantoNotInitialized;
  if (!depth || !vertices) return zantoWrongArgument;
  CodesToVertices(depth, m_calibration->tables->lens.get(), kTableWidth, kTableHeight,
                  m_calibration->depthUnitToMm, XSign(direction, mirror),
                  mirror == MirroredCamera_Depth, vertices);
  return zantoSuccess;
}

// Fills the wrapper's vertices from its own depth plane; the first argument is ignored.
TZANTO_STATUS Projection::Depth2Vertices(void*, TZANTOStreamWrapper* wrapper) {
  int width = 0, height = 0;
  {
    // The lock ends with this block because ProjectImageToRealWorld takes m_lock itself, and one
    // thread must not lock a std::shared_mutex twice, not even shared.
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (!m_calibration->valid) return zantoNotInitialized;
    width = m_depthWidth;
    height = m_depthHeight;
  }
  if (!wrapper || !wrapper->depthImage || !wrapper->vertices) return zantoWrongArgument;
  // The unit tells how to read the plane: 0 means 16-bit codes, 1 means millimetre floats.
  switch (wrapper->profile.depthUnit) {
    case 0:
      return ProjectImageToRealWorld(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     reinterpret_cast<uint16_t*>(wrapper->depthImage),
                                     reinterpret_cast<float*>(wrapper->vertices),
                                     CoordinatSystemDirection_1, MirroredCamera_None);
    case 1: {
      std::shared_lock<std::shared_mutex> lock(m_lock);
      // Tested again, since the lock was released after the first test and the state may have
      // changed meanwhile.
      if (!m_calibration->valid) return zantoNotInitialized;
      // The kernel call below always covers the full table, so the size must match here; for unit
      // 0 the callee checks the width and height it is given.
      if (!FitsTables()) return zantoNotSupported;
      MillimetresToVertices(reinterpret_cast<const float*>(wrapper->depthImage),
                            m_calibration->tables->lens.get(), kTablePixels,
                            reinterpret_cast<float*>(wrapper->vertices));
      return zantoSuccess;
    }
    default:
      ZLOG_ERROR("Unrecognized depth unit");
      return zantoNotSupported;
  }
}

float Projection::ConvertDepth_Uint16ToMM(uint16_t code) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  // Without a calibration the answer is 0, the same as for code 0. With a unit of 0.125 mm, code
  // 8000 gives 1000 mm.
  return m_calibration->valid ? static_cast<float>(code) * m_calibration->depthUnitToMm : 0.0f;
}

// --- State --------------------------------------------------------------------------------------

void Projection::SetDepthImageSize(int width, int height) {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_depthWidth = width;
  m_depthHeight = height;
}

void Projection::SetColorImageSize(int width, int height) {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_colorWidth = width;
  m_colorHeight = height;
}

void Projection::ColorImageSize(int& width, int& height) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  width = m_colorWidth;
  height = m_colorHeight;
}

bool Projection::IsValid() {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return m_calibration->valid;
}

bool Projection::DepthSizeFitsTables() {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  // The locking form for outside callers; a method that already holds m_lock must use FitsTables
  // directly.
  return FitsTables();
}

float Projection::DepthUnitToMm() {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return m_calibration->depthUnitToMm;
}

TCalibrationParameters Projection::CurrentParams() {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  // Returned by value, so the caller's copy stays whole when another calibration is loaded later.
  return m_calibration->currentParams;
}

CalibrationDataWithVersion Projection::CalibrationRecord() {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  // Gives the record as it was loaded; use CurrentParams for the parameters the mapping works
  // with.
  return m_calibrationRecord;
}

// Projection: the camera's calibration as the library uses it. It holds the parameters loaded
// from the camera or from a serialized record, serializes them for importers (and to a file),
// answers the depth focal lengths, and maps depth onto the colour image (UV map) and into space
// (real-world points, vertex images) from tables computed once per load.
//
// Every camera slot owns one, made with the slot's index (in the older library slot 0 works with
// the one GetInstance answers for the library's life instead); the stream handler loads it when a
// depth part opens and tells it the image sizes of the registered streams. Importers reach it
// through the camera API or GetInstance.
//
// Threads: any. One reader-writer lock guards the calibration, the tables and the image sizes:
// loads and size changes take it exclusively, the mappings and queries shared, so a frame being
// mapped never sees a half-written table. Nothing is allocated per frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "hwlib/base/generation_records.h"
#include "hwlib/base/generation_status.h"
#include "hwlib/base/zanto_export.h"
#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/streams/projection/projection_records.h"
#include "hwlib/streams/projection/projection_tables.h"
#include "hwlib/streams/projection/thermal_model.h"

class ThermalLoopHost;

class CompositeZANTOHal;
namespace Zanto {
class TZANTOStreamWrapper;
}

// Reads the calibration record through a camera's hardware layer: 0 when it holds one.
Zanto::TZANTO_STATUS ReadCameraCalibration(CompositeZANTOHal& hal,
                                           Zanto::CalibrationDataWithVersion& record);

// The calibration state of a projection.
struct ProjectionCalibration {
  Zanto::TemperatureData referenceTemperatures{};
  Zanto::IRThermalLoopParams thermalParams{};
  thermal::ThermalTerms thermalTerms{};
  Zanto::TCalibrationParameters currentParams{};  // in use (the thermal loop adjusts these)
  Zanto::TCalibrationParameters loadedParams{};   // as loaded
  bool valid = false;
  float lastAppliedDelta = 0;  // every load sets kUnappliedDelta, so the next check corrects
  std::unique_ptr<projection::ProjectionTables> tables;  // made on the first load
  float depthUnitToMm = 0;
};

class ZANTO_EXPORT Projection {
 public:
  // The slot's hardware layer, asked when the calibration is read from the camera.
  using HalSource = std::function<CompositeZANTOHal*()>;
  // Slot 0's projection, as the device manager has it.
  using InstanceSource = std::function<Projection*()>;

  static constexpr float kUnappliedDelta = 10000000.0f;
  static constexpr int kDefaultDepthWidth = 640, kDefaultDepthHeight = 480;
  static constexpr int kDefaultColorWidth = 1920, kDefaultColorHeight = 1080;

  explicit Projection(int cameraIndex);
  // `thermal`: the older library's slots make their projection with its thermal flag.
  Projection(int cameraIndex, bool thermal);
  ~Projection();
  Projection(const Projection&) = delete;
  Projection& operator=(const Projection&) = delete;

  // The projection of camera slot 0. In the older library one object from library start until
  // the library is unloaded, in every process, which callers never free; in the current one the
  // device manager's slot 0's, null while no manager provides one (SetInstanceSource).
  static Projection* GetInstance();
  static void SetInstanceSource(InstanceSource source);
  void SetHalSource(HalSource source);

  // --- Serialization ------------------------------------------------------------------------
  Zanto::TZANTO_STATUS GetProjectionSize(int& size);
  // With calibration: size := 476 and, for a non-null data, the record into it (476 bytes).
  Zanto::TZANTO_STATUS GetSerializedProjectionData(int& size, unsigned char* data);
  // Reads a 476-byte record (or a 348-byte older one, without the marker) and loads it.
  Zanto::TZANTO_STATUS SetSerializedProjectionData(unsigned char* data);
  Zanto::TZANTO_STATUS SaveProjectionToFile(const std::string& path);
  Zanto::TZANTO_STATUS SetProjectionFromFile(const std::string& path);

  // Reads the calibration record through the slot's hardware layer and loads it; false (nothing
  // changed) when the read fails or the projection has no hardware layer.
  bool LoadCalibrationFromCamera();
  // --- Thermal loop (generation 1.0; thermal_loop.cpp) ------------------------------------
  // Reads the calibration with its calibration-time temperatures, loads it, sets the model's
  // defaults (off unless the table is made for it) and starts the loop's thread unless it runs
  // ("Zanto_Thermal_Loop"; in the older library "Zanto Thermal_Loop", and only for a projection
  // with the thermal flag). False (nothing started or loaded) when the read fails.
  bool StartThermalLoop();
  // Ends the loop and waits (without limit) until it has.
  void StopThermalLoop();
  // Stores the reference temperatures and the model, and derives its terms; the loop takes them
  // at its next check.
  void InitializeThermalData(Zanto::TemperatureData reference, Zanto::IRThermalLoopParams params);
  // zantoNotInitialized (outputs untouched) without calibration.
  Zanto::TZANTO_STATUS GetThermalData(Zanto::TemperatureData& reference,
                                      Zanto::IRThermalLoopParams& params);
  // Tells the loop that depth has started: it checks at once.
  void SignalDepthStarted();
  // The older library's slots make their projection with the thermal flag; there the loop starts
  // only for a projection that has it.
  bool thermal() const { return m_thermal; }
  // The slot the loop works for; set by the slot before the loop can start.
  void SetThermalHost(ThermalLoopHost* host) { m_thermalHost = host; }
  bool ThermalThreadRunning() const { return m_thermalThreadRunning; }

  // Depth focal lengths in pixels: 225 x, 226 y.
  Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value);

  // --- Mapping ------------------------------------------------------------------------------
  // The inputs are read only; their pointers are not const because the exported signatures that
  // importers are built against have none.
  Zanto::TZANTO_STATUS MapDepthToColorCoordinates(unsigned int count, Zanto::Point3DF32* depth,
                                                  Zanto::Point2DF32* color, bool normalized,
                                                  Zanto::TMirroredCamera mirror);
  Zanto::TZANTO_STATUS MapDepthToColorCoordinates(unsigned int width, unsigned int height,
                                                  uint16_t* depth, float* uvMap, bool normalized,
                                                  Zanto::TMirroredCamera mirror);
  Zanto::TZANTO_STATUS ComputeDepthToColorMap(const uint16_t* depth, float* uvMap, bool normalized);
  // The same from a depth image of millimetre floats (depth unit 1); 0.0 gives (-1, -1).
  Zanto::TZANTO_STATUS ComputeDepthToColorMapFromMillimetres(const float* depth, float* uvMap,
                                                             bool normalized);
  Zanto::TZANTO_STATUS ProjectImageToRealWorld(unsigned int count, Zanto::Point3DF32* depth,
                                               Zanto::Point3DF32* world,
                                               Zanto::TCoordinatSystemDirection direction,
                                               Zanto::TMirroredCamera mirror);
  Zanto::TZANTO_STATUS ProjectImageToRealWorld(unsigned int width, unsigned int height,
                                               uint16_t* depth, float* vertices,
                                               Zanto::TCoordinatSystemDirection direction,
                                               Zanto::TMirroredCamera mirror);
  Zanto::TZANTO_STATUS Depth2Vertices(void* image, Zanto::TZANTOStreamWrapper* wrapper);
  float ConvertDepth_Uint16ToMM(uint16_t code);

  // --- What the stream handler tells it -----------------------------------------------------
  void SetCalibrationAvailable() { m_calibrationAvailable = true; }
  bool IsCalibrationAvailable() const { return m_calibrationAvailable; }
  void SetDepthImageSize(int width, int height);
  void SetColorImageSize(int width, int height);
  // The colour image size the projection maps onto (1920 x 1080 until told or loaded otherwise).
  void ColorImageSize(int& width, int& height);

  // --- State, for the processors and tests ------------------------------------------------
  bool IsValid();
  bool DepthSizeFitsTables();
  float DepthUnitToMm();
  Zanto::TCalibrationParameters CurrentParams();
  Zanto::CalibrationDataWithVersion CalibrationRecord();
  int cameraIndex() const { return m_cameraIndex; }

 private:
  // With m_lock held exclusively.
  void Load(const Zanto::TCalibrationParameters& params);
  void ThermalLoop();
  // One check of the loop with the slot held; the next wait.
  int ThermalCheck();
  int SendCoefficients(CompositeZANTOHal* hal, int clampedWait);
  bool FitsTables() const;

  int m_cameraIndex;
  bool m_thermal;
  std::unique_ptr<ProjectionCalibration> m_calibration;
  std::atomic<bool> m_calibrationAvailable{false};
  int m_depthWidth = kDefaultDepthWidth, m_depthHeight = kDefaultDepthHeight;
  int m_colorWidth = kDefaultColorWidth, m_colorHeight = kDefaultColorHeight;
  Zanto::CalibrationDataWithVersion m_calibrationRecord{};
  HalSource m_halSource;
  // The thermal loop: exit, depth-started and finished events (auto-reset), its thread.
  void* m_thermalEvents[3] = {nullptr, nullptr, nullptr};
  void* m_thermalThread = nullptr;
  std::atomic<bool> m_thermalThreadRunning{false};
  ThermalLoopHost* m_thermalHost = nullptr;  // borrowed; the slot outlives the loop
  std::mutex m_thermalLock;                  // serialises StartThermalLoop and StopThermalLoop
  std::mutex m_thermalEventsLock;            // guards the event handles against their closing
  // Guards m_calibration's content, the sizes and m_calibrationRecord.
  mutable std::shared_mutex m_lock;
};

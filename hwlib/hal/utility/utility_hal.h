// UtilityHal: the fourth hardware layer of a camera. It sends no command and opens no device of
// its own; it derives services from the other layers, which it reaches only through the camera's
// composite facade: calibration records, firmware and hardware revisions from the version record,
// the connectivity check, the default vendor control set, format and resolution names, the
// exposure-priority switch for synchronised streams and the CRC-32 of the vendor control set.
//
// Holds no lock: its state (camera index, exposure table, back reference) is fixed once the
// facade is built, and the hardware is serialised by the layers below.
#pragma once

#include <cstdint>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/hal/utility/vendor_controls.h"
#include "hwlib/base/zanto_hal_base.h"

class CameraContext;
class CompositeZANTOHal;

class UtilityHal : public ZantoHalBase {
 public:
  // The camera slot's context is borrowed and may be null (then the generation is 1.0).
  UtilityHal(CameraContext* camera, int cameraIndex);
  ~UtilityHal() override;

  virtual Zanto::TZANTO_STATUS ConnectivityCheck(Zanto::ConnectivityCheckInfo& info);
  virtual Zanto::TZANTO_STATUS ReadDefaultVendorControlSet(Zanto::OEMInfo& info);
  virtual Zanto::TZANTO_STATUS WriteDefaultVendorControlSet(Zanto::OEMInfo info);
  virtual Zanto::TZANTO_STATUS GetFWData(Zanto::FWRevisionInfo& fw, Zanto::HWRevisionInfo& hw);
  virtual Zanto::TZANTO_STATUS GetFwVersion(Zanto::ChangeSetVersion& version);
  virtual Zanto::TZANTO_STATUS GetCalibrationData(Zanto::CalibrationDataWithVersion& data,
                                                  TesterData& tester);
  virtual Zanto::TZANTO_STATUS GetCalibrationData(Zanto::CalibrationDataWithVersion& data);
  virtual Zanto::TZANTO_STATUS GetCalibrationData(Zanto::TCalibrationParameters& params);
  virtual Zanto::TZANTO_STATUS GetCalibrationData(Zanto::TCalibrationData& data);
  virtual void LogCamConfig(TCameraOutputType type, Zanto::TSurfaceResolution resolution,
                            int frameRate);
  // At most 20 characters with the terminator.
  virtual void GetResolutionName(Zanto::TSurfaceResolution resolution, char* name);
  // At most 50 characters with the terminator.
  virtual void GetHwFormatName(TCameraOutputType type, char* name);
  virtual Zanto::TZANTO_STATUS DisableExposurePriorityForSyncMode();
  virtual void CtrlContainerTableToOEMInfo(TCtrlContainerTable table, Zanto::OEMInfo& info);
  virtual void OEMInfoToCtrlContainerTable(Zanto::OEMInfo info, TCtrlContainerTable& table);
  virtual int GetNearestExposureValue(int time);
  virtual uint32_t CalcCrc32(const unsigned char* data, int length);

  Zanto::TZANTO_STATUS GetCalibrationForGeneration1_0(const unsigned char* table, int length,
                                                      Zanto::TCalibrationParameters& out);

  // Set once by the facade's constructor, before any other operation runs.
  void SetCompositeHal(CompositeZANTOHal* composite) { m_compositeHal = composite; }

 protected:
  // The camera's generation from its device details (0 = 1.0, 1 = 1.5); 0 without a camera.
  virtual int CameraGeneration();

 private:
  // Common start of the calibration reads: the raw table and its length, checked.
  Zanto::TZANTO_STATUS ReadRawCalibration(unsigned char (&table)[calibration::kRawTableSize],
                                          int& length);

  int m_cameraIndex;
  CameraContext* m_camera;
  vendor_controls::ExposureTable m_exposureTable;
  CompositeZANTOHal* m_compositeHal = nullptr;
};

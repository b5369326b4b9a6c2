// The vendor control table and the calibration table as the utility layer converts them from the
// camera's raw bytes: the firmware's answers come from the input and go through the command
// channel's typed commands into the utility layer behind the camera's facade, for either
// generation. Also the version record's firmware and hardware fields.
//
// Input: one byte of generation, then per operation one byte choosing it and the answers it reads
// (tests/hwlib/hal/command/fuzz/scripted_channel.h).
#include <cstring>
#include <memory>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/utility/file_system_hal.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/utility/utility_hal.h"
#include "tests/hwlib/hal/command/fuzz/scripted_channel.h"

using namespace Zanto;

namespace {

constexpr int kCamera = 0;

void RunOperation(CompositeZANTOHal& hal, tsfuzz::FuzzInput& input) {
  switch (input.U8() % 10) {
    case 0: {
      CalibrationDataWithVersion data{};
      TesterData tester{};
      hal.GetCalibrationData(data, tester);
      break;
    }
    case 1: {
      CalibrationDataWithVersion data{};
      if (hal.GetCalibrationData(data) == zantoSuccess)
        TS_FUZZ_CHECK(data.marker == calibration::kCalibrationMarker);
      break;
    }
    case 2: {
      TCalibrationParameters params{};
      hal.GetCalibrationData(params);
      break;
    }
    case 3: {
      TCalibrationData data{};
      hal.GetCalibrationData(data);
      break;
    }
    case 4: {
      OEMInfo info{};
      hal.ReadDefaultVendorControlSet(info);
      break;
    }
    case 5: {
      OEMInfo info{};
      const auto bytes = input.Bytes(sizeof(info));
      std::memcpy(&info, bytes.data(), bytes.size());
      hal.WriteDefaultVendorControlSet(info);
      break;
    }
    case 6: {
      TCtrlContainerTable table{};
      const auto bytes = input.Bytes(sizeof(table));
      std::memcpy(&table, bytes.data(), bytes.size());
      OEMInfo info{};
      hal.CtrlContainerTableToOEMInfo(table, info);
      break;
    }
    case 7: {
      FWRevisionInfo fw{};
      HWRevisionInfo hw{};
      if (hal.GetFWData(fw, hw) == zantoSuccess)
        TS_FUZZ_CHECK(hw.hwType == -1 || (hw.hwType >= 1 && hw.hwType <= 1000));
      break;
    }
    case 8: {
      ChangeSetVersion version{};
      hal.GetFwVersion(version);
      break;
    }
    default: {
      const int nearest = hal.GetNearestExposureValue(static_cast<int>(input.U32()));
      TS_FUZZ_CHECK(nearest == vendor_controls::kNoExposure ||
                    vendor_controls::MakeExposureTable().count(static_cast<uint32_t>(nearest)));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Manager* const manager = (tsfuzz::Environment(), Manager::Instance());
  tsfuzz::FuzzInput input(data, size);
  TZANTODeviceDetails details{};
  details.Generation = input.U8() & 1 ? Generation_1_5 : Generation_1_0;
  CameraObject* slot = manager->GetCamera(kCamera);
  slot->SetDeviceDetails(&details);

  // Only the command channel and the utility layer take part; the facade skips absent layers.
  CompositeZANTOHal hal(std::make_unique<cmdfuzz::ScriptedChannel>(kCamera, &slot->m_seams, input),
                        std::unique_ptr<MediaFoundationHal>(), std::unique_ptr<FileSystemHal>(),
                        std::make_unique<UtilityHal>(&slot->m_seams, kCamera));
  for (int i = 0; i < 32 && !input.empty(); ++i) RunOperation(hal, input);
  return 0;
}

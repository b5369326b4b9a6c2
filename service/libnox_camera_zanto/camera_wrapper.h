// One generation-1.0 camera for the service, over the older library's Zanto::CZANTO_DLL: opening
// it, its properties with retries, its calibration bytes and device information, and its streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/legacy/api/zanto_dll.h"
#include "service/common/camera_wrapper_interface.h"

namespace zanto {

// The offset that moves a camera's frame stamps onto the system clock (FILETIME units), measured
// on the camera's first five good frames over all its streams. Frames of several streams arrive
// on several library threads, hence the lock. The library stamps synchronised frames on a
// timeline of their own (far from the single streams' stamps), so synchronised streams measure
// and keep their offset apart from the others; one offset for both put one kind minutes off the
// system clock.
class TimeBase {
 public:
  // Adds the offset of the stream's kind to both stamps; while that kind's frames are still being
  // counted, measures it anew from the frame's system time and its reference stamp first.
  void Apply(bool synchronised, int64_t systemTime, int64_t reference, int64_t& depthStamp,
             int64_t& colorStamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record& r = records_[synchronised ? 1 : 0];
    if (r.countdown != 0) {
      --r.countdown;
      r.offset = systemTime - reference;
    }
    depthStamp = Shifted(depthStamp, r.offset);
    colorStamp = Shifted(colorStamp, r.offset);
  }

 private:
  // The sum modulo 2^64. The library leaves the stamp of a part a frame does not carry as it was,
  // so a reused frame record brings back a stamp already moved, and it grows with every reuse
  // until the addition would overflow; that stamp means nothing, but the sum must stay defined.
  static int64_t Shifted(int64_t stamp, int64_t offset) {
    return static_cast<int64_t>(static_cast<uint64_t>(stamp) + static_cast<uint64_t>(offset));
  }
  struct Record {
    int64_t offset = 0;
    int32_t countdown = 5;
  };
  std::mutex mutex_;
  Record records_[2];  // single streams, synchronised streams
};

class CameraWrapper : public nox::ICameraWrapper {
 public:
  // How long Reinitialize waits for the library to hold a camera whose interfaces the caller
  // found, and how often it looks.
  static constexpr uint32_t kLibraryCameraWaitMs = 8000;
  static constexpr uint32_t kLibraryCameraPollMs = 50;

  // The camera the library selects itself; a construction without a camera leaves it closed.
  CameraWrapper();
  // One device of the library's list, with its device information read from the camera.
  explicit CameraWrapper(const Zanto::TZANTODeviceDetails& details);
  // Closes the camera; never throws. The wrapper's streams must be gone.
  ~CameraWrapper() override;
  CameraWrapper(const CameraWrapper&) = delete;
  CameraWrapper& operator=(const CameraWrapper&) = delete;

  std::shared_ptr<nox::IStreamWrapper> CreateStream(nox::ProfileSet& profileSet,
                                                    nox::StreamCallbacks& callbacks,
                                                    QVRPowerState::State state) override;
  // Zeros before the first Reinitialize.
  _DeviceBaseInfo QueryPldBuffer() override { return info_; }
  QVRCapture::DeviceModel DeviceModel() const override { return QVRCapture::DEVICE_MODEL_M410; }
  QVRCapture::Device::PropertyInfo QueryPropertyInfo(uint32_t property) override;
  float QueryProperty(uint32_t property) override;
  std::pair<bool, float> QueryPropertyAuto(uint32_t property) override;
  void SetPropertyAuto(uint32_t property, int ifAuto, float value) override;
  void SetProperty(uint32_t property, float value) override;
  unsigned int GetSerializedProjectionSize() override;
  std::vector<unsigned char> GetSerializedProjectionData() override;
  std::u16string Name() override { return u"Kolva(R) Tessaview(TM) 3D Camera"; }
  bool QueryFirmwareVersion(std::string& expected, std::string& actual) override;
  void RestoreProperties() override;
  void StoreProperties() override;
  std::vector<nox::ProfileInfo>& StreamProfiles() override { return profiles_; }
  std::vector<int>& StreamTypes() override { return types_; }
  bool IsStreamProfileSetValid(nox::ProfileSet& profileSet) override;
  int QueryPlatformCameraInfo(_JvPlatformCameraInfo*) override { return -1; }
  int SetPlatformCameraResolution(bool, _JvResolution) override { return -1; }
  // Reopens the camera and rebuilds the device information; throws for an empty pointer.
  void Reinitialize(std::shared_ptr<nox::IHardwareWrapper> hardware) override;

 private:
  void Initialize();
  void InitCamera();
  // Waits, bounded, until the library holds a camera with all three parts.
  bool WaitForLibraryCamera();
  // The firmware version, serial number and OEM id from the camera's revision records, with the
  // depth interface's path as the device id; throws when the records cannot be read.
  void FillDeviceInfo();
  void ApplyLogLevel();
  unsigned int GetIRLEM();
  Zanto::TZANTO_STATUS SendIRLEM(unsigned int mode);

  Zanto::CZANTO_DLL library_;
  Zanto::AllProperties snapshot_;
  std::vector<nox::ProfileInfo> profiles_;
  std::vector<int> types_;
  TimeBase timeBase_;
  Zanto::TZANTODeviceDetails details_;
  _DeviceBaseInfo info_;
  std::atomic<bool> irlem_{false};
};

}  // namespace zanto

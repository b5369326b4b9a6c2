// A camera factory for the camera-service tests: the camera is present or absent as the test
// says, camera paths hold "VID_2BC5", and every wrapper it makes counts its re-openings.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "service/common/camera_interface.h"
#include "service/libnox/stream_pin_manager.h"
#include "tests/service/libnox/pin_manager_fakes.h"

namespace tstest {

// Replaces the camera library's factory, wrapper and hardware with versions steered by atomic
// flags, which a test may flip while other threads use them. The factory hands out counting
// wrappers and keeps a plain pointer to the newest, through which a test reads its counter and
// sets its failures. The two paths give the path check one match and one miss.
inline const std::u16string kCameraPath =
    u"\\\\?\\usb#vid_2bc5&pid_0501&mi_00#6&1a2b3c&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}";
inline const std::u16string kDriverPath =
    u"\\\\?\\root#image#0000#{6994ad05-93ef-11d0-a3cc-00a0c9223196}\\global";

class CountingWrapper : public FakeWrapper {
 public:
  void Reinitialize(std::shared_ptr<nox::IHardwareWrapper>) override {
    // Counted before the throw, so failed attempts count too: two failures and one success give 3.
    ++reinitializations;
    if (failReinitialize) throw nox::CameraException("InitCamera failed");
  }
  bool QueryFirmwareVersion(std::string& expected, std::string& actual) override {
    expected = "5.1.2";
    actual = firmwareMatches ? "5.1.2" : "5.0.9";
    return firmwareMatches;
  }
  std::atomic<int> reinitializations{0};
  std::atomic<bool> failReinitialize{false};
  std::atomic<bool> firmwareMatches{true};
};

class PanelHardware : public nox::IHardwareWrapper {
 public:
  explicit PanelHardware(int panel) { info_.panel = panel; }
};

class FakeCameraFactory : public nox::ICamera {
 public:
  std::unique_ptr<nox::ICameraWrapper> CreateCameraWrapper() override {
    auto wrapper = std::make_unique<CountingWrapper>();
    // Not owned: the caller holds the wrapper, so this pointer is good only while that wrapper
    // lives, and the next creation replaces it.
    lastWrapper = wrapper.get();
    return wrapper;
  }
  QVRProjection* CreateProjection(std::shared_ptr<nox::CaptureDeviceBase>, QVRSession*,
                                  int) override {
    return nullptr;
  }
  std::shared_ptr<nox::IHardwareWrapper> AllCamerasExist() override {
    if (!present) return nullptr;
    return std::make_shared<PanelHardware>(4);
  }
  bool IsCameraDevicePath(std::u16string path) override {
    // Upper-cases ASCII letters in the by-value copy, so "vid_2bc5" in kCameraPath is found as
    // "VID_2BC5", while kDriverPath gives false.
    for (char16_t& c : path) c = (c >= u'a' && c <= u'z') ? c - u'a' + u'A' : c;
    return path.find(u"VID_2BC5") != std::u16string::npos;
  }
  const GUID& QueryServiceClassId() override { return id_; }
  uint32_t QueryImplementationId() override { return 0; }
  nox::ProfileSets CompleteProfiles(nox::DeviceProfiles) override { return {}; }
  std::unique_ptr<nox::StreamPinManagerBase> CreateStreamPinManager(
      const std::shared_ptr<nox::ICameraWrapper>& camera) override {
    return std::make_unique<nox::ZantoStreamPinManager>(camera);
  }
  int ReservedQuery() override { return 0; }
  bool SupportsPlatformCamera() override { return false; }

  std::atomic<bool> present{true};
  CountingWrapper* lastWrapper = nullptr;

 private:
  GUID id_{};
};

}  // namespace tstest

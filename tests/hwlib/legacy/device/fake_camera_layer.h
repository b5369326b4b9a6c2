// A command-channel layer over a scripted world instead of camsim: it lists the world's cameras
// with the parts the test says are there (colour and depth fields too, which the real layers
// list only with the media layer), answers the expected parts and the location, and refuses
// everything that would reach a camera. The manager's hardware-layer factory builds one per slot.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/legacy/device/manager.h"
#include "hwlib/legacy/hal/winusb_hal.h"

namespace legacytest {

struct FakeCamera {
  std::string id;
  bool color = false;
  bool depth = false;
  bool hwm = false;
};

class FakeWorld {
 public:
  void Set(const FakeCamera& camera) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (FakeCamera& c : cameras_) {
      if (c.id == camera.id) {
        c = camera;
        return;
      }
    }
    cameras_.push_back(camera);
  }
  std::vector<FakeCamera> Cameras() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_;
  }
  int Listings() const { return listings_; }
  void CountListing() { ++listings_; }

 private:
  std::mutex mutex_;
  std::vector<FakeCamera> cameras_;
  std::atomic<int> listings_{0};
};

// "\\?\usb#vid_7a3c&pid_0a66&mi_0<n>#6&<id>&0&000<n>#{...}"
inline std::u16string PathOf(const std::string& id, int interfaceNumber) {
  std::u16string path = u"\\\\?\\usb#vid_7a3c&pid_0a66&mi_0";
  path += static_cast<char16_t>(u'0' + interfaceNumber);
  path += u"#6&";
  for (char c : id) path += static_cast<char16_t>(c);
  path += u"&0&000";
  path += static_cast<char16_t>(u'0' + interfaceNumber);
  path += u"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
  return path;
}

class FakeCameraLayer : public WinUsbHal {
 public:
  FakeCameraLayer(int index, FakeWorld& world) : WinUsbHal(index), world_(world) {}

  int GetNumberOfConnectedZANTODevices() override {
    return static_cast<int>(world_.Cameras().size());
  }
  TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list) override {
    world_.CountListing();
    int i = 0;
    for (const FakeCamera& camera : world_.Cameras()) {
      TZANTODeviceDetails& d = list[i++];
      d = TZANTODeviceDetails();
      CopyBoundedText(d.DeviceID, camera.id.c_str(), kDeviceTextChars);
      d.ColorConnected = camera.color;
      d.DepthConnected = camera.depth;
      d.HWMonitorConnected = camera.hwm;
      if (camera.color)
        CopyBoundedText(d.ColorDevice.DevicePath, PathOf(camera.id, 0).c_str(), 256);
      if (camera.depth)
        CopyBoundedText(d.DepthDevice.DevicePath, PathOf(camera.id, 2).c_str(), 256);
      if (camera.hwm) {
        CopyBoundedText(d.HWMonitorDevice.DevicePath, PathOf(camera.id, 4).c_str(), 256);
        CopyBoundedText(d.Location, "Port_#0001.Hub_#0002", kDeviceTextChars);
      }
    }
    return zantoSuccess;
  }
  TZANTO_STATUS UpdateDeviceId(const char*) override { return zantoSuccess; }
  TZANTO_STATUS GetExpectedCameras(int& expected) override {
    expected = 3;
    return zantoSuccess;
  }
  TZANTO_STATUS GetCameraLocation(std::string, char* location) override {
    std::strcpy(location, "Port_#0001.Hub_#0002");
    return zantoSuccess;
  }
  TZANTO_STATUS GetGVD(TGVDInfo&) override { return zantoFailure; }
  TZANTO_STATUS InitCamera(TStreamType) override { return zantoFailure; }
  TZANTO_STATUS CloseCamera(TStreamType, bool) override { return zantoSuccess; }

 private:
  FakeWorld& world_;
};

// Installs the fake world's layers as the manager's hardware layers for the scope.
class FakeHalScope {
 public:
  explicit FakeHalScope(FakeWorld& world) {
    Manager::SetHalFactory([&world](int index, MediaContext*) {
      std::vector<std::unique_ptr<ZANTOHal>> layers;
      layers.push_back(std::make_unique<FakeCameraLayer>(index, world));
      return std::make_unique<CompositeZANTOHal>(index, std::move(layers));
    });
  }
  ~FakeHalScope() {
    Manager::DeleteInstance();
    Manager::SetHalFactory(nullptr);
  }
};

}  // namespace legacytest

// Test doubles of the three lower hardware layers: each answers from fields the test sets,
// counts its calls and records its destruction in a shared journal.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/dfu_host.h"
#include "hwlib/hal/utility/file_system_hal.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/command/winusb_hal.h"

namespace hwutil_test {

using Zanto::TZANTO_STATUS;

// The fakes share one journal by reference, so the entries of different layers stand in a single
// order and a test can compare a call to one layer with a call to the next. It must outlive every
// fake, because their destructors still write to it.
struct Journal {
  std::vector<std::string> deleted;
  std::vector<std::string> calls;
};

class FakeWinUsb : public WinUsbHal {
 public:
  explicit FakeWinUsb(Journal& journal) : WinUsbHal(1, nullptr), journal_(journal) {}
  ~FakeWinUsb() override { journal_.deleted.push_back("winusb"); }

  int GetNumberOfConnectedZANTODevices() override { return count; }
  // Only the status is answered. The caller's device array is left as it was, so a test of the
  // merged list must not expect entries from here.
  TZANTO_STATUS GetListOfZANTODevices(Zanto::TZANTODeviceDetails*, int) override {
    journal_.calls.push_back("winusb.list");
    return listStatus;
  }
  TZANTO_STATUS EnableTimeStamp(bool, bool) override {
    journal_.calls.push_back("winusb.timestamp");
    return timeStampStatus;
  }
  // On success this copies as many bytes as the record holds, so the record must not be larger
  // than the 224 bytes of gvd. On failure the output is left untouched.
  TZANTO_STATUS GetGVD(Zanto::TGVDInfo& out) override {
    if (gvdStatus == Zanto::zantoSuccess) std::memcpy(out.data, gvd, sizeof(out.data));
    return gvdStatus;
  }
  // The caller's size decides the length of the copy and is not checked, so a test must ask for at
  // most 224 bytes.
  TZANTO_STATUS GetGVD(unsigned int size, char* buffer) override {
    if (gvdStatus == Zanto::zantoSuccess) std::memcpy(buffer, gvd, size);
    return gvdStatus;
  }
  TZANTO_STATUS ReadVendorControlSet(TCtrlContainerTable& out) override {
    // Counted before the status is looked at, so a failed read counts too. A test can then prove
    // that a path never asked the camera by comparing the count before and after.
    ++vendorReads;
    if (vendorReadStatus == Zanto::zantoSuccess) out = vendorTable;
    return vendorReadStatus;
  }
  // The table and its checksum argument are recorded even when the answer is a failure, so a test
  // can examine what was attempted.
  TZANTO_STATUS WriteVendorControlSet(TCtrlContainerTable table, int crc) override {
    ++vendorWrites;
    written = table;
    writtenCrc = crc;
    return vendorWriteStatus;
  }
  TZANTO_STATUS GetCalibrationAsRawData(unsigned char* buffer, int& size) override {
    ++calibrationReads;
    if (calibrationStatus != Zanto::zantoSuccess) return calibrationStatus;
    // All 800 bytes are copied whatever calibrationSize says, so the buffer must have room for
    // 800. With calibrationSize set to 799, for example, the caller gets the full data but is told
    // of one byte less.
    std::memcpy(buffer, calibration, 800);
    size = calibrationSize;
    return Zanto::zantoSuccess;
  }
  TZANTO_STATUS CheckConnectivityI2CResult(Zanto::ConnectivityI2CResult& r) override {
    journal_.calls.push_back("i2c");
    // Set even when i2cStatus is a failure, unlike the RGB check below, which marks its result
    // only on success.
    r.bytes[0] = 1;
    return i2cStatus;
  }
  TZANTO_STATUS CheckRGBCconnect(unsigned int, Zanto::ConnectivityRgbResult& r) override {
    journal_.calls.push_back("rgb");
    if (rgbStatus == Zanto::zantoSuccess) r.testPassed = true;
    return rgbStatus;
  }
  TZANTO_STATUS CheckDepthCconnect(unsigned int, Zanto::ConnectivityDepthResult& r) override {
    // Journaled like the two checks above, so a test can tell from the entries i2c, rgb and depth
    // which checks ran and in what order. This one has no status field and always passes.
    journal_.calls.push_back("depth");
    r.testPassed = true;
    return Zanto::zantoSuccess;
  }

  int count = 0;
  TZANTO_STATUS listStatus = Zanto::zantoSuccess;
  TZANTO_STATUS timeStampStatus = Zanto::zantoSuccess;
  TZANTO_STATUS gvdStatus = Zanto::zantoSuccess;
  uint8_t gvd[224] = {};
  TZANTO_STATUS vendorReadStatus = Zanto::zantoSuccess;
  TZANTO_STATUS vendorWriteStatus = Zanto::zantoSuccess;
  TCtrlContainerTable vendorTable{};
  TCtrlContainerTable written{};
  int writtenCrc = 0;
  int vendorReads = 0, vendorWrites = 0;
  TZANTO_STATUS calibrationStatus = Zanto::zantoSuccess;
  uint8_t calibration[800] = {};
  int calibrationSize = 800;
  int calibrationReads = 0;
  TZANTO_STATUS i2cStatus = Zanto::zantoSuccess;
  TZANTO_STATUS rgbStatus = Zanto::zantoSuccess;

 private:
  Journal& journal_;
};

class FakeMediaFoundation : public MediaFoundationHal {
 public:
  explicit FakeMediaFoundation(Journal& journal)
      : MediaFoundationHal(nullptr, nullptr, 1), journal_(journal) {}
  ~FakeMediaFoundation() override { journal_.deleted.push_back("mediafoundation"); }

  int GetNumberOfConnectedZANTODevices() override { return count; }
  TZANTO_STATUS GetListOfZANTODevices(Zanto::TZANTODeviceDetails*, int) override {
    journal_.calls.push_back("mf.list");
    return listStatus;
  }
  TZANTO_STATUS EnableTimeStamp(bool, bool) override {
    journal_.calls.push_back("mf.timestamp");
    return timeStampStatus;
  }
  TZANTO_STATUS QueryProperty(Zanto::Property, float& value) override {
    journal_.calls.push_back("mf.query");
    // The value is written even when queryStatus is a failure, so a caller that ignores the status
    // would pick up propertyValue.
    value = propertyValue;
    return queryStatus;
  }
  TZANTO_STATUS QueryPropertyInfo(Zanto::Property, Zanto::RangeF32& range, float&, float&,
                                  bool&) override {
    journal_.calls.push_back("mf.info");
    // The file system fake answers {3, 4} instead, so the range alone shows which layer a query
    // was routed to. Step, default and the automatic flag are not written in either fake.
    range = {1, 2};
    return queryStatus;
  }
  // Always succeeds, whatever queryStatus says. Only the automatic flag can be chosen by the test,
  // and the value is always 0.
  TZANTO_STATUS QueryPropertyAuto(Zanto::Property, bool& isAuto, float& value) override {
    journal_.calls.push_back("mf.auto");
    isAuto = exposureAuto;
    value = 0;
    return Zanto::zantoSuccess;
  }
  TZANTO_STATUS SetProperty(Zanto::Property property, float value) override {
    // The entry holds the property's number and the value with six decimals, as std::to_string
    // writes a float: a value of 0.5 ends the entry with "=0.500000". Expected strings in tests
    // must use the same form.
    journal_.calls.push_back("mf.set " + std::to_string(property) + "=" + std::to_string(value));
    return Zanto::zantoSuccess;
  }

  int count = 0;
  TZANTO_STATUS listStatus = Zanto::zantoSuccess;
  TZANTO_STATUS timeStampStatus = Zanto::zantoSuccess;
  TZANTO_STATUS queryStatus = Zanto::zantoSuccess;
  float propertyValue = 0;
  bool exposureAuto = false;

 private:
  Journal& journal_;
};

// Its answers are fixed, not set by the test: 7.5 for a value and {3, 4} for a range. They serve
// to recognise the layer, since the media foundation fake starts with a value of 0.
class FakeFileSystem : public FileSystemHal {
 public:
  explicit FakeFileSystem(Journal& journal) : FileSystemHal(nullptr, 1), journal_(journal) {}
  ~FakeFileSystem() override { journal_.deleted.push_back("filesystem"); }

  TZANTO_STATUS QueryProperty(Zanto::Property, float& value) override {
    journal_.calls.push_back("fs.query");
    value = 7.5f;
    return Zanto::zantoSuccess;
  }
  TZANTO_STATUS QueryPropertyInfo(Zanto::Property, Zanto::RangeF32& range, float&, float&,
                                  bool&) override {
    journal_.calls.push_back("fs.info");
    range = {3, 4};
    return Zanto::zantoSuccess;
  }

 private:
  Journal& journal_;
};

// The firmware update's host: the device manager's events and camera 0, with the OEM property
// ranges the test gives (the library's stream handler does not answer them yet).
class TestDfuHost : public DfuHost {
 public:
  using RangeQuery =
      std::function<TZANTO_STATUS(Zanto::Property, Zanto::RangeF32&, float&, float&, bool&)>;
  // The manager is borrowed and must outlive this host. The range query must hold a callable,
  // since calling an empty std::function throws.
  TestDfuHost(Manager* manager, RangeQuery ranges)
      : manager_(manager), ranges_(std::move(ranges)) {}
  TZANTO_STATUS RegisterDfuEventCallback(EventCallback callback) override {
    return manager_->RegisterDfuEventCallback(callback);
  }
  TZANTO_STATUS UnRegisterEventCallback(EventCallback callback, void* context) override {
    return manager_->UnRegisterEventCallback(callback, context);
  }
  void OnEventCallback(Zanto::TZANTOEventType type, const char16_t* path) override {
    manager_->OnEventCallback(type, path);
  }
  // Asked from the manager at each call and not kept here, so a camera placed after the host was
  // made is still the one the update reaches.
  CompositeZANTOHal* CameraZeroHal() override { return manager_->CameraZeroHal(); }
  TZANTO_STATUS QueryOemPropertyInfo(Zanto::Property p, Zanto::RangeF32& range, float& step,
                                     float& def, bool& autoCapable) override {
    return ranges_(p, range, step, def, autoCapable);
  }

 private:
  Manager* manager_;
  RangeQuery ranges_;
};

}  // namespace hwutil_test

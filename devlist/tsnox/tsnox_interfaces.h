// The device-list server's COM surface: its class, its three interfaces and the records they
// hand out. The interfaces are plain IUnknown-derived ones; nothing is marshalled for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknwn.h"

enum DEVICE_MODEL : int32_t {
  DEVICE_MODEL_GENERIC = 0,
  DEVICE_MODEL_M410 = 0x20000E,
  DEVICE_MODEL_M520 = 0x20000F,
  DEVICE_MODEL_M470 = 0x200010,
};

#pragma pack(push, 4)
struct _DeviceInfo {
  uint16_t name[224];
  uint16_t serial[32];
  uint16_t did[256];
  int32_t firmware[4];
  int32_t oemID;
  DEVICE_MODEL deviceModel;
  int32_t orientation;
  int32_t streamTypes;
};
#pragma pack(pop)
static_assert(sizeof(_DeviceInfo) == 1056);
static_assert(offsetof(_DeviceInfo, serial) == 448 && offsetof(_DeviceInfo, did) == 512);
static_assert(offsetof(_DeviceInfo, firmware) == 1024 && offsetof(_DeviceInfo, oemID) == 1040);
static_assert(offsetof(_DeviceInfo, deviceModel) == 1044 &&
              offsetof(_DeviceInfo, streamTypes) == 1052);

// Three words, in the order and with the meaning the camera-control module gives them.
struct ACCTemperatureRecord {
  int32_t words[3];
};
static_assert(sizeof(ACCTemperatureRecord) == 12);

struct ITSDevice : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDeviceInfo(_DeviceInfo* deviceInfo) = 0;
};
TS_DECLARE_IID(ITSDevice, "ED8B47B8-66D8-4D68-813F-34CB51CBE3B4");

struct ITSDevices : IUnknown {
  // S_FALSE once every camera has been handed out.
  virtual HRESULT STDMETHODCALLTYPE GetNextDevice(ITSDevice** device) = 0;
};
TS_DECLARE_IID(ITSDevices, "77551E38-AFAA-44E0-80F6-9B065FB222AE");

struct IACCTemperature : IUnknown {
  // The array comes from CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE QueryTemperature(int32_t* count,
                                                     ACCTemperatureRecord** records) = 0;
};
TS_DECLARE_IID(IACCTemperature, "86B8971D-2696-4485-94C1-7F39DB9E880C");

inline constexpr CLSID CLSID_TSDevices =
    platform::GuidFromText("79960447-F923-4437-835F-825CFED03C79");
inline constexpr GUID LIBID_TSNOXLib =
    platform::GuidFromText("3C64A6AD-7990-44E8-97A1-A8BCEAE30B8B");

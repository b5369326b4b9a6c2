// Which of our cameras a device path belongs to: the family test on vendor and product id, the
// split of a path into interface kind and the instance key shared by one camera's interfaces, the
// friendly-name tests, the resolution tables and the stream a property needs.
//
// One process-wide instance, created on first use from any thread; it holds only immutable
// identifier lists, so every operation is safe from any thread without a lock.
#pragma once

#include <string>
#include <vector>

#include "hwlib/base/zanto_types.h"
#include "platform/win32/windows.h"

// Interface kind of a device path: its USB interface number.
enum Device : int {
  Device_RGB = 0,
  Device_DPT = 2,
  Device_HWM = 4,
};

class ZantoTools {
 public:
  enum DepthMode : int {
    DepthMode_Z = 1,
    DepthMode_R = 2,
  };

  // Null only when creating the instance failed; then for the rest of the process.
  static ZantoTools* GetInstance();

  ZantoTools();
  virtual ~ZantoTools();

  bool isZanto_VID_PID(const WCHAR* devicePath);
  // On true, *key is the device instance key and *device the interface kind; else both unchanged.
  bool parseDeviceID(const WCHAR* devicePath, std::string* key, Device* device);
  // 0, 2 or 4; -1 when the path carries no usable interface number.
  virtual int GetInterfaceNumber(const WCHAR* devicePath);
  virtual bool GetDeviceInstanceKey(const WCHAR* devicePath, std::string* key);

  bool ContainsVendorId(const WCHAR* devicePath);
  bool ContainsProductId(const WCHAR* devicePath, const std::vector<std::u16string>& productIds);

  bool IsColorFriendlyName(const WCHAR* name);
  bool IsDepthFriendlyName(const WCHAR* name);
  bool IsCameraFriendlyName(const WCHAR* name);

  TZANTO_STATUS GetResolutionDimensions(TSurfaceResolution resolution, int& width, int& height);
  TZANTO_STATUS GetResolutionFromDimensions(const int& width, const int& height,
                                            TSurfaceResolution& resolution);

  TCamType PropertyToStreamType(Property property);

  const std::vector<std::u16string>& Gen10ProductIds() const { return m_gen10ProductIds; }
  const std::vector<std::u16string>& Gen15ProductIds() const { return m_gen15ProductIds; }

 private:
  std::vector<std::u16string> m_gen10ProductIds;
  std::vector<std::u16string> m_gen15ProductIds;
  std::u16string m_vendorId;
};

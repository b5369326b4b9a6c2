// MFExtension: the media layer's access to one UVC extension unit of the camera, reached as the
// kernel-streaming node of a video device: MFExtensionDepth (the depth engine's settings and the
// depth firmware error number) and MFExtensionColor (the colour firmware error number and the
// power-line-frequency switch). They map camera properties onto the unit's controls, read ranges
// and defaults, check values against them, and register the unit's change notification, by
// which the firmware announces an error.
//
// Every get and set of a control value runs on the process-wide "Zanto KS_Ctrl" thread
// (ks_controller.h) while the caller waits a bounded time. Range queries, the notification and
// initialisation run on the caller's thread. A unit is made, used and deleted by its media layer
// under the part's protocol; it takes no lock itself.
#pragma once

#include <memory>
#include <string>

#include "hwlib/legacy/base/zanto_types.h"
#include "platform/com/unknwn.h"
#include "platform/ks/ks.h"
#include "platform/win32/windows.h"

// Customised properties served by the extension units (ZANTO_PROPERTY_CUSTOMIZED + n).
constexpr Property kCustomizedProperty1 = static_cast<Property>(ZANTO_PROPERTY_CUSTOMIZED + 1);
// The time-stamp switch of older firmware.
constexpr Property kTimeStampProperty = static_cast<Property>(ZANTO_PROPERTY_CUSTOMIZED + 2);
constexpr Property kDepthFirmwareErrorProperty =
    static_cast<Property>(ZANTO_PROPERTY_CUSTOMIZED + 3);
constexpr Property kColorFirmwareErrorProperty =
    static_cast<Property>(ZANTO_PROPERTY_CUSTOMIZED + 4);

DEFINE_GUID(kDepthUnitSet, 0xA55751A1, 0xF3C5, 0x4A5E, 0x8D, 0x5A, 0x68, 0x54, 0xB8, 0xFA, 0x27,
            0x16);
DEFINE_GUID(kColorUnitSet, 0xB8EC416E, 0xA3AC, 0x4580, 0x8D, 0x5C, 0x0B, 0xEE, 0x15, 0x97, 0xE4,
            0x3D);

class MFExtension {
 public:
  // Initialises COM on the calling thread; InitMediaSource binds the unit.
  MFExtension();
  virtual ~MFExtension();  // slot 0
  MFExtension(const MFExtension&) = delete;
  MFExtension& operator=(const MFExtension&) = delete;

  virtual TZANTO_STATUS QueryProperty(Property property, float& value) = 0;  // 1
  // The value is not written.
  virtual TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value) = 0;
  virtual TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                          float& defaultValue, bool& autoCapable) = 0;  // 3
  virtual TZANTO_STATUS SetProperty(Property property, float value) = 0;                // 4
  // The value is not used.
  virtual TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value) = 0;  // 5
  // 1500 when QueryPropertyInfo answers 0 and the value lies outside its range (a NaN always
  // does); otherwise QueryPropertyInfo's status.
  virtual TZANTO_STATUS CheckValueInRange(Property property, float value);              // 6
  virtual TZANTO_STATUS QueryAutoCapability(Property property, bool& autoCapable) = 0;  // 7

  // Chooses the unit GUID by the device's friendly name and finds the extension node; 0, or
  // 1010 without a media source, when the topology cannot be had or the node not made.
  TZANTO_STATUS InitMediaSource(IUnknown* mediaSource, const WCHAR* deviceName);
  // Releases the topology and the node, drops the source holder and leaves COM.
  void ReleaseKsObjects();
  // Enables the unit's change notification on `event`; 0 without a node, 1010 when refused.
  TZANTO_STATUS RegisterErrorEvents(HANDLE event);
  // Disables it again: 0, 1160 without a node, 1010 when refused.
  TZANTO_STATUS UnRegisterErrorEvents();

  // Control values through the controller thread. The 8-bit controls are unsigned bytes.
  unsigned char GetGeneralProperty8(int control, TZANTO_STATUS* status);
  unsigned short GetGeneralProperty16(TZANTO_STATUS* status);  // control 7 of the depth unit
  TZANTO_STATUS SetGeneralProperty8(int control, unsigned char value);
  TZANTO_STATUS SetGeneralProperty16(unsigned short value);

  // Starts the process-wide controller thread (by the media layer of camera index 0).
  static void StartKsControllerThread();

  const GUID& unitSet() const { return m_set; }
  bool initialised() const { return m_source != nullptr; }
  bool hasNode() const { return static_cast<bool>(m_node); }

 protected:
  // Basic-support and default-values requests on the caller's thread; false when either fails.
  bool GetRange8(int control, unsigned char& min, unsigned char& max, unsigned char& step,
                 unsigned char& defaultValue);

 private:
  // Marks the unit as initialised; holds the media source pointer.
  struct SourceHolder {
    IUnknown* mediaSource;
  };

  GUID m_set{};
  IUnknown* m_mediaSource = nullptr;    // borrowed from the device
  const WCHAR* m_deviceName = nullptr;  // borrowed from the device
  std::unique_ptr<SourceHolder> m_source;
  platform::ComPtr<IKsTopologyInfo> m_topology;
  platform::ComPtr<IUnknown> m_node;
  unsigned char m_nodeId = 0;
  KSEVENT m_event{};
  KSEVENTDATA m_eventData{};
  bool m_comInitialized = false;
};

class MFExtensionDepth : public MFExtension {
 public:
  TZANTO_STATUS QueryProperty(Property property, float& value) override;
  TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value) override;
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable) override;
  TZANTO_STATUS SetProperty(Property property, float value) override;
  TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value) override;
  TZANTO_STATUS QueryAutoCapability(Property property, bool& autoCapable) override;
};

class MFExtensionColor : public MFExtension {
 public:
  TZANTO_STATUS QueryProperty(Property property, float& value) override;
  TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value) override;
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable) override;
  TZANTO_STATUS SetProperty(Property property, float value) override;
  TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value) override;
  TZANTO_STATUS QueryAutoCapability(Property property, bool& autoCapable) override;
};

// The camera's vendor extension units, one in the kernel-streaming topology of each video device:
// the depth engine's settings, two colour settings and the firmware's last-error numbers, plus the
// unit's event through which the firmware announces an error.
//
// Every request runs on the process-wide "KS_Ctrl" thread; the caller blocks on its own event. A
// request that does not finish in 500 ms is given up on that thread: the thread is abandoned (it
// ends by itself once its call returns), a new one is started and the request is posted again, up
// to 10 attempts. Each request lives on the heap, shared by the caller and the threads that carry
// it, so a late answer only ever touches the request itself.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/zanto_status.h"
#include "platform/com/unknwn.h"
#include "platform/ks/ks.h"

class MediaFoundationHal;

// Internal property ids of the extension units, above the exported ones.
constexpr Zanto::Property ZANTO_PROPERTY_DEPTH_XU_CONTROL_1 =
    static_cast<Zanto::Property>(0x4000001);
constexpr Zanto::Property ZANTO_PROPERTY_DEPTH_XU_CONTROL_5 =
    static_cast<Zanto::Property>(0x4000002);
constexpr Zanto::Property ZANTO_PROPERTY_DEPTH_FW_LAST_ERROR =
    static_cast<Zanto::Property>(0x4000003);
constexpr Zanto::Property ZANTO_PROPERTY_COLOR_FW_LAST_ERROR =
    static_cast<Zanto::Property>(0x4000004);

DEFINE_GUID(kDepthExtensionUnitSet, 0xA55751A1, 0xF3C5, 0x4A5E, 0x8D, 0x5A, 0x68, 0x54, 0xB8, 0xFA,
            0x27, 0x16);
DEFINE_GUID(kColorExtensionUnitSet, 0xB8EC416E, 0xA3AC, 0x4580, 0x8D, 0x5C, 0x0B, 0xEE, 0x15, 0x97,
            0xE4, 0x3D);

// Sends kernel-streaming property requests to a node.
class KsController {
 public:
  explicit KsController(IUnknown* mediaSource) : m_mediaSource(mediaSource) {}
  template <class P, class T>
  HRESULT SendKsProperties(IUnknown* target, P* property, unsigned long propertyLength, T* data,
                           unsigned long dataLength, unsigned long* bytesReturned);

 private:
  IUnknown* m_mediaSource;  // borrowed; not used by the requests
};

struct KsRequest;

class MFExtension {
 public:
  static constexpr unsigned kAttemptMs = 500;
  static constexpr int kAttempts = 10;

  explicit MFExtension(MediaFoundationHal* hal);
  virtual ~MFExtension();
  MFExtension(const MFExtension&) = delete;
  MFExtension& operator=(const MFExtension&) = delete;

  virtual Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value) = 0;
  virtual Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto,
                                                 float& value) = 0;
  virtual Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                                 float& step, float& defaultValue,
                                                 bool& autoCapable) = 0;
  virtual Zanto::TZANTO_STATUS SetProperty(Zanto::Property property, float value) = 0;
  virtual Zanto::TZANTO_STATUS SetPropertyAuto(Zanto::Property property, bool isAuto,
                                               float value) = 0;
  // The unit's own range query; 1500 outside the range. A NaN is refused as out of range.
  virtual Zanto::TZANTO_STATUS CheckValueInRange(Zanto::Property property, float value);

  Zanto::TZANTO_STATUS SetDevice(IUnknown* mediaSource, const char16_t* deviceName);
  Zanto::TZANTO_STATUS InitMediaSource();
  HRESULT FindExtensionNode();
  void ReleaseMediaSource();
  Zanto::TZANTO_STATUS RegisterErrorEvents(void* event);
  Zanto::TZANTO_STATUS UnRegisterErrorEvents();

  // General controls, carried by the controller thread.
  signed char GetGeneralProperty8(int control, Zanto::TZANTO_STATUS* status);
  unsigned short GetGeneralProperty16(int control, Zanto::TZANTO_STATUS* status);
  Zanto::TZANTO_STATUS SetGeneralProperty8(int control, unsigned char value);
  Zanto::TZANTO_STATUS SetGeneralProperty16(int control, unsigned short value);
  bool GetKsPropertyRange(const GUID& set, unsigned long control, unsigned char* min,
                          unsigned char* max, unsigned char* step, unsigned char* defaultValue,
                          bool* autoCapable);
  Zanto::TZANTO_STATUS GetGeneralPropertyRange8(int control, unsigned char* min, unsigned char* max,
                                                unsigned char* step, unsigned char* defaultValue,
                                                bool* autoCapable);

  // The process-wide controller thread: started by the HAL of camera 0, ended by its destruction.
  static void StartKsControllerThread();
  static void StopKsControllerThread();
  // Id of the current controller thread (0 while none runs) and how many were started so far.
  static unsigned long ControllerThreadId();
  static unsigned long ControllerThreadsStarted();

  const GUID& propertySet() const { return m_set; }
  bool hasController() const { return m_controller != nullptr; }
  bool hasNode() const { return static_cast<bool>(m_node); }

 protected:
  int CameraGeneration() const;
  // The control's 8-bit range as a property's range (never auto-capable); false, the outputs
  // untouched, when the unit does not answer it.
  bool QueryRange8(int control, Zanto::RangeF32& range, float& step, float& defaultValue,
                   bool& autoCapable);

  MediaFoundationHal* m_hal;  // borrowed

 private:
  // Runs one request through the controller thread with the watchdog; fills value and status.
  void Run(const std::shared_ptr<KsRequest>& request, const char* stuckText,
           const char* failedText);
  // Makes a read or write of the unit's control and runs it; null (logged) when the request
  // cannot be made.
  std::shared_ptr<KsRequest> Transfer(int operation, int control, uint32_t value, int width,
                                      const char* stuckText, const char* failedText);

  GUID m_set{};
  IUnknown* m_mediaSource = nullptr;  // borrowed from the capture device
  std::u16string m_deviceName;
  std::unique_ptr<KsController> m_controller;
  platform::ComPtr<IUnknown> m_node;
  unsigned char m_nodeId = 0;
  platform::ComPtr<IKsTopologyInfo> m_topology;
  KSEVENT m_event{};
  KSEVENTDATA m_eventData{};
  unsigned long m_bytesReturned = 0;
  bool m_comInitialized = false;
};

class MFExtensionDepth : public MFExtension {
 public:
  using MFExtension::MFExtension;
  Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value) override;
  Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto,
                                         float& value) override;
  Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                         float& step, float& defaultValue,
                                         bool& autoCapable) override;
  Zanto::TZANTO_STATUS SetProperty(Zanto::Property property, float value) override;
  Zanto::TZANTO_STATUS SetPropertyAuto(Zanto::Property property, bool isAuto, float value) override;
};

class MFExtensionColor : public MFExtension {
 public:
  using MFExtension::MFExtension;
  Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value) override;
  Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto,
                                         float& value) override;
  Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                         float& step, float& defaultValue,
                                         bool& autoCapable) override;
  Zanto::TZANTO_STATUS SetProperty(Zanto::Property property, float value) override;
  Zanto::TZANTO_STATUS SetPropertyAuto(Zanto::Property property, bool isAuto, float value) override;
};

// The process-wide device manager, as far as it stands today: the camera slots, the camera
// mutexes, the users of a slot, the hardware-layer factory and the camera event callbacks. It
// makes each slot's layers with the slot's seams (CreateHal) and is the firmware update's host.
//
// The slot table has a lock of its own (arrival and removal change it on the device thread while
// API threads look slots up); a slot found stays valid until it is removed. The subscriber lists
// have none: callbacks are registered before events flow.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hwlib/api/base/owned_ptr.h"
#include "hwlib/api/device/camera_object.h"
#include "hwlib/hal/utility/dfu_host.h"
#include "hwlib/api/base/zanto_records.h"
#include "hwlib/api/base/zanto_status.h"

class CompositeZANTOHal;
struct HalSeams;

class Manager : public DfuHost {
 public:
  using EventCallback = void (*)(Zanto::TZANTOEventDetails*);
  struct EventCallbackData {
    EventCallback callback = nullptr;
    void* context = nullptr;
  };
  // Builds the composite hardware layer of a camera index (-1: the enumeration layer), its layers
  // made with the seams of the slot they are for.
  using HalFactory =
      std::function<OwnedPtr<CompositeZANTOHal>(const HalSeams& seams, int cameraIndex)>;

  // The manager, made on first use with slot 0 in place.
  static Manager* Instance();
  // Deletes the manager (teardown of the last API object); the next Instance() makes a new one.
  static void DeleteInstance();
  // The factory behind CreateHal, installed by the area that builds the hardware layers.
  static void SetHalFactory(HalFactory factory);

  virtual ~Manager();
  virtual std::recursive_mutex* GetCameraMutex(int index);
  virtual CameraObject* GetCamera(int index);
  virtual void Initialize();
  // The layers for the slot at the index (made without seams when there is none).
  virtual OwnedPtr<CompositeZANTOHal> CreateHal(int cameraIndex);
  // The layers for this slot, handed its seams.
  OwnedPtr<CompositeZANTOHal> CreateHal(CameraObject& slot);

  // Puts a camera slot at the index (replacing one there); null removes the slot.
  void PlaceCamera(int index, std::unique_ptr<CameraObject> camera);

  // A user count around each API call, not a lock; false when the slot is empty.
  bool AcquireCamera(int index);
  void ReleaseCamera(int index);
  CompositeZANTOHal* GetCameraHal(int index);

  Zanto::TZANTO_STATUS RegisterEventCallback(EventCallbackData data);
  Zanto::TZANTO_STATUS UnRegisterEventCallback(EventCallback callback, void* context) override;
  // The firmware update's callback, with no context.
  Zanto::TZANTO_STATUS RegisterDfuEventCallback(EventCallback callback) override;
  // Calls every subscriber in registration order, each with its own context written into the
  // record.
  void NotifyAllCallbacks(Zanto::TZANTOEventDetails* details);
  // Raises an event of this type with the device path (may be null) as the colour device path.
  void OnEventCallback(Zanto::TZANTOEventType type, const char16_t* devicePath) override;

  // DfuHost
  CompositeZANTOHal* CameraZeroHal() override { return GetCameraHal(0); }
  // The stream handler's property ranges are not part of the library yet: zantoFailure.
  Zanto::TZANTO_STATUS QueryOemPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                            float& step, float& defaultValue,
                                            bool& autoCapable) override;

 protected:
  Manager() = default;

 private:
  std::mutex m_slotsLock;  // guards m_ZantoCameraObjectsList
  std::map<int, std::unique_ptr<CameraObject>> m_ZantoCameraObjectsList;
  std::vector<EventCallbackData> m_EventCallbacks;
};

// The process-wide device manager, as far as the hardware layers reach it: the camera slots, the
// camera mutexes, the users of a slot, the hardware-layer factory and the camera event callbacks.
//
// The slot table and the subscriber lists have no lock of their own: slots are placed and removed
// by the manager's own start-up and device handling, callbacks registered before events flow.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/base/owned_ptr.h"
#include "hwlib/api/base/zanto_records.h"
#include "hwlib/api/base/zanto_status.h"

class CompositeZANTOHal;

class Manager {
 public:
  using EventCallback = void (*)(Zanto::TZANTOEventDetails*);
  struct EventCallbackData {
    EventCallback callback = nullptr;
    void* context = nullptr;
  };
  // Builds the composite hardware layer of a camera index (-1: the enumeration layer).
  using HalFactory = std::function<OwnedPtr<CompositeZANTOHal>(Manager*, int cameraIndex)>;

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
  virtual OwnedPtr<CompositeZANTOHal> CreateHal(int cameraIndex);

  // Puts a camera slot at the index (replacing one there); null removes the slot.
  void PlaceCamera(int index, std::unique_ptr<CameraObject> camera);

  // A user count around each API call, not a lock; false when the slot is empty.
  bool AcquireCamera(int index);
  void ReleaseCamera(int index);
  CompositeZANTOHal* GetCameraHal(int index);

  Zanto::TZANTO_STATUS RegisterEventCallback(EventCallbackData data);
  Zanto::TZANTO_STATUS UnRegisterEventCallback(EventCallback callback, void* context);
  // The firmware update's callback, with no context.
  Zanto::TZANTO_STATUS RegisterDfuEventCallback(EventCallback callback);
  // Calls every subscriber in registration order, each with its own context written into the
  // record.
  void NotifyAllCallbacks(Zanto::TZANTOEventDetails* details);
  // Raises an event of this type with the device path (may be null) as the colour device path.
  void OnEventCallback(Zanto::TZANTOEventType type, const char16_t* devicePath);

 protected:
  Manager() = default;

 private:
  std::map<int, std::unique_ptr<CameraObject>> m_ZantoCameraObjectsList;
  std::vector<EventCallbackData> m_EventCallbacks;
};

// Manager: the process-wide device manager of the older library. It keeps one camera slot per
// camera it knows (slot 0 always), the enumeration hardware layer, the event callbacks of the
// importers, and two threads: "Zanto MessagePump", whose hidden message-only window receives the
// device-interface and power notifications and runs their handling, and "Zanto Messages_Thread",
// which finishes part closes. It follows a camera's three interfaces (colour, depth, command
// channel) as they arrive and leave in any order, raising one event 0 per camera that arrives
// and one event 1 per camera that leaves, and event 4 when a DFU-mode camera shows up.
//
// Threads: notifications on the pump thread, one at a time; API calls from any thread; part
// waits on the caller's thread (synchronous) or a thread of their own.
// Locks: m_slotsLock guards the slot table (slots are looked up, taken and given back under it,
// so a slot a call holds is never deleted under it); m_callbacksLock guards the callback list,
// and callbacks run on a copy taken under it, never under the lock, so a callback may call back
// into the library (unregistering itself included). Delivery keeps registration order.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/legacy/base/zanto_types.h"
#include "hwlib/legacy/device/camera_objects.h"
#include "hwlib/base/notification_window.h"
#include "hwlib/hal/utility/dfu_host.h"
#include "hwlib/legacy/hal/composite_hal.h"
#include "platform/win32/windows.h"

// The manager is the firmware update's host (DfuHost): the update follows the camera's return
// through the event callbacks and reaches camera 0 through it.
class Manager : public DfuHost, private NotificationWindowOwner {
 public:
  using EventCallback = void (*)(TZANTOEventDetails*);
  struct EventCallbackData {
    EventCallback callback = nullptr;
    void* context = nullptr;
  };
  // Builds the composite hardware layer of a camera index (-1: the enumeration layer); `context`
  // is the slot its media layer reaches (null for the enumeration layer). The library's own
  // (MakeCameraHal) unless a test installs another.
  using HalFactory =
      std::function<std::unique_ptr<CompositeZANTOHal>(int cameraIndex, MediaContext* context)>;

  // A wait for a camera's missing colour (1) or depth (2) part.
  struct WaitRequest {
    int part = 0;
    int index = 0;
    bool synchronous = false;
  };

  // The manager, made on first use under a compare-and-swap guard; concurrent callers spin with
  // Sleep(0) until it is ready.
  static Manager* Instance();
  // Deletes the manager (teardown of the last API object); the next Instance makes a new one.
  static void DeleteInstance();
  // The manager while one exists, without making one.
  static Manager* Current();
  static void SetHalFactory(HalFactory factory);
  std::unique_ptr<CompositeZANTOHal> MakeHal(int cameraIndex, MediaContext* context);

  virtual ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // --- First-object start-up (Part of the first CZANTO_DLL).
  void StartFirstObject();
  // Starts both threads; 1010 when either did not report within 2000 ms, or when the pump could
  // not register its notifications (logged; the library goes on with the cameras present).
  TZANTO_STATUS BeginThreads();

  // --- Slot access. Each returns null (false) when the slot or the member is absent.
  CameraStreams* GetStreamsHandler(int index);
  Projection* GetProjection(int index);
  CompositeZANTOHal* GetHal(int index);
  bool GetDeviceDetails(int index, TZANTODeviceDetails& out);
  bool SlotExists(int index);
  bool SlotHasDetails(int index);
  std::vector<int> SlotIndices();
  // Takes the slot for one call: false when it is absent or not alive.
  bool AcquireCamera(int index);
  void ReleaseCamera(int index);
  // The slot while the caller holds it (AcquireCamera), else null.
  ZantoCameraObjects* HeldCamera(int index);

  // --- Camera list and selection.
  int GetNumberOfConnectedZANTODevices();
  // Fills at most `capacity` records (the camera count when the caller passes -1).
  TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list, int capacity = -1);
  TZANTO_STATUS SelectZANTODevice(TZANTODeviceDetails* details, int& index);
  int GetIndexOfDevice(const TZANTODeviceDetails* details);
  TZANTO_STATUS GetSelectedZANTODevice(int index, TZANTODeviceDetails* details);
  TZANTO_STATUS SendHWmonitorCommand(TZANTODeviceDetails* details, TZANTOCommandDetails& command);

  // --- Events.
  TZANTO_STATUS RegisterEventCallback(EventCallbackData data);
  TZANTO_STATUS UnRegisterEventCallback(EventCallback callback, void* context) override;
  void NotifyAllCallbacks(TZANTOEventDetails* event);
  void OnEventCallback(TZANTOEventType type, const char16_t* devicePath) override;

  // --- DfuHost: the update's own callback (no context), camera 0's composite, and the range of
  // an OEM property from camera 0's stream layer (camera 0 taken for the call; 1260 without it).
  TZANTO_STATUS RegisterDfuEventCallback(EventCallback callback) override;
  CompositeZANTOHal* CameraZeroHal() override { return GetHal(0); }
  TZANTO_STATUS QueryOemPropertyInfo(Property property, RangeF32& range, float& step,
                                     float& defaultValue, bool& autoCapable) override;
  void SetHandleDeviceEvents(bool handle) { m_handleDeviceEvents = handle; }
  bool HandleDeviceEvents() const { return m_handleDeviceEvents; }

  // --- Arrival and removal (pump thread).
  void OnDeviceConnected(const char16_t* devicePath);
  void OnDeviceDisconnected(const char16_t* devicePath);
  TZANTO_STATUS FindIndexOfCamera(const std::string& deviceId, int& index);
  TZANTO_STATUS BuildDeviceDetails(int interfaceNumber, const std::string& deviceId,
                                   const char16_t* path, TZANTODeviceDetails& details);
  // The path of the camera's colour or depth interface as the enumeration lists it (the path the
  // media layer opens); the notified path when the listing does not have it.
  std::u16string ListedVideoPath(int interfaceNumber, const std::string& deviceId,
                                 const char16_t* notified);
  int GetNextAvailableIndex();
  int InsertNewEmptyCamera(const TZANTODeviceDetails* details);
  void RemoveExistCamera(int index);
  // Whether a DFU-mode camera is present (USB device interfaces), without telling anyone.
  bool IsDfuDevicePresent();
  // The same, told to the firmware-update service.
  bool CheckDFUExistanceAndReport() override;
  // The teardown has begun (its shutdown event is set).
  bool ShuttingDown() const;
  TZANTO_STATUS PrepareForSystemSleepMode();
  TZANTO_STATUS ResumeFromSystemSleepMode();

  // --- Missing parts.
  void WaitForMissingParts(int index, bool synchronous);
  void StopWaitingForMissingCameras() { m_stopWaiting = 1; }
  bool StopWaitingFlag() const { return m_stopWaiting.load() != 0; }
  // Asynchronous part waits that have not ended yet.
  int RunningPartWaits() const { return m_runningWaits.load(); }

  // The window procedure of the hidden window (pump thread).
  static LRESULT ManagerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  Manager();

  // Slot table helpers (callers hold no lock).
  ZantoCameraObjects* FindSlot(int index);  // under m_slotsLock, for the pump thread's own use
  void FillEvent(int index, TZANTOEventType type, TZANTOEventDetails& event);

  // Threads and window.
  static DWORD WINAPI MessagePumpThread(LPVOID manager);
  static DWORD WINAPI MessagesThread(LPVOID manager);
  // NotificationWindowOwner (pump thread)
  void LogNotificationFailure(Failure failure, DWORD lastError) override;
  void OnNotificationsUnavailable() override;
  NotificationRegistrations& Registrations() override { return m_notifications; }
  void OnSystemSuspend() override { PrepareForSystemSleepMode(); }
  void OnSystemResume() override { ResumeFromSystemSleepMode(); }
  void OnDfuDeviceArrived() override { OnEventCallback(DFUDeviceConnected, nullptr); }
  void OnInterfaceArrived(const char16_t* path) override { OnEventCallback(DeviceConnected, path); }
  void OnInterfaceRemoved(const char16_t* path) override {
    OnEventCallback(DeviceDisconnected, path);
  }
  void FinishPartClose(int index, int part);

  // Part waits.
  static DWORD WINAPI PartWaitThread(LPVOID request);
  void WaitForMissingPart(const WaitRequest& request);
  bool UpdateMissingPart(int index, int part);
  bool WaitForHwMonitor(int index);
  void EndPartWaits();

  std::unique_ptr<CompositeZANTOHal> m_enumerationHal;
  bool m_dfuAttached = false;

  std::mutex m_slotsLock;  // guards m_ZantoCameraObjectsList
  std::map<int, std::unique_ptr<ZantoCameraObjects>> m_ZantoCameraObjectsList;

  std::mutex m_callbacksLock;  // guards m_eventCallbacks
  std::vector<EventCallbackData> m_eventCallbacks;

  std::atomic<int> m_numOfConnectedDevices{0};
  std::atomic<bool> m_handleDeviceEvents{true};
  std::atomic<int32_t> m_stopWaiting{0};

  DWORD m_messagesThreadId = 0;
  HANDLE m_messagesThread = nullptr;
  HANDLE m_messagesThreadStarted = nullptr;  // auto reset
  DWORD m_pumpThreadId = 0;
  HANDLE m_pumpThread = nullptr;
  HANDLE m_pumpThreadStarted = nullptr;  // auto reset
  std::atomic<HWND> m_window{nullptr};
  std::atomic<TZANTO_STATUS> m_notificationStatus{zantoSuccess};
  NotificationRegistrations m_notifications;  // pump thread

  // Part waits: the one start time both parts of a start share, and the running threads.
  std::atomic<uint64_t> m_waitStartMs{0};
  std::atomic<int> m_runningWaits{0};
  HANDLE m_shutdownEvent = nullptr;  // manual reset: the manager is going; ends the waits' pauses
  std::mutex m_waitsLock;            // guards m_waitThreads
  std::vector<HANDLE> m_waitThreads;
};

// The process-wide device manager: the camera slots (slot 0 from the start), the enumeration
// layer, the message-pump thread with its hidden notification window that turns device and power
// notifications into camera arrival, removal, DFU detection, sleep and resume, the messages
// thread, the camera event subscribers, camera access for the exported API, and the completion of
// cameras whose parts come late.
//
// Threads: arrival, removal, DFU checks, sleep and resume run on the pump thread, one notification
// at a time; API calls come from any thread; part searches run on threads of their own.
// Locks: m_slotsLock guards the slot table (a slot is acquired and released under it, so a slot
// an API user holds is never deleted under it); m_callbacksLock guards the subscriber list, and
// subscribers are called on a copy taken under it, never under the lock, so a subscriber may call
// back into the library, unregistering itself included. A notification under way reaches the
// subscribers registered when it began.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/base/device_identification.h"
#include "hwlib/base/owned_ptr.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/base/log_notification_appender.h"
#include "hwlib/base/notification_window.h"
#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/fwlog/fw_log_formats.h"
#include "hwlib/hal/utility/dfu_host.h"
#include "platform/win32/windows.h"

class CompositeZANTOHal;
struct HalSeams;

class Manager : public DfuHost, private NotificationWindowOwner {
 public:
  using EventCallback = void (*)(Zanto::TZANTOEventDetails*);
  struct EventCallbackData {
    EventCallback callback = nullptr;
    void* context = nullptr;
  };
  // Builds the composite hardware layer of a camera index (-1: the enumeration layer), its layers
  // made with the seams of the slot they are for. The library's own (MakeCompositeZANTOHal) unless
  // a test installs another.
  using HalFactory =
      std::function<OwnedPtr<CompositeZANTOHal>(const HalSeams& seams, int cameraIndex)>;

  // One search for a missing video part of a camera; each search has its own.
  struct PartSearchRequest {
    CameraObject* camera = nullptr;
    int kind = 0;  // 1 colour, 2 depth
    int index = 0;
    bool wait = false;
  };

  // The manager, made and initialised on first use; callers at the same time get the same one.
  static Manager* Instance();
  // Deletes the manager (teardown of the last API object); the next Instance() makes a new one.
  static void DeleteInstance();
  static void SetHalFactory(HalFactory factory);

  virtual ~Manager();
  // Ends the threads and part searches and deletes the slots, in the teardown order; the
  // destructor runs it too. Called before deletion so that no thread runs during the destructor.
  void Shutdown();
  virtual std::recursive_mutex* GetCameraMutex(int index);
  virtual CameraObject* GetCamera(int index);
  virtual void Initialize();
  virtual OwnedPtr<CompositeZANTOHal> CreateHal(int cameraIndex);
  // The layers for this slot, handed its seams.
  OwnedPtr<CompositeZANTOHal> CreateHal(CameraObject& slot);

  // Starts the pump and messages threads; zantoFailure when either did not report in time or the
  // pump could not register its notifications (the library then goes on without hot-plug).
  Zanto::TZANTO_STATUS BeginThreads();
  static constexpr DWORD kThreadStartWaitMs = 2000;  // each thread's report that it runs
  bool InitializeDllLogOptionsFromXml();
  bool InitializeFWLogOptionsFromXml();

  // Puts a camera slot at the index (replacing one there) and makes it live; null removes the
  // slot. For code below the manager that sets up a slot of its own.
  void PlaceCamera(int index, std::unique_ptr<CameraObject> camera);

  // --- Arrival, removal, DFU, sleep and resume (pump thread).
  void OnDeviceConnected(const char16_t* devicePath);
  void OnDeviceDisconnected(const char16_t* devicePath);
  Zanto::TZANTO_STATUS FindIndexOfCamera(const std::string& key, int& index);
  Zanto::TZANTO_STATUS FillPartialCameraDetails(Device kind, const std::string& key,
                                                const char16_t* devicePath,
                                                Zanto::TZANTODeviceDetails& details);
  Zanto::TZANTO_STATUS AddPartialCamera(int index, Device kind, const char16_t* devicePath,
                                        const std::string& key);
  // The path of the camera's colour or depth part as the enumeration lists it (the path the media
  // layer opens); the notified path when the listing does not have the part.
  std::u16string ListedVideoPath(Device kind, const std::string& key, const char16_t* notified);
  int GetNextAvailableIndex();
  // Slot indices in ascending order, taken under the table's lock.
  std::vector<int> SlotIndices();
  int InsertNewEmptyCamera(const Zanto::TZANTODeviceDetails* details);
  void RemoveExistCamera(int index);
  bool CheckDFUExistanceAndReport() override;
  bool IsDfUdevice();
  Zanto::TZANTO_STATUS PrepareForSystemSleepMode();
  Zanto::TZANTO_STATUS ResumeFromSystemSleepMode();

  // --- Event subscribers and camera access (any thread).
  Zanto::TZANTO_STATUS RegisterEventCallback(EventCallbackData data);
  Zanto::TZANTO_STATUS UnRegisterEventCallback(EventCallback callback, void* context) override;
  // The firmware update's callback, with no context.
  Zanto::TZANTO_STATUS RegisterDfuEventCallback(EventCallback callback) override;
  // Calls every subscriber in registration order, each with its own context in the record.
  void NotifyAllCallbacks(Zanto::TZANTOEventDetails* details);
  void FillEventDetails(int index, Zanto::TZANTOEventType type, Zanto::TZANTOEventDetails* details);
  void OnEventCallback(Zanto::TZANTOEventType type, const char16_t* devicePath) override;

  // A user count around each API call, not a lock; false when the slot is missing or not live.
  bool AcquireCamera(int index);
  void ReleaseCamera(int index);
  CompositeZANTOHal* GetCameraHal(int index);

  Zanto::TZANTO_STATUS SelectZANTODevice(Zanto::TZANTODeviceDetails* details, int& index);
  int GetIndexOfDevice(const Zanto::TZANTODeviceDetails* details);
  int GetNumberOfConnectedZANTODevices();
  Zanto::TZANTO_STATUS GetSelectedZANTODevice(int index, Zanto::TZANTODeviceDetails* details);
  Zanto::TZANTO_STATUS GetListOfZANTODevices(Zanto::TZANTODeviceDetails* list, int length);
  Zanto::TZANTO_STATUS SendHWmonitorCommand(Zanto::TZANTODeviceDetails* details,
                                            Zanto::TZANTOCommandDetails& command);
  // Firmware-log collection of a slot's camera (manager_logs.cpp).
  Zanto::TZANTO_STATUS EnableFWLogs(int index, int intervalMs, const char16_t* folder);
  Zanto::TZANTO_STATUS DisableFWLogs(int index);
  Zanto::TZANTO_STATUS GetFlashLogs(int index, const char16_t* folder);
  // The version report as text into `text` of `size` bytes (at most 1024): cut to fit and always
  // terminated. zantoFailure with nothing written for size 0 or no buffer.
  Zanto::TZANTO_STATUS GetGVDString(int index, char* text, size_t size = kGvdTextBytes);
  // One field of the version report into `text` of `size` bytes (at most 100), cut to fit and
  // terminated.
  Zanto::TZANTO_STATUS GetGVDFieldByName(int index, const char* name, char* text,
                                         size_t size = kGvdFieldBytes);
  // What the unsized forms write at most, terminator included.
  static constexpr size_t kGvdTextBytes = 1024;
  static constexpr size_t kGvdFieldBytes = 100;

  // --- Log-event callbacks (manager_logs.cpp). zantoAlreadyExist for a pair registered already,
  // zantoObjectNotExist when removing one that is not.
  Zanto::TZANTO_STATUS RegisterLogEventCallback(Zanto::LogEventCallback callback, void* context);
  Zanto::TZANTO_STATUS UnRegisterLogEventCallback(Zanto::LogEventCallback callback, void* context);
  const FWLogsVersionManager& FwLogTables() const { return m_FWLogsVersionManager; }

  // --- Missing parts.
  void CompletePartialCameras();
  void CompleteMissingParts(int index, bool wait);
  void StartColorPartSearch(int index, bool wait);
  void StartDepthPartSearch(int index, bool wait);
  // Ends every background part search before its next attempt.
  void StopWaitingForMissingCameras();
  // Background searches that have not ended yet.
  size_t RunningPartSearches();

  // DfuHost
  CompositeZANTOHal* CameraZeroHal() override { return GetCameraHal(0); }
  // Camera 0's stream handler's QueryPropertyInfo, with camera 0 acquired for the call;
  // zantoObjectNotExist without camera 0 or its stream handler (oem_range_check.cpp).
  Zanto::TZANTO_STATUS QueryOemPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                            float& step, float& defaultValue,
                                            bool& autoCapable) override;

  // Copies a slot's details under the slots' lock, which the part searches and the device
  // notifications write them under; false while the slot has none.
  bool CopySlotDetails(const CameraObject& slot, Zanto::TZANTODeviceDetails& out);

  // The window procedure of the hidden window (pump thread).
  static LRESULT ManagerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  Manager() = default;

 private:
  // A background part search: its request and its thread.
  struct PartSearch {
    PartSearchRequest request;
    HANDLE thread = nullptr;
    std::atomic<bool> done{false};
  };

  // The manager while one exists (the window procedure's way to it); null otherwise.
  static Manager* Current();

  CameraObject::HalFactory FactoryFor(CameraObject& slot);
  // The record of a slot, copied under the table's lock; false without slot or record.
  bool CopyDetails(int index, Zanto::TZANTODeviceDetails& out);

  // Threads and window.
  static void MessagePumpThreadProc(Manager* manager);
  static void MessagesThreadProc(Manager* manager);
  // NotificationWindowOwner (pump thread)
  void LogNotificationFailure(Failure failure, DWORD lastError) override;
  void OnNotificationsUnavailable() override;
  NotificationRegistrations& Registrations() override { return m_notifications; }
  void OnSystemSuspend() override { PrepareForSystemSleepMode(); }
  void OnSystemResume() override { ResumeFromSystemSleepMode(); }
  void OnDfuDeviceArrived() override { OnEventCallback(Zanto::DFUDeviceConnected, nullptr); }
  void OnInterfaceArrived(const char16_t* path) override {
    OnEventCallback(Zanto::DeviceConnected, path);
  }
  void OnInterfaceRemoved(const char16_t* path) override {
    OnEventCallback(Zanto::DeviceDisconnected, path);
  }

  // Part searches.
  void StartPartSearch(int index, int kind, bool wait);
  void PartSearchThread(const PartSearchRequest& request);
  bool FindMissingPart(CameraObject* camera, int kind);
  bool FindHWMonitorPart(CameraObject* camera);
  bool WaitForHWMonitorPart(CameraObject* camera, int index);
  // One attempt's hold on the slot: false when the slot is gone or not live.
  bool HoldForSearch(int index, CameraObject*& camera);
  // Sleeps one attempt's pause; false when the searches are to end meanwhile (wait flag clear).
  bool PauseBetweenAttempts(bool wait);
  void EndPartSearches();

  OwnedPtr<CompositeZANTOHal> m_EnumerationHal;

  std::mutex m_slotsLock;  // guards m_ZantoCameraObjectsList
  std::map<int, std::unique_ptr<CameraObject>> m_ZantoCameraObjectsList;

  std::mutex m_callbacksLock;  // guards m_EventCallbacks
  std::vector<EventCallbackData> m_EventCallbacks;

  std::atomic<int> m_NumOfConnectedDevices{0};

  LogEventRegistrations m_LogEventCallbacks;
  // Attaching and detaching the log-event appender takes log4cxx's appender-list lock, which a
  // delivering thread holds while a callback registers or removes: so no lock of ours is held
  // around it. One thread at a time brings the appender in line with the list (m_logSyncBusy).
  // Every change to the list takes a number (m_logSyncRequested); the busy thread records the
  // highest number its pass covered (m_logSyncApplied), so a caller knows when its change is in.
  std::atomic<bool> m_logSyncBusy{false};
  std::atomic<uint64_t> m_logSyncRequested{0};
  std::atomic<uint64_t> m_logSyncApplied{0};
  // Attaches the appender (owned by this manager) while registrations exist, detaches it after.
  // A thread inside a delivery never attaches a new appender: adding one takes log4cxx's
  // hierarchy lock after the appender-list lock the delivery holds, the reverse of log4cxx's own
  // order when it reconfigures or shuts down. It leaves the attachment to a registering thread
  // waiting for it, or to the messages thread (kMessagesSyncLogNotification).
  void SyncLogNotification();
  static constexpr UINT kMessagesSyncLogNotification = WM_APP + 1;
  // Detaches the log-event appender when it delivers to this manager (teardown).
  void DetachLogNotification();
  // Takes m_logSyncBusy; false (not taken) on a delivering thread that finds it taken, or when
  // the busy thread has not let it go within a time limit (its change is then applied by it).
  bool TakeLogSync();
  FWLogsVersionManager m_FWLogsVersionManager;  // loaded once, before the first slot

  uint32_t m_MessagesThreadId = 0;
  HANDLE m_MessagesThread = nullptr;
  HANDLE m_MessagesThreadStarted = nullptr;
  uint32_t m_MessagePumpThreadId = 0;
  HANDLE m_MessagePumpThread = nullptr;
  HANDLE m_MessagePumpReady = nullptr;
  std::atomic<HWND> m_window{nullptr};  // pump thread, then shutdown
  bool m_shutDown = false;              // Shutdown ran (one thread: the last object's)
  std::atomic<Zanto::TZANTO_STATUS> m_notificationStatus{Zanto::zantoSuccess};
  NotificationRegistrations m_notifications;  // pump thread

  std::atomic<int32_t> m_StopWaitingForMissingCameras{0};
  HANDLE m_stopSearchesEvent = nullptr;  // manual-reset: set with the stop flag
  HANDLE m_shutdownEvent = nullptr;      // manual-reset: the manager is going
  std::mutex m_searchesLock;             // guards m_searches
  std::vector<std::unique_ptr<PartSearch>> m_searches;

  bool m_dfuAttached = false;
};

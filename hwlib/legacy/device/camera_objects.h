// ZantoCameraObjects: one camera slot of the device manager: the camera's composite hardware
// layer, its device record, its stream layer (stream state machine and projection), and the
// bookkeeping that lets API calls, stream work and device removal run side by side: a user count
// with an idle event (Acquire / Release), the camera's recursive mutex with two part-in-use flags
// and their closed events, and the disconnect markers with the pending connect.
//
// Threads: Acquire / Release and the in-use operations on any thread; arrival and removal
// (record changes, DestroyCamera, the markers, the pending connect) on the manager's pump thread.
// The slot owns its hardware layer, streams and record; it outlives every call that took it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hwlib/legacy/base/zanto_types.h"
#include "hwlib/legacy/device/camera_streams.h"
#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/legacy/video/media_context.h"
#include "platform/win32/windows.h"

class Manager;

class ZantoCameraObjects final : public CameraSlot, public MediaContext {
 public:
  // Disconnect markers: colour, depth, command channel, and "a disconnect was seen".
  enum Marker { Marker_Color = 0, Marker_Depth = 1, Marker_HwMonitor = 2, Marker_Seen = 3 };

  // A non-null record is copied. The slot starts not alive, with no users.
  ZantoCameraObjects(Manager* manager, const TZANTODeviceDetails* details);
  ~ZantoCameraObjects();
  ZantoCameraObjects(const ZantoCameraObjects&) = delete;
  ZantoCameraObjects& operator=(const ZantoCameraObjects&) = delete;

  // --- Users of one API call. False when the slot is not alive; a failed take leaves the idle
  // event as it was, so DestroyCamera never waits for a user that never came.
  bool Acquire();
  void Release();
  bool Alive() const { return m_alive.load() != 0; }
  int Users() const { return m_userCount.load(); }
  // Makes the slot alive (users may take it).
  void MarkAlive();
  // Clears alive and, when it was set, waits (without limit) until no call holds the slot; then
  // for a slot other than 0 deletes streams and hardware layer; always deletes the record.
  void DestroyCamera();
  // The working objects: the stream layer of the slot (stream state machine, projection), the
  // version report in the log, alive.
  void CreateCamera(int index);
  // The working objects unless the slot has them already (alive is left as it is); true when it
  // made them. For a slot the caller holds (Acquire), so its removal waits; concurrent callers
  // make them once.
  bool CreateCameraIfNone(int index);

  // --- The device record, guarded: copies out, changes in.
  bool HasDetails() const;
  bool CopyDetails(TZANTODeviceDetails& out) const;
  void SetDetails(const TZANTODeviceDetails* details);
  // Runs `change` on the record under its lock; false without a record.
  bool ChangeDetails(const std::function<void(TZANTODeviceDetails&)>& change);
  std::string DeviceId() const;

  // --- Missing parts (bit 0 colour, bit 1 depth): expected & ~present from the hardware layer.
  TZANTO_STATUS UpdateMissingCameras();
  int MissingParts() const { return m_missingParts.load(); }

  // --- Disconnect bookkeeping (pump thread).
  void InitDisconnectingState(int index);
  void SetMarker(Marker marker) { m_disconnecting[marker] = 1; }
  bool Marker(Marker marker) const { return m_disconnecting[marker] != 0; }
  bool AllPartsDisconnecting() const {
    return m_disconnecting[0] && m_disconnecting[1] && m_disconnecting[2];
  }
  std::string DisconnectingText() const;
  void SetPendingConnect(const std::u16string& path);
  // Takes the pending connect out of the slot: false when there was none.
  bool TakePendingConnect(std::u16string& path);
  // Drops the pending connect of `path`, which that interface's removal has undone: false when
  // the pending connect, if any, is of another interface.
  bool DropPendingConnectOf(const std::u16string& path);

  void WriteGvdToLog();
  void WriteFwVersionToLog();

  // --- CameraSlot (also used by the stream layer)
  int SlotIndex() const override { return m_index; }
  std::recursive_mutex& CameraMutex() override { return m_cameraMutex; }
  void MarkInUse(int part) override;
  void WaitUntilNotInUse(int part) override;
  bool IsInUse(int part) override;
  void MarkNotInUse(int part) override;
  CompositeZANTOHal* Hal() override { return m_hal.get(); }
  bool GetDeviceDetails(TZANTODeviceDetails& out) override { return CopyDetails(out); }
  bool AcquireUser() override { return Acquire(); }
  void ReleaseUser() override { Release(); }

  // --- MediaContext (the slot's media layer)
  bool CameraObjectExists() override;
  void LockCamera() override { m_cameraMutex.lock(); }
  void UnlockCamera() override { m_cameraMutex.unlock(); }
  void MarkInUse(TStreamType type) override { MarkInUse(static_cast<int>(type)); }
  bool LockCameraWhenPartFree(TCamType part) override;
  bool AcquireCamera() override { return Acquire(); }
  void ReleaseCamera() override { Release(); }
  // From the slot's stream layer; no calibration and zantoNotSupported without one.
  bool ProjectionHasCalibration() override;
  TZANTO_STATUS QueryProjectionProperty(Property property, float& value) override;
  TZANTO_STATUS GetFWData(FWRevisionInfo& firmware, HWRevisionInfo& hardware) override;
  // To every registered event callback, with the slot's device record when the event carries
  // none (the hardware errors, 5 and 6).
  TZANTO_STATUS RaiseEvent(const TZANTOEventDetails& event) override;
  StreamSink* GetStreamSink() override;

  // The stream layer; null until CreateCamera. It stays while a caller holds the slot.
  CameraStreams* Streams() {
    std::lock_guard<std::mutex> lock(m_streamsLock);
    return m_streams.get();
  }

  int m_index = 0;
  std::unique_ptr<CompositeZANTOHal> m_hal;

 private:
  // CreateCamera without making the slot alive.
  void MakeStreams(int index);

  Manager* m_manager;  // borrowed; outlives the slot

  // The selection makes the stream layer on an importer thread while the pump thread and the
  // stream work read it.
  std::mutex m_createLock;   // serialises CreateCameraIfNone
  std::mutex m_streamsLock;  // guards the m_streams pointer (not the object's work)
  std::unique_ptr<CameraStreams> m_streams;

  mutable std::mutex m_detailsLock;  // guards m_deviceDetails
  std::unique_ptr<TZANTODeviceDetails> m_deviceDetails;

  std::mutex m_usersLock;  // the critical section: guards m_alive and m_userCount together
  std::atomic<int32_t> m_alive{0};
  std::atomic<int32_t> m_userCount{0};
  HANDLE m_idleEvent = nullptr;  // manual reset, signalled while no call holds the slot

  std::recursive_mutex m_cameraMutex;  // guards the in-use flags; serialises stream work
  std::atomic<uint8_t> m_colorInUse{0};
  std::atomic<uint8_t> m_depthInUse{0};
  HANDLE m_colorClosedEvent = nullptr;  // manual reset, signalled while colour is not in use
  HANDLE m_depthClosedEvent = nullptr;  // manual reset, signalled while depth is not in use

  uint8_t m_disconnecting[4] = {0, 0, 0, 0};  // pump thread
  bool m_pendingConnect = false;              // pump thread
  std::u16string m_pendingPath;               // pump thread
  std::atomic<int> m_missingParts{0};
};

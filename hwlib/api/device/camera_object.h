// One camera slot of the device manager: the camera's composite hardware layer, its device record,
// the objects that follow from its generation, its stream handler, and the bookkeeping that lets
// API calls, stream operations and device removal run side by side (API users with a no-users
// event, per-part in-use flags with idle events, per-part disconnecting flags). Its layers reach
// it through m_seams.
//
// Any thread may call the in-use operations (the camera mutex guards the flags) and Acquire;
// arrival and removal (AttachDevice, DestroyCamera, the disconnecting state) run on the manager's
// pump thread. The slot owns every pointer member; it deletes its hardware layer before its stream
// handler, so no frame is handed on to a stream handler that is gone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/owned_ptr.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/api/device/slot_seams.h"
#include "hwlib/api/fwlog/fw_logs_thread.h"

class CompositeZANTOHal;
class StreamSink;
class StreamsHandlerFSM;
class Projection;
class GvdLayout;
class FWErrorCodeMapper;
class DepthDelayReader;
class SyncStreamFactoryBase;

// Which parts of a camera are leaving: colour, depth, hardware monitor, and whether any is.
struct DisconnectingState {
  bool rgb = false;
  bool dpt = false;
  bool hwMon = false;
  bool any = false;
};

class CameraObject {
 public:
  // Makes the composite hardware layer of a camera index.
  using HalFactory = std::function<OwnedPtr<CompositeZANTOHal>(int cameraIndex)>;

  // A non-null record is copied into the slot; its firmware-log collector decodes with the
  // manager's tables `versions` (none: unknown events). The new slot is not live.
  explicit CameraObject(const Zanto::TZANTODeviceDetails* details = nullptr,
                        const FWLogsVersionManager* versions = nullptr);
  // Waits (without limit) until no API user holds the slot.
  virtual ~CameraObject();
  CameraObject(const CameraObject&) = delete;
  CameraObject& operator=(const CameraObject&) = delete;

  // Locks the camera mutex and, while the part (0 colour, 1 depth, 2 both) is in use, waits for its
  // idle event without holding the mutex. Returns with the mutex held; the caller unlocks it.
  virtual void WaitUntilNotInUse(int part);

  // Truncates the number toward zero and maps it with the slot's firmware error mapper;
  // zantoFailure when there is none.
  virtual Zanto::TZANTO_STATUS GetFWErrorType(float errorNumber, FWErrorType& type);

  // --- Attaching and preparing a camera.
  // Slot 0 at library start: its hardware layer, the version and generation when a camera is
  // there, and its working objects in every case (it is live afterwards).
  Zanto::TZANTO_STATUS PrepareCameraZero(const HalFactory& factory);
  // Binds the slot to the camera the manager placed at `index` (always zantoSuccess).
  Zanto::TZANTO_STATUS AttachDevice(int index, const Zanto::TZANTODeviceDetails* details,
                                    const HalFactory& factory);
  Zanto::TZANTO_STATUS PrepareVersionAndGeneration();
  // Generation 1.5 for a firmware major version of 3 or more, else 1.0.
  Zanto::TZANTO_STATUS UpdateCameraGeneration();
  // The pair-stream factory of the camera's generation (the 1.5 one reads the slot's depth-delay
  // reader); none without a device record. Under the camera mutex, which pair registrations hold.
  void CreateSyncStreamFactory();
  // Builds the working objects anew (depth-delay reader, pair-stream factory, stream handler,
  // projection) and makes the slot live.
  void CreateCamera(int index);
  // Takes the slot out of service: refuses new users, waits (without limit) for the current ones,
  // drops the record and, for slots other than 0, the stream handler and the hardware layer.
  void DestroyCamera();
  // Which expected video parts are missing (m_missingCameras).
  Zanto::TZANTO_STATUS UpdateMissingCameras();
  void WriteGvdToLog();

  // --- API users. False when the slot does not admit users (not live).
  bool Acquire();
  void Release();

  // --- Stream-handler coordination (parts: 0 colour, 1 depth, 2 both).
  void MarkInUse(int part);
  void MarkNotInUse(int part);
  bool IsInUse(int part);

  // --- Disconnect bookkeeping (kinds: 0 colour, 2 depth, 4 hardware monitor).
  void InitializeDisconnectingState(int index);
  void MarkDisconnecting(int kind);

  // Replaces the device record (null detaches it).
  void SetDeviceDetails(const Zanto::TZANTODeviceDetails* details);

  // Makes the slot's stream state machine (behind its stream sink), replacing what was there,
  // and the slot's projection when it has none yet.
  void CreateStreamHandler();
  // The slot's stream state machine; null while the slot's stream handler is none or another sink.
  StreamsHandlerFSM* StreamHandler();

  int m_index = 0;
  // The camera's stream layer as its hardware layers see it (the stream state machine, behind the
  // StreamSink the video layer pushes frames into).
  OwnedPtr<StreamSink> m_streamHandler;
  OwnedPtr<Projection> m_projection;
  OwnedPtr<CompositeZANTOHal> m_hal;
  std::unique_ptr<Zanto::TZANTODeviceDetails> m_deviceDetails;  // null while no camera is attached
  OwnedPtr<GvdLayout> m_gvdLayout;
  OwnedPtr<FWErrorCodeMapper> m_fwErrorCodeMapper;
  OwnedPtr<DepthDelayReader> m_depthDelayReader;
  OwnedPtr<SyncStreamFactoryBase> m_syncStreamFactory;  // null: no pair stream can be made

  // API users of the slot (Manager::AcquireCamera / ReleaseCamera).
  std::mutex m_usersLock;          // guards m_live and m_userCount together
  std::atomic<int32_t> m_live{0};  // 1 while the slot accepts API users
  std::atomic<int32_t> m_userCount{0};
  void* m_noUsersEvent = nullptr;  // manual-reset, signalled while m_userCount is 0

  std::recursive_mutex m_cameraMutex;    // guards the in-use flags
  DisconnectingState Disconnecting;      // pump thread only
  bool m_pendingConnect = false;         // pump thread only
  std::u16string m_pendingDevicePath;    // pump thread only
  std::atomic<int> m_missingCameras{0};  // 1 colour, 2 depth, 3 both, 0 none
  std::atomic<bool> m_colorInUse{false};
  std::atomic<bool> m_depthInUse{false};
  void* m_colorIdleEvent = nullptr;  // manual-reset, signalled while m_colorInUse is clear
  void* m_depthIdleEvent = nullptr;  // manual-reset, signalled while m_depthInUse is clear

  FWlogsThread m_fwLogs;  // the camera's firmware-log collector; stopped before m_hal goes

  SlotSeams m_seams{*this};  // what the slot's layers are handed; outlives m_hal
};

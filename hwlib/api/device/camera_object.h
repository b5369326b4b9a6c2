// One camera slot of the device manager: the camera's composite hardware layer, its device record
// and the bookkeeping the hardware layers and the stream layer share (the recursive camera mutex,
// the per-part in-use flags with their idle events). Its layers reach it through m_seams.
//
// The camera mutex guards the in-use flags; any thread may call these operations.
// The slot owns every pointer member; it deletes its hardware layer before its stream handler, so
// no frame is handed on to a stream handler that is gone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "hwlib/api/base/hal_types.h"
#include "hwlib/api/base/owned_ptr.h"
#include "hwlib/api/base/zanto_records.h"
#include "hwlib/api/base/zanto_status.h"
#include "hwlib/api/device/slot_seams.h"

class CompositeZANTOHal;
class StreamSink;
class StreamsHandlerFSM;
class Projection;
class GvdLayout;
class FWErrorCodeMapper;
class DepthDelayReader;

class CameraObject {
 public:
  // A non-null record is copied into the slot.
  explicit CameraObject(const Zanto::TZANTODeviceDetails* details = nullptr);
  virtual ~CameraObject();
  CameraObject(const CameraObject&) = delete;
  CameraObject& operator=(const CameraObject&) = delete;

  // Locks the camera mutex and, while the part (0 colour, 1 depth, 2 both) is in use, waits for its
  // idle event without holding the mutex. Returns with the mutex held; the caller unlocks it.
  virtual void WaitUntilNotInUse(int part);

  // Truncates the number toward zero and maps it with the slot's firmware error mapper;
  // zantoFailure when there is none.
  virtual Zanto::TZANTO_STATUS GetFWErrorType(float errorNumber, FWErrorType& type);

  void MarkInUse(int part);
  void MarkNotInUse(int part);
  bool IsInUse(int part);

  // Replaces the device record (null detaches it).
  void SetDeviceDetails(const Zanto::TZANTODeviceDetails* details);

  // Makes the slot's stream state machine (behind its stream sink), replacing what was there.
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

  // API users of the slot (Manager::AcquireCamera / ReleaseCamera).
  std::mutex m_usersLock;          // guards m_live and m_userCount together
  std::atomic<int32_t> m_live{0};  // 1 while the slot accepts API users
  std::atomic<int32_t> m_userCount{0};
  void* m_noUsersEvent = nullptr;  // manual-reset, signalled while m_userCount is 0

  std::recursive_mutex m_cameraMutex;  // guards the in-use flags
  std::atomic<bool> m_colorInUse{false};
  std::atomic<bool> m_depthInUse{false};
  void* m_colorIdleEvent = nullptr;  // manual-reset, signalled while m_colorInUse is clear
  void* m_depthIdleEvent = nullptr;  // manual-reset, signalled while m_depthInUse is clear

  SlotSeams m_seams{*this};  // what the slot's layers are handed; outlives m_hal
};

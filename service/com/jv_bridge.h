// The bridge to the root-enumerated virtual camera driver: finds the driver among the video-input
// devices, fetches its messages on a worker thread, answers its pin-state and property requests,
// and hands it the colour frames of its own stream on the capture device while its pin runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "platform/dshow/dshow.h"
#include "platform/ks/ks.h"
#include "service/com/jv_bridge_protocol.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/capture_device_base.h"
#include "service/libnox/event_holder.h"
#include "service/common/image_wrapper.h"
#include "service/common/profile.h"

namespace nox {

// A copyable exception carrying a message text.
class noxException : public std::exception {
 public:
  explicit noxException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace nox

class CJvBridgeU {
 public:
  static constexpr const char16_t* kDriverFriendlyName =
      u"Kolva(R) Tessaview(TM) 3D Camera Virtual Driver";
  static constexpr DWORD kFirstFrameTimeoutMs = 10000;
  static constexpr size_t kSlotCount = 50;

  CJvBridgeU(nox::CaptureDeviceBase& captureDevice, unsigned int panelSurface);
  virtual ~CJvBridgeU();
  CJvBridgeU(const CJvBridgeU&) = delete;
  CJvBridgeU& operator=(const CJvBridgeU&) = delete;

  void Initialize();
  // Releases the driver and stops the worker; safe to call more than once, and from the worker.
  void UnInitialize();
  long SendPanel(unsigned int panelSurface);

  unsigned long ThreadServiceDriverComunicationProc();
  void OnNotify(_JV_MSG& message);
  bool SendResponse(_JV_MSG& message);

  long OnSinkInfoChange(_JV_MSG_PIN_INFO_NOTIFY& request);
  long CreateStream(nox::ProfileInfo profile);
  void SendNotifyPinInfoResponse(unsigned long driverWord, unsigned long msgId, _JV_MSG request,
                                 long status);
  long OnDevicePropertyRequest(_Jv3dMfProperty& property, _JV_MSG_ACCESS access);
  void SendPropertyResponse(_JV_MSG& request, _Jv3dMfProperty& property, long status);

  void OnBufferAvailable(IJv3dBuffer* buffer, _JvSampleMetaData* metaData);
  void OnServiceMessage(_Jv3dBufferFlag flag);
  long SendShareBuffer(unsigned long word, void* data, int64_t timestamp, unsigned long size,
                       IJv3dBuffer* buffer);

  // The planes of a frame: one 32-byte record per element, a shorter element zero-filled.
  static std::vector<nox::ImageInfo> VariantToPlanes(const VARIANT& planes);

  // For tests: the tracked pin state and the slots in use.
  int32_t PinState();
  size_t SlotsInUse() const;
  bool HasWorker();

 private:
  struct Slot {
    uint32_t word = 0;
    uint32_t size = 0;
    int64_t timestamp = 0;
    void* data = nullptr;
    nox::EventHolder event;
    IJv3dBuffer* buffer = nullptr;
    std::atomic<uint32_t> inUse{0};
  };

  // Counts the callbacks inside the bridge, so that destruction waits for the running ones and
  // admits no later one.
  struct CallbackGate {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool closed = false;
    bool Enter();
    void Leave();
    void Close();
  };

  static DWORD WINAPI ThreadEntry(LPVOID parameter);
  void ReleaseInterfaces();

  ICreateDevEnum* m_pDevEnum = nullptr;
  IBaseFilter* m_pDriverFilter = nullptr;
  IEnumMoniker* m_pEnumMoniker = nullptr;
  IMoniker* m_pMoniker = nullptr;
  IPropertyBag* m_pPropertyBag = nullptr;
  IKsControl* m_pKsControl = nullptr;
  nox::CaptureDeviceBase& m_captureDevice;
  std::shared_ptr<CallbackGate> m_gate;
  std::shared_ptr<nox::StreamClientHandler> m_clientHandler;
  std::atomic<bool> m_isFirstFrameStatusSuccess{false};
  nox::EventHolder m_hStopJvNotifyEvent;
  nox::EventHolder m_hFirstFrameEvent;
  std::atomic<bool> m_stopThread{false};
  HANDLE m_hWorkerThread = nullptr;
  DWORD m_workerThreadId = 0;
  nox::EventHolder m_FromDriverToServiceEvent;
  std::shared_ptr<nox::ActiveStreamClientBase> m_activeStream;
  std::mutex m_lock;
  std::mutex m_workerLock;  // guards m_hWorkerThread against two UnInitialize callers
  Slot m_shareBufferSlots[kSlotCount];
  std::atomic<int32_t> m_pinState{0};
};

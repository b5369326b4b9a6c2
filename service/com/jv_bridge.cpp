/*
 * Feeds a camera's colour stream to a kernel-streaming driver and answers the driver's requests.
 * Construction finds the driver's filter by name, registers an event with it and starts a worker
 * thread. On each signal the worker fetches a message and OnNotify answers it, opening or ending a
 * camera stream, or reading or writing a camera property. Frames arrive on the pipeline's side
 * through OnBufferAvailable and go to the driver through SendShareBuffer. Once the worker runs,
 * driver calls are made under m_lock, which is not recursive and is let go while streams open or
 * end. Teardown goes worker, stream, callback gate, interfaces.
 */
#include "service/com/jv_bridge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/com/atl/atlbase.h"
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/win32/windows.h"
#include "core/logging/log_utils.h"
#include "service/common/win32_exception.h"
#include "service/common/exceptions.h"
#include "service/libnox/frame_buffer.h"
#include "service/common/scope_guard.h"
#include "service/common/scope_log.h"

namespace {

// The bridge's source name and the signature texts its lines and scope traces name. They are
// fixed: the service log's readers know each operation by them, so they stay as written here
// whatever this compiler calls the functions.
constexpr const char* kSource = "jv_bridge";
constexpr const char* kSigCtor = "CJvBridgeU::CJvBridgeU(nox::CaptureDeviceBase &, unsigned int)";
constexpr const char* kSigDtor = "CJvBridgeU::~CJvBridgeU()";
constexpr const char* kSigInit = "void CJvBridgeU::Initialize()";
constexpr const char* kSigUninit = "void CJvBridgeU::UnInitialize()";
constexpr const char* kSigNotify = "void CJvBridgeU::OnNotify(_JV_MSG &)";
constexpr const char* kSigResponse = "bool CJvBridgeU::SendResponse(_JV_MSG &)";
constexpr const char* kSigWorker =
    "unsigned long CJvBridgeU::ThreadServiceDriverComunicationProc()";
constexpr const char* kSigPanel = "long CJvBridgeU::SendPanel(unsigned int)";
constexpr const char* kSigSink = "long CJvBridgeU::OnSinkInfoChange(_JV_MSG_PIN_INFO_NOTIFY &)";
constexpr const char* kSigCreate = "long CJvBridgeU::CreateStream(nox::ProfileInfo)";
constexpr const char* kSigPinReply =
    "void CJvBridgeU::SendNotifyPinInfoResponse(unsigned long, unsigned long, _JV_MSG, long)";
constexpr const char* kSigProperty =
    "long CJvBridgeU::OnDevicePropertyRequest(_Jv3dMfProperty &, _JV_MSG_ACCESS)";
constexpr const char* kSigPropReply =
    "void CJvBridgeU::SendPropertyResponse(_JV_MSG &, _Jv3dMfProperty &, long)";
constexpr const char* kSigBuffer =
    "void CJvBridgeU::OnBufferAvailable(IJv3dBuffer *, _JvSampleMetaData *)";
constexpr const char* kSigShare =
    "long CJvBridgeU::SendShareBuffer(unsigned long, void *, __int64, unsigned long, IJv3dBuffer "
    "*)";
constexpr const char* kSigService = "void CJvBridgeU::OnServiceMessage(_Jv3dBufferFlag)";

#define BRIDGE_LOG(level, sig, ...) TSSDK_LOG_AT(level, kSource, __LINE__, sig, __VA_ARGS__)
#define BRIDGE_TEXT(level, sig, text) TSSDK_LOG_TEXT_AT(level, kSource, __LINE__, sig, text)

// The bridge whose worker the calling thread is, if any.
thread_local const CJvBridgeU* t_workerOf = nullptr;

// Nulling the pointer makes a repeated release do nothing, which lets ReleaseInterfaces run from
// the start-up guard, UnInitialize and the destructor alike.
template <typename I>
void ReleaseAndNull(I*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Copying the bytes avoids an aliased or misaligned read. The word is widened without sign, so
// 0xFFFFFFFF gives 4294967295 and not -1. The offset must leave four bytes inside the message.
int64_t MessageWord(const _JV_MSG& m, size_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&m) + offset, 4);
  return v;
}

}  // namespace

// The closed test and the count share one lock, so Close cannot slip in between them and miss a
// callback that was just let in. Each true must be matched by one Leave; after false, Leave must
// not be called.
bool CJvBridgeU::CallbackGate::Enter() {
  std::lock_guard<std::mutex> lock(mutex);
  if (closed) return false;
  ++running;
  return true;
}

void CJvBridgeU::CallbackGate::Leave() {
  std::lock_guard<std::mutex> lock(mutex);
  if (--running == 0) idle.notify_all();
}

// Closing comes before waiting, so the count can only fall from then on. The wait gives up the
// mutex, which Leave needs. Calling this from inside a callback would wait for that callback
// itself and never return.
void CJvBridgeU::CallbackGate::Close() {
  std::unique_lock<std::mutex> lock(mutex);
  closed = true;
  idle.wait(lock, [this] { return running == 0; });
}

CJvBridgeU::CJvBridgeU(nox::CaptureDeviceBase& captureDevice, unsigned int panelSurface)
    : m_captureDevice(captureDevice),
      m_gate(std::make_shared<CallbackGate>()),
      m_hStopJvNotifyEvent(nox::CreateManualResetEvent()),
      m_hFirstFrameEvent(nox::CreateManualResetEvent()),
      m_FromDriverToServiceEvent(nox::CreateManualResetEvent()) {
  // The callbacks pass through the gate: one that the pipeline is running when the bridge goes
  // is waited for, and none starts after.
  std::shared_ptr<CallbackGate> gate = m_gate;
  // The lambdas own a share of the gate, not only the bridge. A callback that comes after the
  // bridge is gone still finds a valid, closed gate and returns before it touches the dead
  // pointer.
  m_clientHandler = std::make_shared<nox::StreamClientHandler>(
      nox::StreamClientHandler{[this, gate](_Jv3dBufferFlag flag) {
                                 if (!gate->Enter()) return;
                                 OnServiceMessage(flag);
                                 gate->Leave();
                               },
                               [this, gate](IJv3dBuffer* buffer, _JvSampleMetaData* meta) {
                                 if (!gate->Enter()) return;
                                 // VariantToPlanes can throw out of OnBufferAvailable. Without the
                                 // guard the count would stay up and Close would wait for ever.
                                 auto leave = nox::MakeScopeGuard([&] { gate->Leave(); });
                                 OnBufferAvailable(buffer, meta);
                               }});
  // These events, like the handler, must exist before Initialize starts the worker, which may open
  // a stream at once.
  for (Slot& slot : m_shareBufferSlots) slot.event = nox::CreateManualResetEvent();
  nox::ScopeLog scope(kSigCtor);
  Initialize();
  // Needs the driver connection that Initialize made. The result is not looked at, so a driver
  // that refuses the panel message does not stop construction.
  SendPanel(panelSurface);
}

CJvBridgeU::~CJvBridgeU() {
  nox::ScopeLog scope(kSigDtor);
  // Ending the worker first leaves m_activeStream to this thread alone, since the worker is the
  // one that opens and ends streams while the bridge serves.
  UnInitialize();
  // Stop the stream first: its shutdown returns once the pipeline delivers nothing more.
  if (m_activeStream) {
    // An exception that left the destructor would end the process, so a failed shutdown is logged
    // and the teardown goes on.
    try {
      m_activeStream->Shutdown();
    } catch (const std::exception& e) {
      BRIDGE_TEXT(qvrlog::kError, kSigDtor, e.what());
    }
    m_activeStream.reset();
  }
  // A callback that a pipeline was already running finishes before the bridge goes.
  m_gate->Close();
  m_clientHandler.reset();
  ReleaseInterfaces();
}

// A null m_pKsControl is also the sign that the driver connection is gone: SendPanel, the worker,
// SendResponse and SendShareBuffer test it and then make no driver call. Once the worker runs,
// m_lock must be held here as long as other threads may still use the pointer.
void CJvBridgeU::ReleaseInterfaces() {
  ReleaseAndNull(m_pKsControl);
  ReleaseAndNull(m_pPropertyBag);
  ReleaseAndNull(m_pMoniker);
  ReleaseAndNull(m_pEnumMoniker);
  ReleaseAndNull(m_pDriverFilter);
  ReleaseAndNull(m_pDevEnum);
}

void CJvBridgeU::Initialize() {
  nox::ScopeLog scope(kSigInit);
  CoInitialize(nullptr);
  // On any failure below the constructor raises, and the destructor never runs: release here.
  auto release = nox::MakeScopeGuard([this] { ReleaseInterfaces(); });

  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&m_pDevEnum));
  // Success with a null pointer is a failure too. It is reported as E_FAIL, so the exception does
  // not carry a success code.
  if (FAILED(hr) || !m_pDevEnum)
    throw kolva::win32::Win32Exception("CoCreateInstance(CLSID_SystemDeviceEnum)",
                                       static_cast<uint32_t>(FAILED(hr) ? hr : E_FAIL));
  hr = m_pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &m_pEnumMoniker, 0);
  if (FAILED(hr))
    throw kolva::win32::Win32Exception("CreateClassEnumerator(CLSID_VideoInputDeviceCategory)",
                                       static_cast<uint32_t>(hr));
  bool found = false;
  // For an empty category CreateClassEnumerator succeeds with S_FALSE and a null enumerator. That
  // passes the FAILED test above and ends as "not found" below.
  if (m_pEnumMoniker) {
    m_pEnumMoniker->Reset();
    for (;;) {
      // Each pass first drops what the last one left, so the continue below needs no clean-up. On
      // a match the loop is left before this point, and m_pMoniker stays on the driver for
      // BindToObject.
      ReleaseAndNull(m_pPropertyBag);
      ReleaseAndNull(m_pMoniker);
      ULONG fetched = 0;
      if (m_pEnumMoniker->Next(1, &m_pMoniker, &fetched) != S_OK || !m_pMoniker) break;
      if (FAILED(m_pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                           reinterpret_cast<void**>(&m_pPropertyBag))) ||
          !m_pPropertyBag)
        continue;
      VARIANT name;
      VariantInit(&name);
      name.vt = VT_BSTR;
      // The type is tested again because Read fills in the variant. The pointer is tested because
      // a null BSTR stands for an empty string and a string view cannot be built from it. The name
      // must match in full.
      if (SUCCEEDED(m_pPropertyBag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
          name.bstrVal && std::u16string_view(name.bstrVal) == kDriverFriendlyName) {
        VariantClear(&name);
        found = true;
        break;
      }
      VariantClear(&name);
    }
  }
  if (!found) throw kolva::win32::Win32Exception("Tessaview Nox Driver not found");

  hr = m_pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                reinterpret_cast<void**>(&m_pDriverFilter));
  if (FAILED(hr) || !m_pDriverFilter)
    throw kolva::win32::Win32Exception("Invalid Driver Base Filter Object",
                                       static_cast<uint32_t>(hr));
  hr = m_pDriverFilter->QueryInterface(platform::IidOf<IKsControl>(),
                                       reinterpret_cast<void**>(&m_pKsControl));
  if (FAILED(hr) || !m_pKsControl)
    throw kolva::win32::Win32Exception("Invalid Driver Ks Control Object",
                                       static_cast<uint32_t>(hr));

  // The event is registered before the worker exists. It is a manual-reset event, so a signal that
  // comes in between stays set until the worker's first wait.
  KSEVENT event = nox::bridge::EnableEventHeader();
  KSEVENTDATA data = nox::bridge::EnableEventData(m_FromDriverToServiceEvent.get());
  ULONG returned = 0;
  hr = m_pKsControl->KsEvent(&event, sizeof(event), &data, sizeof(data), &returned);
  if (FAILED(hr))
    throw kolva::win32::Win32Exception("KsEvent KSEVENT_TYPE_ENABLE failed",
                                       static_cast<uint32_t>(hr));
  // Must be cleared before the thread starts: the worker tests it on entry and returns at once
  // when it is set.
  m_stopThread = false;
  m_hWorkerThread = CreateThread(nullptr, 0, &CJvBridgeU::ThreadEntry, this, 0, nullptr);
  if (!m_hWorkerThread) {
    // The driver keeps the registration of an event that is about to close: take it back.
    m_pKsControl->KsEvent(nullptr, 0, &data, sizeof(data), &returned);
    throw nox::noxException("failed to create thread");
  }
  // Start-up is complete, so the interfaces now stay until UnInitialize or the destructor releases
  // them.
  release.Dismiss();
}

// Runs on the worker itself for a device-disable message and later again from the destructor, so
// each step must bear repeating: the interfaces are released only while present, and the stop
// event is set only by the first call.
void CJvBridgeU::UnInitialize() {
  nox::ScopeLog scope(kSigUninit);
  {
    // Holding m_lock makes the release wait for a driver call or a frame transfer that is under
    // way. The lock is given back before the join below, since the worker needs it to finish its
    // pass.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pKsControl) ReleaseInterfaces();
  }
  if (!m_stopThread.exchange(true)) SetEvent(m_hStopJvNotifyEvent.get());
  // A thread that waited for its own end would hang. The handle is kept, and a later call from
  // another thread waits for the worker and closes it.
  if (t_workerOf == this) return;
  // A lock of its own keeps two callers from waiting on the same handle and closing it twice.
  std::lock_guard<std::mutex> workerLock(m_workerLock);
  if (m_hWorkerThread) {
    WaitForSingleObject(m_hWorkerThread, INFINITE);
    CloseHandle(m_hWorkerThread);
    m_hWorkerThread = nullptr;
  }
}

// An unknown panel is no error: nothing is sent and the answer is S_OK. Without a driver
// connection the answer is E_FAIL.
long CJvBridgeU::SendPanel(unsigned int panelSurface) {
  if (panelSurface == kJvPanelUnknown) return S_OK;
  HRESULT hr = E_FAIL;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_pKsControl) return hr;
  _JV_MSG message = nox::bridge::PanelMessage(panelSurface);
  KSMETHOD method = nox::bridge::MethodHeader(KSMETHOD_JV_PANEL_GET);
  ULONG returned = 0;
  hr = m_pKsControl->KsMethod(&method, sizeof(method), &message, sizeof(message), &returned);
  if (FAILED(hr))
    BRIDGE_LOG(qvrlog::kError, kSigPanel,
               "CJvBridgeU::SendPanel KSMETHOD_JV_PANEL_GET failed HRESULT hr=%x",
               static_cast<unsigned>(hr));
  return hr;
}

DWORD WINAPI CJvBridgeU::ThreadEntry(LPVOID parameter) {
  auto* bridge = static_cast<CJvBridgeU*>(parameter);
  if (!bridge) return 0;
  // Set before the loop starts, so that an UnInitialize called while a message is handled
  // recognises its own thread.
  t_workerOf = bridge;
  return bridge->ThreadServiceDriverComunicationProc();
}

unsigned long CJvBridgeU::ThreadServiceDriverComunicationProc() {
  // When both events are set, the wait reports the lower index, so a driver message goes before
  // the stop event. Stopping is not held up by this, because m_stopThread is tested after every
  // pass.
  const HANDLE handles[2] = {m_FromDriverToServiceEvent.get(), m_hStopJvNotifyEvent.get()};
  if (m_stopThread) return 1;
  for (;;) {
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0) {
      // Reset before the message is fetched. A signal that comes during the handling then sets the
      // event again and brings another pass; a reset afterwards would wipe it out.
      ResetEvent(handles[0]);
      BRIDGE_TEXT(qvrlog::kDebug, kSigWorker, "m_FromDriverToServiceEvent signaled\n");
      BRIDGE_TEXT(qvrlog::kDebug, kSigWorker, "Enter");
      _JV_MSG message;
      std::memset(&message, 0, sizeof(message));
      ULONG returned = 0;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_pKsControl) {
          KSMETHOD method = nox::bridge::MethodHeader(KSMETHOD_JV_MSG_REQUEST);
          HRESULT hr =
              m_pKsControl->KsMethod(&method, sizeof(method), &message, sizeof(message), &returned);
          if (FAILED(hr))
            BRIDGE_LOG(qvrlog::kError, kSigWorker,
                       "CJvBridgeU::ThreadServiceDriverComunicationProc KSMETHOD_JV_MSG_REQUEST "
                       "failed HRESULT hr=%x",
                       static_cast<unsigned>(hr));
        }
      }
      // A count of 0 covers an empty answer and a closed connection. The call stands outside the
      // block above because the handlers take m_lock themselves and would deadlock on it.
      if (returned != 0) OnNotify(message);
      BRIDGE_TEXT(qvrlog::kDebug, kSigWorker, "Exit");
    } else if (wait == WAIT_OBJECT_0 + 1) {
      BRIDGE_TEXT(qvrlog::kDebug, kSigWorker, "m_hStopJvNotifyEvent signaled\n");
    } else {
      BRIDGE_LOG(qvrlog::kError, kSigWorker, "get error:%d", static_cast<int>(GetLastError()));
    }
    // Also ends the loop after a device-disable message, whose UnInitialize sets the flag during
    // the call to OnNotify.
    if (m_stopThread) break;
  }
  return 0;
}

// Exceptions stop here, since one that left the thread procedure would end the process. What the
// driver gets to hear is decided in the cases: a pin request is answered with the status its
// handling gave, a property request even when its conversion throws.
void CJvBridgeU::OnNotify(_JV_MSG& message) {
  nox::ScopeLog scope(kSigNotify);
  try {
    switch (message.type) {
      case JV_MSG_TYPE_PIN_INFO: {
        BRIDGE_TEXT(qvrlog::kDebug, kSigNotify, "JV_MSG_TYPE_PIN_INFO");
        _JV_MSG_PIN_INFO_NOTIFY pin = nox::bridge::PinInfoOf(message);
        const auto word = static_cast<unsigned long>(MessageWord(message, 24));
        if (pin.toState == 0) {
          // For state 0 the reply goes out before the stream is ended, so the driver does not wait
          // for the shutdown and is told success whatever comes of it. The other states are
          // answered after the work, because their status depends on it.
          SendNotifyPinInfoResponse(word, message.msgId, message, kJvStatusSuccess);
          OnSinkInfoChange(pin);
        } else {
          // Must come before the stream opens, since the first frame may arrive while
          // OnSinkInfoChange is still running. Without the reset, a signal left from an earlier
          // stream would end the wait at once.
          ResetEvent(m_hFirstFrameEvent.get());
          long status = OnSinkInfoChange(pin);
          // OnSinkInfoChange also answers 0 for requests it passes over, so the bridge's own state
          // is checked as well before waiting for a first frame.
          if (status == 0 && m_pinState == 1 && pin.toState == 1) {
            const DWORD wait = WaitForSingleObject(m_hFirstFrameEvent.get(), kFirstFrameTimeoutMs);
            // The flag decides, not the result of the wait: OnServiceMessage sets the same event
            // on an error, which ends the wait early with the flag still false. State 0 lets the
            // next acquire through; a stream left open is ended by that acquire or by a request
            // for state 0.
            if (!m_isFirstFrameStatusSuccess) {
              BRIDGE_LOG(qvrlog::kDebug, kSigNotify, "m_isFirstFrameStatusSuccess =false %d",
                         static_cast<int>(wait));
              m_pinState = 0;
              status = kJvStatusInsufficientResources;
            }
          }
          SendNotifyPinInfoResponse(word, message.msgId, message, status);
        }
        BRIDGE_TEXT(qvrlog::kDebug, kSigNotify, "Completed");
        break;
      }
      case JV_MSG_TYPE_PROPERTY: {
        BRIDGE_TEXT(qvrlog::kDebug, kSigNotify, "JV_MSG_TYPE_PROPERTY");
        _Jv3dMfProperty property{};
        // If the conversion throws, the property is still all zero and the driver gets it back
        // with kJvStatusUnsuccessful, so the request does not go unanswered.
        try {
          property = nox::bridge::PropertyOf(&message);
          long status =
              OnDevicePropertyRequest(property, static_cast<_JV_MSG_ACCESS>(message.accessType));
          SendPropertyResponse(message, property, status);
        } catch (const std::exception&) {
          BRIDGE_TEXT(qvrlog::kError, kSigNotify, "failed to cast JVMSG to ");
          SendPropertyResponse(message, property, kJvStatusUnsuccessful);
        }
        break;
      }
      case JV_MSG_TYPE_DEVICE_DISABLE:
        BRIDGE_TEXT(qvrlog::kDebug, kSigNotify, "JV_MSG_TYPE_DEVICE_DISABLE");
        // The reply must go first: UnInitialize releases m_pKsControl, and without it SendResponse
        // sends nothing and returns false.
        SendResponse(message);
        UnInitialize();
        break;
      default:
        BRIDGE_TEXT(qvrlog::kDebug, kSigNotify, "Completed");
        break;
    }
  } catch (const std::exception& e) {
    BRIDGE_TEXT(qvrlog::kError, kSigNotify, e.what());
    BRIDGE_TEXT(qvrlog::kDebug, kSigNotify, "Completed");
  }
}

// Takes m_lock, so a caller must not hold it. True means exactly S_OK; another success code gives
// false, though only failures are logged.
bool CJvBridgeU::SendResponse(_JV_MSG& message) {
  nox::ScopeLog scope(kSigResponse);
  std::lock_guard<std::mutex> lock(m_lock);
  BRIDGE_LOG(qvrlog::kDebug, kSigResponse,
             "Sending Driver Message type:%d, accessType:%d, msgId=%d status= %d",
             static_cast<int>(message.type), static_cast<int>(message.accessType),
             static_cast<int>(message.msgId), static_cast<int>(message.status));
  if (!m_pKsControl) return false;
  KSMETHOD method = nox::bridge::MethodHeader(KSMETHOD_JV_MSG_REPLY);
  ULONG returned = 0;
  HRESULT hr =
      m_pKsControl->KsMethod(&method, sizeof(method), &message, sizeof(message), &returned);
  if (FAILED(hr))
    BRIDGE_LOG(qvrlog::kError, kSigResponse,
               "CJvBridgeU::SendResponse KSMETHOD_JV_MSG_REPLY failed HRESULT hr=%x",
               static_cast<unsigned>(hr));
  return hr == S_OK;
}

long CJvBridgeU::OnSinkInfoChange(_JV_MSG_PIN_INFO_NOTIFY& request) {
  nox::ScopeLog scope(kSigSink);
  std::unique_lock<std::mutex> lock(m_lock);
  try {
    BRIDGE_LOG(qvrlog::kDebug, kSigSink, "SetPinStateRequest from state %d to state %d",
               static_cast<int>(request.fromState), static_cast<int>(request.toState));
    switch (request.toState) {
      case 1: {
        // Opening happens only on the way from state 4 while the bridge is at 0. A request from 2
        // to 1, for example, is answered with 0 and changes nothing.
        if (request.fromState != 4 || m_pinState != 0) return 0;
        const auto fps = static_cast<int32_t>(nox::bridge::FrameRateOf(request.avgTimePerFrame));
        nox::ProfileInfo profile(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, fps,
                                 static_cast<int32_t>(request.width),
                                 static_cast<int32_t>(request.height), 0);
        BRIDGE_TEXT(qvrlog::kDebug, kSigSink, "Starting to Create Stream");
        // Cleared under m_lock before the stream opens, so a frame of the new stream can set it
        // again and the success of an earlier stream is not taken for this one's.
        m_isFirstFrameStatusSuccess = false;
        m_pinState = 1;
        // The pipeline opens and ends streams under locks that its delivery threads hold while
        // they call the bridge, which then waits for m_lock: neither runs under m_lock. Frames
        // meanwhile find state 1 and only mark the first frame. A stream that an acquire whose
        // first frame never came left open ends before the new one opens. Only this worker
        // touches m_activeStream while the bridge serves.
        std::shared_ptr<nox::ActiveStreamClientBase> previous = std::move(m_activeStream);
        lock.unlock();
        if (previous) {
          previous->Shutdown();
          previous.reset();
        }
        const long status = CreateStream(profile);
        BRIDGE_TEXT(qvrlog::kDebug, kSigSink, "Created Stream");
        return status;
      }
      case 3:
        // From here on OnBufferAvailable passes frames to the driver. It drops them in every other
        // state, which is why pausing needs no call to the stream.
        m_pinState = 3;
        BRIDGE_TEXT(qvrlog::kDebug, kSigSink, "Run Stream");
        return 0;
      case 2:
        m_pinState = 2;
        BRIDGE_TEXT(qvrlog::kDebug, kSigSink, "Pause Stream");
        return 0;
      case 0: {
        // Set while m_lock is still held, so frames delivered during the shutdown below are
        // dropped and not sent to the driver.
        m_pinState = 0;
        lock.unlock();
        if (m_activeStream) {
          m_activeStream->Shutdown();
          m_activeStream.reset();
        }
        BRIDGE_TEXT(qvrlog::kDebug, kSigSink, "Stopped stream");
        return 0;
      }
      default:
        return 0;
    }
  } catch (const std::exception& e) {
    BRIDGE_TEXT(qvrlog::kError, kSigSink, e.what());
    return kJvStatusUnsuccessful;
  }
}

// Must be called without m_lock. m_activeStream is assigned only when AddClient returns; after an
// exception it stays empty, as the caller moved the previous stream out. With a single profile,
// the stream's own type value serves as the mask.
long CJvBridgeU::CreateStream(nox::ProfileInfo profile) {
  try {
    nox::StreamStartParameters parameters;
    parameters.adaptiveness = nox::AdaptivenessType::Normal;
    parameters.priority = nox::kClientPriorityBridge;
    parameters.handler = m_clientHandler;
    parameters.clientId = 0;
    parameters.profileSet.profiles = {profile};
    parameters.profileSet.synced = false;
    parameters.profileSet.streams = static_cast<int32_t>(profile.streamType);
    m_activeStream = m_captureDevice.AddClient(parameters);
    return 0;
  } catch (const std::exception& e) {
    BRIDGE_TEXT(qvrlog::kError, kSigCreate, e.what());
    return kJvStatusUnsuccessful;
  }
}

void CJvBridgeU::SendNotifyPinInfoResponse(unsigned long driverWord, unsigned long msgId,
                                           _JV_MSG request, long status) {
  nox::ScopeLog scope(kSigPinReply);
  _JV_MSG reply =
      nox::bridge::PinInfoReply(request, static_cast<uint32_t>(driverWord),
                                static_cast<uint32_t>(msgId), static_cast<int32_t>(status));
  try {
    // Only an exception leads to the second attempt, which sends the same reply marked as failed.
    // A false result is not retried, and an exception from the second attempt goes on to OnNotify.
    SendResponse(reply);
  } catch (const std::exception& e) {
    BRIDGE_TEXT(qvrlog::kError, kSigPinReply, e.what());
    reply.status = kJvStatusUnsuccessful;
    SendResponse(reply);
  }
}

long CJvBridgeU::OnDevicePropertyRequest(_Jv3dMfProperty& property, _JV_MSG_ACCESS access) {
  BRIDGE_LOG(qvrlog::kDebug, kSigProperty, " OnDevicePropertyRequest property propId=%d, value=%d",
             static_cast<int>(property.propId), static_cast<int>(property.value));
  // Stands outside the try block, so an exception from the mapping goes to OnNotify, which answers
  // kJvStatusUnsuccessful.
  const unsigned int id = nox::bridge::DevicePropertyOf(property.propSet, property.propId);
  try {
    if (access == JV_MSG_ACCESS_READ) {
      const auto info = m_captureDevice.QueryPropertyInfo(id);
      if (info.isAutoCapable != 0) {
        const auto [automatic, value] = m_captureDevice.QueryPropertyAuto(id);
        // The camera's value is a float and the driver's an integer, so the fraction is cut off:
        // 49.9 is reported as 49. The property is changed in place, and OnNotify sends it back in
        // the reply.
        property.value = static_cast<int32_t>(value);
        property.flag = automatic ? 1 : 0;
        BRIDGE_LOG(qvrlog::kDebug, kSigProperty,
                   "GetPropertyAuto Succeeded prop=%d, flag= %d, value=%d", static_cast<int>(id),
                   static_cast<int>(property.flag), static_cast<int>(property.value));
      } else {
        property.value = static_cast<int32_t>(m_captureDevice.QueryProperty(id));
        property.flag = 0;
        BRIDGE_LOG(qvrlog::kDebug, kSigProperty,
                   "GetProperty Succeeded prop=%d, flag= %d, value=%d", static_cast<int>(id), 0,
                   static_cast<int>(property.value));
      }
      return 0;
    }
    if (access == JV_MSG_ACCESS_WRITE) {
      const auto info = m_captureDevice.QueryPropertyInfo(id);
      // Only a flag of exactly 1 asks for automatic mode; other flag values mean a manual value.
      const bool automatic = property.flag == 1;
      const auto value = static_cast<float>(property.value);
      if (info.isAutoCapable == 0) {
        // Refused before the camera is touched, so its current value stays in force.
        if (automatic) {
          BRIDGE_TEXT(qvrlog::kError, kSigProperty,
                      "Error STATUS_NOT_SUPPORTED, Trying to set property to auto while auto is "
                      "not supported for this property ");
          return kJvStatusNotSupported;
        }
        m_captureDevice.SetProperty(id, value);
        BRIDGE_LOG(qvrlog::kDebug, kSigProperty, "SetProperty Succeded prop=%d, value=%d",
                   static_cast<int>(id), static_cast<int>(property.value));
        return 0;
      }
      // A property with an automatic mode is written through this call for manual values too, with
      // 0 as the mode, so mode and value reach the camera together.
      m_captureDevice.SetPropertyAuto(id, automatic ? 1 : 0, value);
      BRIDGE_LOG(qvrlog::kDebug, kSigProperty,
                 "SetPropertyAuto Succeded prop=%d, flag= %d, value=%d", static_cast<int>(id),
                 automatic ? 1 : 0, static_cast<int>(property.value));
      return 0;
    }
    // Another kind of access is answered with success and nothing is done.
    return 0;
  } catch (const nox::ItemUnavailableException& e) {
    BRIDGE_LOG(qvrlog::kError, kSigProperty, "ItemUnavailableException status= %d %s",
               static_cast<int>(e.Status()), e.what());
    // This exception alone is answered as not supported; the other failures caught below become
    // kJvStatusUnsuccessful.
    return kJvStatusNotSupported;
  } catch (const nox::CameraStatusException& e) {
    BRIDGE_LOG(qvrlog::kError, kSigProperty, "CameraStatusException status = %d %s",
               static_cast<int>(e.Status()), e.what());
    return kJvStatusUnsuccessful;
  } catch (const std::exception& e) {
    BRIDGE_TEXT(qvrlog::kError, kSigProperty, e.what());
    return kJvStatusUnsuccessful;
  }
}

void CJvBridgeU::SendPropertyResponse(_JV_MSG& request, _Jv3dMfProperty& property, long status) {
  if (request.accessType == JV_MSG_ACCESS_WRITE) {
    BRIDGE_TEXT(qvrlog::kDebug, kSigPropReply, "JV_MSG_ACCESS_WRITE");
  } else if (request.accessType == JV_MSG_ACCESS_READ) {
    BRIDGE_LOG(qvrlog::kDebug, kSigPropReply,
               " OnDeviceProperty Request property propId=%d, value=%d ,flag=%d",
               static_cast<int>(property.propId), static_cast<int>(property.value),
               static_cast<int>(property.flag));
  }
  // The access type above chooses only the log line. Reads and writes get the same form of reply,
  // built from the request, the property as it now stands and the status.
  _JV_MSG reply = nox::bridge::PropertyReply(request, property, static_cast<int32_t>(status));
  SendResponse(reply);
}

void CJvBridgeU::OnBufferAvailable(IJv3dBuffer* buffer, _JvSampleMetaData* metaData) {
  nox::ScopeLog scope(kSigBuffer);
  // Held to the end, through the driver calls in SendShareBuffer, so the connection cannot be
  // released in the middle of a frame.
  std::lock_guard<std::mutex> lock(m_lock);
  if (!buffer || !metaData) {
    BRIDGE_TEXT(qvrlog::kError, kSigBuffer, "Invalid arguments (Null Args)");
    return;
  }
  if (!m_isFirstFrameStatusSuccess) {
    // The flag is set before the event, so OnNotify finds it true when it wakes. This comes ahead
    // of the state test below because the first frame is awaited in state 1, where frames are not
    // sent on.
    m_isFirstFrameStatusSuccess = true;
    SetEvent(m_hFirstFrameEvent.get());
    BRIDGE_LOG(qvrlog::kDebug, kSigBuffer, " OnBufferAvailable m_isFirstFrameStatusSuccess=%d",
               m_isFirstFrameStatusSuccess ? 1 : 0);
  }
  if (m_pinState != 3) return;
  IJv3dBufferInternal* internal = nullptr;
  if (FAILED(buffer->QueryInterface(platform::IidOf<IJv3dBufferInternal>(),
                                    reinterpret_cast<void**>(&internal))) ||
      !internal) {
    BRIDGE_TEXT(qvrlog::kError, kSigBuffer, "Failed to QueryInterface IJv3dBufferInternal");
    return;
  }
  // Gives back the reference from QueryInterface on every way out below, exceptions included.
  auto release = nox::MakeScopeGuard([&] { internal->Release(); });
  void* start = nullptr;
  int bufId = 0, ctxId = 0, recorded = 0, bufferSize = 0;
  if (FAILED(internal->GetBufferData(&start, &bufId, &ctxId, &recorded, &bufferSize)) || !start) {
    BRIDGE_TEXT(qvrlog::kError, kSigBuffer, "GetBufferData failed");
    return;
  }
  const std::vector<nox::ImageInfo> planes = VariantToPlanes(metaData->planes);
  for (const nox::ImageInfo& plane : planes) {
    // The first colour plane is sent and the loop ends there. A frame without one sends nothing
    // and is no error.
    if (plane.streamType != QVRCapture::STREAM_TYPE_COLOR) continue;
    // The plane must lie inside the buffer's data area: the frame's offset and the plane's own,
    // then pitch times height bytes.
    const int64_t dataArea = int64_t{bufferSize} - nox::kFrameHeaderSize;
    const int64_t begin = int64_t{metaData->dataOffset} + plane.offset;
    // Worked out in 64 bits so that a huge plane cannot wrap to a small size. A pitch of 65536
    // with a height of 65536 gives 4294967296, which is over UINT32_MAX and refused, where 32 bits
    // would have given 0. A pitch of 1280 with a height of 480 gives 614400, and that many bytes
    // must lie between begin and the end of the data area.
    const int64_t size = int64_t{plane.pitch} * plane.height;
    if (metaData->dataOffset < 0 || plane.offset < 0 || plane.pitch < 0 || plane.height < 0 ||
        size > UINT32_MAX || begin + size > dataArea) {
      BRIDGE_LOG(qvrlog::kError, kSigBuffer,
                 "frame dropped: colour plane at %lld, %lld bytes, outside the buffer of %d bytes",
                 static_cast<long long>(begin), static_cast<long long>(size), bufferSize);
      return;
    }
    // Offsets count from the end of the frame header, while start points at the header itself.
    uint8_t* data = static_cast<uint8_t*>(start) + nox::kFrameHeaderSize + begin;
    SendShareBuffer(0, data, plane.timeStamp, static_cast<unsigned long>(size), buffer);
    return;
  }
}

// Offers the frame to the driver in two steps, first an announcement with size and time stamp,
// then the pixels. The caller must hold m_lock, because m_pKsControl is used here without taking
// it.
long CJvBridgeU::SendShareBuffer(unsigned long word, void* data, int64_t timestamp,
                                 unsigned long size, IJv3dBuffer* buffer) {
  if (!data) return E_FAIL;
  Slot* slot = nullptr;
  for (Slot& candidate : m_shareBufferSlots) {
    // Test and claim are one atomic step, so two callers cannot get the same slot. A taken slot
    // already holds 1 and is left as it was. With all slots taken the frame is dropped with
    // E_FAIL.
    if (candidate.inUse.exchange(1) == 0) {
      slot = &candidate;
      break;
    }
  }
  if (!slot) return E_FAIL;
  auto freeSlot = nox::MakeScopeGuard([slot] {
    slot->buffer = nullptr;
    slot->inUse.exchange(0);
  });
  slot->word = static_cast<uint32_t>(word);
  slot->data = data;
  slot->size = static_cast<uint32_t>(size);
  slot->timestamp = timestamp;
  buffer->Lock();
  slot->buffer = buffer;
  // Declared after freeSlot and so run before it: the buffer is unlocked first, and only then can
  // the slot be claimed again.
  auto unlock = nox::MakeScopeGuard([buffer] { buffer->UnLock(); });
  if (!m_pKsControl) return E_FAIL;
  _JV_MSG announcement = nox::bridge::FrameAnnouncement(slot->word, slot->size, timestamp);
  KSMETHOD get = nox::bridge::MethodHeader(KSMETHOD_JV_VIDEO_BUFFER_GET);
  ULONG returned = 0;
  HRESULT hr =
      m_pKsControl->KsMethod(&get, sizeof(get), &announcement, sizeof(announcement), &returned);
  if (FAILED(hr)) {
    BRIDGE_LOG(qvrlog::kError, kSigShare,
               "CJvBridgeU::SendShareBuffer KSMETHOD_JV_VIDEO_BUFFER_GET failed HRESULT hr=%x",
               static_cast<unsigned>(hr));
    return E_FAIL;
  }
  // The pixels are sent only if the driver gave something back for the announcement; with zero
  // bytes returned the frame ends here.
  if (returned == 0) return E_FAIL;
  if (!m_pKsControl) return E_FAIL;
  KSMETHOD done = nox::bridge::MethodHeader(KSMETHOD_JV_VIDEO_BUFFER_DONE);
  returned = 0;
  // The driver gets the address of the pixels in the camera's buffer, with no copy made here. This
  // is why the buffer stays locked until the call has returned.
  hr = m_pKsControl->KsMethod(&done, sizeof(done), data, slot->size, &returned);
  if (FAILED(hr)) {
    BRIDGE_LOG(qvrlog::kError, kSigShare,
               "CJvBridgeU::SendShareBuffer KSMETHOD_JV_VIDEO_BUFFER_DONE failed HRESULT hr=%x",
               static_cast<unsigned>(hr));
    return E_FAIL;
  }
  return S_OK;
}

void CJvBridgeU::OnServiceMessage(_Jv3dBufferFlag flag) {
  switch (flag) {
    case JV_3D_BUFFER_FLAG_ERROR:
    case JV_3D_BUFFER_FLAG_DEVICE_LOST:
    case JV_3D_BUFFER_FLAG_DEVICE_BUSY:
      // Wakes OnNotify without setting the first-frame flag, so a stream that fails at once is
      // reported then and not after the full timeout. Once the first frame has come this has no
      // effect on a later acquire, as the event is reset before each one.
      SetEvent(m_hFirstFrameEvent.get());
      BRIDGE_LOG(qvrlog::kDebug, kSigService, " OnServiceMessage m_isFirstFrameStatusSuccess=%d",
                 m_isFirstFrameStatusSuccess ? 1 : 0);
      break;
    case JV_3D_BUFFER_FLAG_DATAINFOCHANGED:
      BRIDGE_TEXT(qvrlog::kDebug, kSigService,
                  " OnServiceMessage virtual driver removed from client list");
      break;
    default:
      break;
  }
}

// Expects an array of variants, each holding a byte array with the image of one ImageInfo record.
// A wrong shape throws, and no partial list is returned.
std::vector<nox::ImageInfo> CJvBridgeU::VariantToPlanes(const VARIANT& planes) {
  if (planes.vt != (VT_ARRAY | VT_VARIANT)) throw std::invalid_argument("invalid variant type.");
  std::vector<nox::ImageInfo> result;
  if (!planes.parray) ATL::AtlThrow(E_INVALIDARG);
  VARTYPE vt = VT_EMPTY;
  ATL::AtlCheck(SafeArrayGetVartype(planes.parray, &vt));
  if (vt != VT_VARIANT || SafeArrayGetDim(planes.parray) != 1) ATL::AtlThrow(E_INVALIDARG);
  SAFEARRAY* copy = nullptr;
  // Reading goes through a copy, so the frame's own array is neither locked nor changed.
  ATL::AtlCheck(SafeArrayCopy(planes.parray, &copy));
  auto destroy = nox::MakeScopeGuard([copy] { SafeArrayDestroy(copy); });
  LONG lower = 0, upper = -1;
  ATL::AtlCheck(SafeArrayGetLBound(copy, 1, &lower));
  ATL::AtlCheck(SafeArrayGetUBound(copy, 1, &upper));
  // The loop counts from 0, so an array that starts above 0 is refused. An empty array has an
  // upper bound of -1 and gives an empty list.
  if (lower > 0) ATL::AtlThrow(E_INVALIDARG);
  for (LONG i = 0; i <= upper; ++i) {
    VARIANT element;
    VariantInit(&element);
    ATL::AtlCheck(SafeArrayGetElement(copy, &i, &element));
    // SafeArrayGetElement hands out a copy of the element, so it must be freed on each pass, also
    // when a check below throws.
    auto clear = nox::MakeScopeGuard([&element] { VariantClear(&element); });
    if (element.vt != (VT_ARRAY | VT_UI1)) throw std::invalid_argument("invalid variant type.");
    if (!element.parray) ATL::AtlThrow(E_INVALIDARG);
    VARTYPE elementType = VT_EMPTY;
    ATL::AtlCheck(SafeArrayGetVartype(element.parray, &elementType));
    if (elementType != VT_UI1 || SafeArrayGetDim(element.parray) != 1) ATL::AtlThrow(E_INVALIDARG);
    LONG elower = 0, eupper = -1;
    ATL::AtlCheck(SafeArrayGetLBound(element.parray, 1, &elower));
    ATL::AtlCheck(SafeArrayGetUBound(element.parray, 1, &eupper));
    // Both bounds are inclusive: 0 to 47 makes 48 bytes. The 64-bit type keeps extreme bounds from
    // overflowing.
    const int64_t length = int64_t{eupper} - elower + 1;
    void* bytes = nullptr;
    ATL::AtlCheck(SafeArrayAccessData(element.parray, &bytes));
    // At most one record's bytes; a shorter element leaves the rest zero.
    nox::ImageInfo record;
    std::memset(&record, 0, sizeof(record));
    // An element longer than the record is cut to the record's size, so the copy cannot run past
    // it.
    const size_t n =
        length <= 0 ? 0 : std::min<size_t>(sizeof(record), static_cast<size_t>(length));
    if (n) std::memcpy(&record, bytes, n);
    // Nothing between the lock and this call throws, so no guard is needed. The push_back, which
    // may throw, comes only afterwards.
    SafeArrayUnaccessData(element.parray);
    result.push_back(record);
  }
  return result;
}

int32_t CJvBridgeU::PinState() { return m_pinState; }

// The slots are read one after another without a lock, so the count is a snapshot that may be out
// of date while frames are being sent.
size_t CJvBridgeU::SlotsInUse() const {
  size_t n = 0;
  for (const Slot& slot : m_shareBufferSlots) n += slot.inUse.load() != 0;
  return n;
}

bool CJvBridgeU::HasWorker() {
  // UnInitialize holds this lock while it waits for the worker, so a call made meanwhile blocks
  // until the worker has ended. The answer stays true for a worker that stopped itself until
  // another thread has closed its handle.
  std::lock_guard<std::mutex> lock(m_workerLock);
  return m_hWorkerThread != nullptr;
}

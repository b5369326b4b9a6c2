/*
 * Reads and writes 8-bit and 16-bit camera controls through a kernel streaming extension node.
 * Transfer packs a call into a shared KsRequest, and Run posts it to one process-wide controller
 * thread, waits for the answer and replaces the thread when the call hangs. SetDevice has to come
 * first: it chooses the property set from the device name, creates the controller object and looks
 * for the node. Range queries and event registration run on the caller's own thread instead. The
 * depth and colour classes map properties to control numbers and convert between float and raw
 * integers.
 */
#include "hwlib/hal/video/extension_units.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "hwlib/base/log_service.h"
#include "hwlib/base/thread_start_helper.h"
#include "hwlib/base/device_identification.h"
#include "hwlib/base/extension_controls.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "platform/com/objbase.h"
#include "platform/ks/ksmedia.h"
#include "platform/win32/windows.h"

using namespace Zanto;

namespace {

// The topology flag marks a request as addressed to a node inside the filter, whose id travels in
// KSP_NODE, and not to the filter as a whole.
constexpr ULONG kGet = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
constexpr ULONG kBasicSupport = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
constexpr ULONG kDefaultValues = KSPROPERTY_TYPE_DEFAULTVALUES | KSPROPERTY_TYPE_TOPOLOGY;

// Range query reply: description (40), members header (16), then step, minimum, maximum.
constexpr ULONG kRangeReplyBytes = 59;
constexpr ULONG kDefaultReplyBytes = 58;
// 40 + 16, the first byte after both headers: step, minimum and maximum sit at 56, 57 and 58. The
// reply with the default value is read at the same offset.
constexpr size_t kRangeValuesOffset = 56;

}  // namespace

// One request to the controller thread. Everything it needs is copied in, and the event is
// closed with the last owner, so neither a late answer nor a caller that gave up can touch
// anything freed.
struct KsRequest {
  enum Operation { kWrite = 0, kRead = 1 };
  enum Width { k8 = 0, k16 = 1 };

  KsRequest() : done(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~KsRequest() {
    if (done) CloseHandle(done);
  }
  KsRequest(const KsRequest&) = delete;
  KsRequest& operator=(const KsRequest&) = delete;

  GUID set{};
  platform::ComPtr<IUnknown> node;
  unsigned char nodeId = 0;
  // Auto-reset: one successful wait uses up the signal. Run waits on it, and Execute sets it after
  // storing the result.
  HANDLE done;
  int operation = kRead;
  int control = 0;
  // For a write, the value to send; for a read, the answer, or 0 when the read failed.
  uint32_t value = 0;
  int width = k8;
  // Starts as failure, so a request that gets no answer does not read as a success.
  TZANTO_STATUS status = zantoFailure;
  std::atomic<bool> finished{false};  // the first completion wins; later ones are dropped
};

namespace {

// The process-wide controller thread.
struct ControllerState {
  std::mutex mutex;  // guards the fields below
  HANDLE thread = nullptr;
  // 0 means that there is no thread to post to, before the first start and after a stop.
  DWORD threadId = 0;
  uint64_t generation = 0;  // of the current thread; an older thread ends after its request
  unsigned long started = 0;
};
// Created on first use, which C++ makes thread-safe, so the order in which static objects are
// built does not matter.
ControllerState& Controller() {
  static ControllerState state;
  return state;
}

// What a new thread is given: the event it sets once its message queue exists, and the generation
// number it later compares with the current one to learn whether it has been replaced.
struct ThreadArgument {
  HANDLE startEvent;
  uint64_t generation;
};

// The answer can be out of date as soon as the lock is released, which is why RestartController
// asks again under its own mutex.
bool IsCurrent(uint64_t generation) {
  std::lock_guard<std::mutex> lock(Controller().mutex);
  return Controller().generation == generation;
}

// Sends one get or set for the request's control. T fixes the transfer size, one byte for uint8_t
// and two for uint16_t, and receives the answer of a get. A request without a node fails here
// without reaching the driver.
template <class T>
bool TypedKsProperty(KsRequest& r, ULONG flags, T* value) {
  if (!r.node) return false;
  KSP_NODE property{};
  property.Property.Set = r.set;
  property.Property.Id = static_cast<ULONG>(r.control);
  property.Property.Flags = flags;
  property.NodeId = r.nodeId;
  // No media source is needed, because SendKsProperties works on the target passed to it.
  KsController controller(nullptr);
  unsigned long returned = 0;
  HRESULT hr = controller.SendKsProperties(r.node.Get(), &property, sizeof(property), value,
                                           sizeof(T), &returned);
  if (FAILED(hr) && (flags & KSPROPERTY_TYPE_GET)) {
    // Read before FormatMessageA runs, since that call can change the thread's last error.
    const DWORD lastError = GetLastError();
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(hr), 0, text, sizeof(text), nullptr);
    std::string message(text);
    // System message texts end in a line break, which would split the log line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
    ZLOG_ERROR("Ks-Property::Get Failed! HResult=" << hr << " (" << message
                                                   << "), LastError=" << lastError);
  }
  return SUCCEEDED(hr);
}

// Carries out one request on the controller thread. It works on a local copy of the value, so if
// Run gives up while the driver call hangs, the late result is dropped and the caller's request
// stays as Run left it.
void Execute(KsRequest& r) {
  bool ok = false;
  uint32_t value = r.value;
  if (r.width == KsRequest::k8) {
    uint8_t v = static_cast<uint8_t>(value);
    ok = TypedKsProperty(r, r.operation == KsRequest::kRead ? kGet : kSet, &v);
    value = v;
  } else if (r.width == KsRequest::k16) {
    // Only the low 16 bits are sent: 0x12345 goes out as 0x2345. The 8-bit branch keeps the low
    // byte in the same way.
    uint16_t v = static_cast<uint16_t>(value);
    ok = TypedKsProperty(r, r.operation == KsRequest::kRead ? kGet : kSet, &v);
    value = v;
  }
  bool expected = false;
  if (!r.finished.compare_exchange_strong(expected, true)) return;  // answered already
  if (r.operation == KsRequest::kRead) r.value = ok ? value : 0;
  // A width that is neither k8 nor k16 reaches this point with ok still false and so counts as a
  // failure.
  r.status = ok ? zantoSuccess : zantoFailure;
  SetEvent(r.done);
}

// Each posted message owns a heap-allocated shared_ptr. Messages still queued when the thread ends
// must be freed here, or their requests would leak.
void DropQueued() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_NULL && msg.wParam)
      delete reinterpret_cast<std::shared_ptr<KsRequest>*>(msg.wParam);
  }
}

void KsControllerThreadProc(ThreadArgument argument) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts
  SetEvent(argument.startEvent);
  // GetMessageW gives 0 for WM_QUIT, which StopKsControllerThread posts, and -1 on an error; both
  // end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message != WM_NULL || !msg.wParam) continue;
    // Takes over ownership from the message, so the shared_ptr is freed on each way out of this
    // pass, including continue and break.
    std::unique_ptr<std::shared_ptr<KsRequest>> holder(
        reinterpret_cast<std::shared_ptr<KsRequest>*>(msg.wParam));
    KsRequest& request = **holder;
    if (request.operation != KsRequest::kRead && request.operation != KsRequest::kWrite) continue;
    if (!IsCurrent(argument.generation))
      break;  // replaced: the request was posted again to the new thread
    // A request can be finished while it is still queued, for instance when Run has used up its
    // attempts; the driver is then not called for it.
    if (!request.finished.load()) Execute(request);
    holder.reset();
    if (!IsCurrent(argument.generation)) break;  // replaced while this request hung
  }
  DropQueued();
}

// Starts a controller thread and makes it the current one. Returns once it serves its queue.
void StartController() {
  HANDLE startEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!startEvent) {
    ZLOG_FATAL("Unable to CreateEvent for KS Controller Thread!");
    return;
  }
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(Controller().mutex);
    // Raised before the new thread exists, so that an older thread already counts as replaced and
    // the new one can be told its own number.
    generation = ++Controller().generation;
  }
  ThreadStartHelper::ThreadInfo info = ThreadStartHelper::BeginNamed<ThreadArgument>(
      "KS_Ctrl", KsControllerThreadProc, ThreadArgument{startEvent, generation});
  if (info.handle) {
    {
      std::lock_guard<std::mutex> lock(Controller().mutex);
      // This closes the handle and does not stop the old thread, which leaves by itself when it
      // sees that the generation has moved on.
      if (Controller().thread) CloseHandle(Controller().thread);
      Controller().thread = info.handle;
      Controller().threadId = info.id;
      ++Controller().started;
    }
    // Bounded: a thread that never comes up leaves requests to time out and retry.
    if (WaitForSingleObject(startEvent, 5000) != WAIT_OBJECT_0) {
      ZLOG_ERROR("KS_Ctrl thread did not start in time");
    }
  }
  CloseHandle(startEvent);
}

// Replaces the thread a timed-out request was posted to, unless another caller has done so.
void RestartController(uint64_t postedGeneration) {
  {
    std::lock_guard<std::mutex> lock(Controller().mutex);
    if (Controller().generation != postedGeneration) return;
  }
  static std::mutex restartMutex;  // one restart at a time
  std::lock_guard<std::mutex> restart(restartMutex);
  // Asked again because another caller may have restarted the thread while this one waited for the
  // mutex. If two callers time out on generation 3, the first moves it to 4 and the second returns
  // here, so the new thread is not replaced straight away.
  if (!IsCurrent(postedGeneration)) return;
  StartController();
}

}  // namespace

// --- KsController -------------------------------------------------------------------------------

template <class P, class T>
HRESULT KsController::SendKsProperties(IUnknown* target, P* property, unsigned long propertyLength,
                                       T* data, unsigned long dataLength,
                                       unsigned long* bytesReturned) {
  // The target has to offer IKsControl; if it does not, the failure goes back to the caller and
  // nothing is sent. The interface is requested anew for each call and released before returning.
  platform::ComPtr<IKsControl> control;
  HRESULT hr = target->QueryInterface(IID_PPV_ARGS(&control));
  if (FAILED(hr)) return hr;
  ZLOG_INFO("Starting KSProperty");
  ULONG returned = 0;
  // For uint16_t data the length sent is 2, whatever dataLength says; other types use the caller's
  // length.
  hr = control->KsProperty(reinterpret_cast<PKSPROPERTY>(property), propertyLength, data,
                           std::is_same_v<T, uint16_t> ? 2 : dataLength, &returned);
  if (bytesReturned) *bytesReturned = returned;
  control.Reset();
  ZLOG_INFO("KSProperty usage ended");
  return hr;
}

// --- Controller thread --------------------------------------------------------------------------

void MFExtension::StartKsControllerThread() { StartController(); }

// Takes the thread out of the shared state under the lock, but waits for it after the lock is
// released. The thread locks the same mutex in IsCurrent, so waiting with the mutex held would
// keep it from ending.
void MFExtension::StopKsControllerThread() {
  HANDLE thread;
  DWORD id;
  {
    std::lock_guard<std::mutex> lock(Controller().mutex);
    thread = Controller().thread;
    id = Controller().threadId;
    Controller().thread = nullptr;
    // With the id at 0, a later request cannot be posted; its first attempt runs into the time
    // limit and RestartController then starts a new thread.
    Controller().threadId = 0;
    ++Controller().generation;  // a thread inside a hung request ends once it returns
  }
  if (!thread) return;
  PostThreadMessageW(id, WM_QUIT, 0, 0);
  // Waits one second at most. A thread still stuck in a driver call is left behind and ends after
  // the call returns; closing the handle does not affect it.
  WaitForSingleObject(thread, 1000);
  CloseHandle(thread);
}

unsigned long MFExtension::ControllerThreadId() {
  std::lock_guard<std::mutex> lock(Controller().mutex);
  return Controller().threadId;
}

// Counts the first start and each restart alike; stopping the thread does not reset it.
unsigned long MFExtension::ControllerThreadsStarted() {
  std::lock_guard<std::mutex> lock(Controller().mutex);
  return Controller().started;
}

// Makes up to kAttempts attempts of kAttemptMs each and replaces the controller thread after each
// one that times out. All attempts share one request object, so an answer from an earlier, slower
// thread also ends the wait. The result is left in the request.
void MFExtension::Run(const std::shared_ptr<KsRequest>& request, const char* stuckText,
                      const char* failedText) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    DWORD threadId;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(Controller().mutex);
      threadId = Controller().threadId;
      // Kept for RestartController, which does nothing if the generation has changed by the time
      // this attempt times out.
      generation = Controller().generation;
    }
    // The message carries its own shared_ptr, so the request stays alive for the controller thread
    // even after the caller has returned. The receiving thread deletes it; if nothing could be
    // posted, it is deleted right here.
    auto* holder = new std::shared_ptr<KsRequest>(request);
    if (!threadId || !PostThreadMessageW(threadId, WM_NULL, reinterpret_cast<WPARAM>(holder), 0))
      delete holder;
    if (WaitForSingleObject(request->done, kAttemptMs) != WAIT_TIMEOUT) return;
    if (request->finished.load()) return;  // answered just at the limit
    ZLOG_ERROR(stuckText);
    RestartController(generation);
  }
  bool expected = false;
  // A late answer may arrive at this very moment. The exchange lets one side win: if the
  // controller thread was first, its status stands and no warning is logged.
  if (request->finished.compare_exchange_strong(expected, true)) {
    request->status = zantoFailure;
    ZLOG_WARN(failedText);
  }
}

// --- MFExtension --------------------------------------------------------------------------------

MFExtension::MFExtension(MediaFoundationHal* hal) : m_hal(hal) {
  HRESULT hr = CoInitialize(nullptr);
  ZLOG_DEBUG("CoInitialize was called and returned " << hr);
}

MFExtension::~MFExtension() {
  m_node.Reset();
  m_topology.Reset();
}

int MFExtension::CameraGeneration() const { return m_hal ? m_hal->CameraGeneration() : 0; }

TZANTO_STATUS MFExtension::SetDevice(IUnknown* mediaSource, const char16_t* deviceName) {
  m_mediaSource = mediaSource;
  m_deviceName = deviceName ? deviceName : u"";
  // Cleared so that a name matching neither kind does not keep the property set of the device
  // before it.
  m_set = GUID{};
  ZantoTools* tools = ZantoTools::GetInstance();
  if (m_deviceName == u"Cam DPT" || (tools && tools->IsDepthFriendlyName(m_deviceName.c_str())))
    m_set = kDepthExtensionUnitSet;
  // Tested after the depth name, so the colour set wins if a name matches both.
  if (tools && tools->IsColorFriendlyName(m_deviceName.c_str())) m_set = kColorExtensionUnitSet;
  return InitMediaSource();
}

TZANTO_STATUS MFExtension::InitMediaSource() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ZLOG_DEBUG("CoInitializeEx(COINIT_MULTITHREADED) was called and returned " << hr);
  m_comInitialized = SUCCEEDED(hr);
  if (!m_mediaSource) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  // Made before the node search. If the search leaves no node, property calls still pass their
  // controller check and then fail in TypedKsProperty.
  m_controller = std::make_unique<KsController>(m_mediaSource);
  if (SUCCEEDED(FindExtensionNode())) return zantoSuccess;
  ZLOG_RETURNING(zantoFailure);
  return zantoFailure;
}

// Takes the first device-specific node of the topology and creates an instance of it. S_OK is also
// returned when there is no such node or the nodes cannot be counted, so success does not prove
// that m_node is set; code that uses the node tests it.
HRESULT MFExtension::FindExtensionNode() {
  if (!m_mediaSource) return E_POINTER;
  m_topology.Reset();
  HRESULT hr = m_mediaSource->QueryInterface(IID_PPV_ARGS(&m_topology));
  if (FAILED(hr)) return hr;
  DWORD count = 0;
  if (FAILED(m_topology->get_NumNodes(&count))) return S_OK;
  for (DWORD node = 0; node < count; ++node) {
    GUID type{};
    // A node whose type cannot be read is passed over, and the search goes on with the next.
    if (FAILED(m_topology->get_NodeType(node, &type))) continue;
    if (!IsEqualGUID(type, KSNODETYPE_DEV_SPECIFIC)) continue;
    hr = m_topology->CreateNodeInstance(node, IID_IUnknown,
                                        reinterpret_cast<void**>(m_node.ReleaseAndGetAddressOf()));
    // The node's index in the topology serves as the id that later KSP_NODE requests carry.
    m_nodeId = static_cast<unsigned char>(node);
    return hr;
  }
  return S_OK;
}

void MFExtension::ReleaseMediaSource() {
  // The interfaces have to be released before CoUninitialize, which may unload the libraries
  // behind them. With the controller gone as well, later property calls return early.
  m_topology.Reset();
  m_node.Reset();
  m_controller.reset();
  CoUninitialize();
}

// The event structures are members and not locals because the driver knows an enabled event by its
// KSEVENTDATA. UnRegisterErrorEvents must pass the same structure, so it has to stay in place
// until then.
TZANTO_STATUS MFExtension::RegisterErrorEvents(void* event) {
  m_event.Set = KSEVENTSETID_VIDCAPTOSTI;
  m_event.Id = KSEVENT_VIDCAP_AUTO_UPDATE;
  m_event.Flags = KSEVENT_TYPE_ENABLE;
  m_eventData = KSEVENTDATA{};
  m_eventData.NotificationType = KSEVENTF_EVENT_HANDLE;
  m_eventData.EventHandle.Event = event;
  // Without a node nothing is enabled, and this counts as success; UnRegisterErrorEvents treats
  // the case alike.
  if (!m_node) return zantoSuccess;
  platform::ComPtr<IKsControl> control;
  HRESULT hr = m_node->QueryInterface(IID_PPV_ARGS(&control));
  if (SUCCEEDED(hr)) {
    ULONG returned = 0;
    hr = control->KsEvent(&m_event, sizeof(m_event), &m_eventData, sizeof(m_eventData), &returned);
    m_bytesReturned = returned;
  }
  if (SUCCEEDED(hr)) return zantoSuccess;
  ZLOG_WARN("RegisterEventsNotifications failed with status:" << hr);
  return zantoFailedToRegisterErrorEvents;
}

TZANTO_STATUS MFExtension::UnRegisterErrorEvents() {
  if (!m_node) return zantoSuccess;
  platform::ComPtr<IKsControl> control;
  if (FAILED(m_node->QueryInterface(IID_PPV_ARGS(&control)))) return zantoFailure;
  ULONG returned = 0;
  // A null event with length 0 is the way to tell KsEvent to disable the event that belongs to the
  // given event data.
  HRESULT hr = control->KsEvent(nullptr, 0, &m_eventData, sizeof(m_eventData), &returned);
  return SUCCEEDED(hr) ? zantoSuccess : zantoFailure;
}

namespace {

std::shared_ptr<KsRequest> MakeRequest(const GUID& set, IUnknown* node, unsigned char nodeId,
                                       int operation, int control, uint32_t value, int width) {
  auto request = std::make_shared<KsRequest>();
  request->set = set;
  request->node = node;
  request->nodeId = nodeId;
  request->operation = operation;
  request->control = control;
  request->value = value;
  request->width = width;
  return request;
}

// What a general-property request logs when it hangs or never succeeds.
constexpr const char* kReadStuckText = "KsProperty stuck! Aborting KsProperty thread!";
constexpr const char* kNoAnswerText = "KsProperty didn't succeeded after 10 retries";

}  // namespace

std::shared_ptr<KsRequest> MFExtension::Transfer(int operation, int control, uint32_t value,
                                                 int width, const char* stuckText,
                                                 const char* failedText) {
  auto request = MakeRequest(m_set, m_node.Get(), m_nodeId, operation, control, value, width);
  // Without the event nobody could wait for the answer, so nothing is posted. The callers turn the
  // null result into zantoFailure.
  if (!request->done) {
    ZLOG_ERROR("CreateEvent failed during KSProperty query!");
    return nullptr;
  }
  Run(request, stuckText, failedText);
  return request;
}

signed char MFExtension::GetGeneralProperty8(int control, TZANTO_STATUS* status) {
  // This way out does not write *status, so callers give their status a starting value.
  if (!m_controller) return 0;
  const auto request =
      Transfer(KsRequest::kRead, control, 0, KsRequest::k8, kReadStuckText, kNoAnswerText);
  if (status) *status = request ? request->status : zantoFailure;
  // The byte is read as signed: 0xFF comes back as -1 and 200 as -56.
  return request ? static_cast<signed char>(request->value & 0xFF) : 0;
}

// The control argument is ignored: kDepthWideControl is the one control handled as 16 bits, and it
// is what is read here and written by SetGeneralProperty16.
unsigned short MFExtension::GetGeneralProperty16(int, TZANTO_STATUS* status) {
  if (!m_controller) return 0;
  const auto request = Transfer(KsRequest::kRead, kDepthWideControl, 0, KsRequest::k16,
                                kReadStuckText, kNoAnswerText);
  if (status) *status = request ? request->status : zantoFailure;
  return request ? static_cast<unsigned short>(request->value & 0xFFFF) : 0;
}

TZANTO_STATUS MFExtension::SetGeneralProperty8(int control, unsigned char value) {
  if (!m_controller) return zantoItemUnAvailable;
  const auto request = Transfer(
      KsRequest::kWrite, control, value, KsRequest::k8,
      "KsProperty SetGeneralProperty8 is stuck! Aborting KsProperty thread!", kNoAnswerText);
  return request ? request->status : zantoFailure;
}

TZANTO_STATUS MFExtension::SetGeneralProperty16(int, unsigned short value) {
  if (!m_controller) return zantoItemUnAvailable;
  const auto request =
      Transfer(KsRequest::kWrite, kDepthWideControl, value, KsRequest::k16,
               "KsProperty SetGeneralProperty16 is stuck! Aborting KsProperty thread!",
               "KsProperty didn't succeeded after 10 retries!");
  return request ? request->status : zantoFailure;
}

// Makes two queries, one for step, minimum and maximum and one for the default value. Both go
// straight to the driver on the caller's thread, without the time limit and retries of Run. Each
// output pointer may be null.
bool MFExtension::GetKsPropertyRange(const GUID& set, unsigned long control, unsigned char* min,
                                     unsigned char* max, unsigned char* step,
                                     unsigned char* defaultValue, bool* autoCapable) {
  if (!m_controller || !m_node) return false;
  unsigned char reply[kRangeReplyBytes] = {};
  KSP_NODE property{};
  property.Property.Set = set;
  property.Property.Id = control;
  property.Property.Flags = kBasicSupport;
  property.NodeId = m_nodeId;
  unsigned long returned = 0;
  if (FAILED(m_controller->SendKsProperties(m_node.Get(), &property, sizeof(property), reply,
                                            kRangeReplyBytes, &returned))) {
    return false;
  }
  // These outputs are written before the second query, so they may already have changed when the
  // function returns false.
  if (step) *step = reply[kRangeValuesOffset];
  if (min) *min = reply[kRangeValuesOffset + 1];
  if (max) *max = reply[kRangeValuesOffset + 2];
  std::memset(reply, 0, 4);
  property.Property.Flags = kDefaultValues;
  if (FAILED(m_controller->SendKsProperties(m_node.Get(), &property, sizeof(property), reply,
                                            kDefaultReplyBytes, &returned))) {
    return false;
  }
  if (defaultValue) *defaultValue = reply[kRangeValuesOffset];
  // Extension controls are reported as not auto-capable, whatever the driver replied.
  if (autoCapable) *autoCapable = false;
  return true;
}

TZANTO_STATUS MFExtension::GetGeneralPropertyRange8(int control, unsigned char* min,
                                                    unsigned char* max, unsigned char* step,
                                                    unsigned char* defaultValue,
                                                    bool* autoCapable) {
  if (!m_controller) return zantoItemUnAvailable;
  return GetKsPropertyRange(m_set, static_cast<unsigned long>(control), min, max, step,
                            defaultValue, autoCapable)
             ? zantoSuccess
             : zantoItemUnAvailable;
}

bool MFExtension::QueryRange8(int control, RangeF32& range, float& step, float& defaultValue,
                              bool& autoCapable) {
  // The bytes go into locals first, so range, step and defaultValue keep their old contents when
  // the query fails. They are unsigned here: a maximum of 200 becomes 200.0.
  unsigned char min = 0, max = 0, s = 0, d = 0;
  if (GetGeneralPropertyRange8(control, &min, &max, &s, &d, &autoCapable) != zantoSuccess)
    return false;
  range = {static_cast<float>(min), static_cast<float>(max)};
  step = static_cast<float>(s);
  defaultValue = static_cast<float>(d);
  autoCapable = false;
  return true;
}

TZANTO_STATUS MFExtension::CheckValueInRange(Property property, float value) {
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  bool autoCapable = false;
  // The limits come from the unit's own QueryPropertyInfo, so for most properties each check costs
  // device queries. If they cannot be had, that status is returned. Both ends belong to the range:
  // with 0 to 1000, 1000 passes and 1000.5 does not.
  TZANTO_STATUS status = QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  if (status != zantoSuccess) return status;
  // A NaN compares neither way; it is no value of any range.
  if (std::isnan(value) || value > range.max || value < range.min) return zantoPropertyNotInRange;
  return zantoSuccess;
}

// --- Depth unit ---------------------------------------------------------------------------------

TZANTO_STATUS MFExtensionDepth::QueryProperty(Property property, float& value) {
  // Control 0 means that the property has no counterpart in the depth unit.
  const int control = DepthExtensionControl(property);
  if (control == 0 || !hasController()) return zantoItemUnAvailable;
  TZANTO_STATUS status = zantoItemUnAvailable;
  if (control == kDepthWideControl) {
    unsigned short v = GetGeneralProperty16(control, &status);
    // The output is written only on success; after a failure the caller's value is unchanged.
    if (status == zantoSuccess) value = static_cast<float>(v);
  } else {
    signed char v = GetGeneralProperty8(control, &status);
    if (status == zantoSuccess) value = static_cast<float>(v);
  }
  return status;
}

TZANTO_STATUS MFExtensionDepth::QueryPropertyAuto(Property, bool&, float&) {
  ZLOG_DEBUG("Returning with status " << zantoNotImplemented);
  return zantoNotImplemented;
}

TZANTO_STATUS MFExtensionDepth::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                                  float& defaultValue, bool& autoCapable) {
  const int control = DepthExtensionControl(property);
  // The last error can be read through QueryProperty but has no range. SetProperty needs a range
  // and therefore refuses it.
  if (control == 0 || property == ZANTO_PROPERTY_DEPTH_FW_LAST_ERROR) return zantoItemUnAvailable;
  // These limits are constants and the camera is not asked: a range reply holds one byte per
  // limit, too small for 1000. autoCapable is left as the caller passed it.
  if (property == ZANTO_PROPERTY_MF_DYNAMIC_FPS) {
    range = {0, 1000};
    step = 1;
    defaultValue = 60;
    return zantoSuccess;
  }
  if (!QueryRange8(control, range, step, defaultValue, autoCapable)) {
    ZLOG_DEBUG("Returning with status " << zantoFailure);
    return zantoFailure;
  }
  return zantoSuccess;
}

TZANTO_STATUS MFExtensionDepth::SetProperty(Property property, float value) {
  // A failed check of any kind, including a property without a control, is reported as
  // zantoPropertyNotInRange.
  if (CheckValueInRange(property, value) != zantoSuccess) return zantoPropertyNotInRange;
  const int control = DepthExtensionControl(property);
  // The fraction is dropped, so 59.9 is sent as 59. The check above has to come first, because
  // converting a NaN or a float too large for int32_t is undefined.
  const int32_t v = static_cast<int32_t>(value);
  if (control == kDepthWideControl)
    return SetGeneralProperty16(control, static_cast<unsigned short>(v & 0xFFFF));
  return SetGeneralProperty8(control, static_cast<unsigned char>(v & 0xFF));
}

TZANTO_STATUS MFExtensionDepth::SetPropertyAuto(Property, bool, float) {
  ZLOG_DEBUG("Returning with status " << zantoPropertyNotAutoCapable);
  return zantoPropertyNotAutoCapable;
}

// --- Colour unit --------------------------------------------------------------------------------

TZANTO_STATUS MFExtensionColor::QueryProperty(Property property, float& value) {
  // Power line frequency is control 2, exposure priority 1 and the last error 3. Generation_1_0 is
  // refused for the first two only; the last error can be read on each generation.
  int control = 0;
  if (property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY ||
      property == ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY) {
    if (CameraGeneration() == Generation_1_0) return zantoNotImplemented;
    control = property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY ? 2 : 1;
  } else if (property == ZANTO_PROPERTY_COLOR_FW_LAST_ERROR) {
    control = 3;
  } else {
    return zantoItemUnAvailable;
  }
  if (!hasController()) return zantoItemUnAvailable;
  TZANTO_STATUS status = zantoItemUnAvailable;
  signed char v = GetGeneralProperty8(control, &status);
  if (status == zantoSuccess) value = static_cast<float>(v);
  return status;
}

TZANTO_STATUS MFExtensionColor::QueryPropertyAuto(Property property, bool& isAuto, float&) {
  if (property != ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY) return zantoNotSupported;
  if (CameraGeneration() == Generation_1_5) return zantoNotImplemented;
  TZANTO_STATUS status = zantoSuccess;
  signed char v = GetGeneralProperty8(2, &status);
  // Raw value 1 stands for automatic. A failed read yields 0 and so gives false, which means that
  // isAuto counts only together with a successful status.
  isAuto = v == 1;
  return status;
}

TZANTO_STATUS MFExtensionColor::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                                  float& defaultValue, bool& autoCapable) {
  int control = 0;
  if (property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY ||
      property == ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY) {
    if (CameraGeneration() == Generation_1_0) return zantoNotImplemented;
    control = property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY ? 2 : 1;
  } else {
    // The last error ends up here too: it can be read but has no range to report.
    return zantoItemUnAvailable;
  }
  return QueryRange8(control, range, step, defaultValue, autoCapable) ? zantoSuccess
                                                                      : zantoItemUnAvailable;
}

TZANTO_STATUS MFExtensionColor::SetProperty(Property property, float value) {
  int control = 0;
  if (property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY ||
      property == ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY) {
    if (CameraGeneration() == Generation_1_0) return zantoNotImplemented;
    control = property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY ? 2 : 1;
  } else {
    return zantoNotSupported;
  }
  // The fraction is dropped and the low byte sent, so 2.7 goes out as 2.
  return SetGeneralProperty8(control,
                             static_cast<unsigned char>(static_cast<int32_t>(value) & 0xFF));
}

TZANTO_STATUS MFExtensionColor::SetPropertyAuto(Property property, bool isAuto, float) {
  if (property != ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY) return zantoNotSupported;
  if (CameraGeneration() == Generation_1_5) return zantoNotImplemented;
  // Writes the same encoding that QueryPropertyAuto reads back, 1 for automatic. The float
  // argument is not used.
  return SetGeneralProperty8(2, isAuto ? 1 : 0);
}

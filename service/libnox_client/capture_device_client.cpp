/*
 * Implements a capture device by forwarding each operation to the service's COM device and turning
 * failing HRESULTs into exceptions. Calls fetch the interface for the current thread from
 * m_device, make the call, and let the guard go before judging the result; most go through Run.
 * Data crosses as VARIANTs, BSTRs and plain records, which are converted and freed here. AddClient
 * is the involved part: each registered client has a task that makes the service call, hands the
 * client over and then waits until the client or this device object goes. The destructor ends and
 * joins those tasks.
 */
#include "service/libnox_client/capture_device_client.h"

#include <algorithm>
#include <cstring>

#include "platform/com/oleauto.h"
#include "service/common/com_object.h"
#include "service/common/com_values.h"
#include "service/common/exceptions.h"
#include "service/common/scope_log.h"
#include "service/common/win32_exception.h"
#include "service/libnox_client/active_stream_client.h"

#include <condition_variable>
#include <future>

namespace nox::com {

namespace {

// The device client's fixed texts: the signatures that name its calls in the errors it raises and
// the lines it logs, with the source name and lines of its location texts. They are fixed: the
// module's and the service's log readers know each operation and place by them, so they stay as
// written here whatever this compiler calls the functions.
namespace client_text {
constexpr const char* kSource = "CaptureDeviceClient";
constexpr const char* kName =
    "std::basic_string<__wchar_t, std::char_traits<__wchar_t>, std::allocator<__wchar_t>> "
    "nox::com::CaptureDeviceClient::Name() const";
constexpr const char* kGetDataEnum = "GetDataEnum";
constexpr const char* kGetNext = "pDataEnum->GetNext";
constexpr const char* kAddClient =
    "std::shared_ptr<nox::ActiveStreamClientBase> nox::com::CaptureDeviceClient::AddClient("
    "const nox::StreamStartParameters &)";
constexpr const char* kAddClientTask = "lambda []()-><unknown-type>::operator()()-><unknown-type>";
constexpr const char* kDestructor = "nox::com::CaptureDeviceClient::~CaptureDeviceClient()";
constexpr const char* kIsStreamProfileSetValid =
    "bool nox::com::CaptureDeviceClient::IsStreamProfileSetValid(const nox::ProfileSet &)";
constexpr const char* kSubscribe =
    "std::shared_ptr<nox::CaptureDeviceBase::IClientStreamingUpdatesSubscription> "
    "nox::com::CaptureDeviceClient::SubscribeClientStreamingUpdate(std::function<void "
    "(nox::ClientsNotification::DeviceStreamingInfo)>)";
constexpr const char* kSubscriptionDestructor =
    "<unnamed>::ClientStreamingUpdatesSubscription::~ClientStreamingUpdatesSubscription()";
constexpr const char* kQueryDeviceStreamingInfo =
    "nox::ClientsNotification::DeviceStreamingInfo "
    "nox::com::CaptureDeviceClient::QueryDeviceStreamingInfo()";
constexpr const char* kGetDeviceInfo =
    "_DeviceBaseInfo nox::com::CaptureDeviceClient::GetDeviceInfo() const";
constexpr const char* kSetPowerState =
    "void nox::com::CaptureDeviceClient::SetPowerState(unsigned __int64, "
    "QVRCapture::StreamType, QVRPowerState::State)";
constexpr const char* kQueryPowerState =
    "QVRPowerState::State nox::com::CaptureDeviceClient::QueryPowerState(QVRCapture::StreamType)";
constexpr const char* kQueryPlatformCameraInfo =
    "qvrStatus nox::com::CaptureDeviceClient::QueryPlatformCameraInfo(_JvPlatformCameraInfo *)";
constexpr const char* kSetPlatformCameraResolution =
    "qvrStatus nox::com::CaptureDeviceClient::SetPlatformCameraResolution(bool, _JvResolution)";
constexpr const char* kQueryPropertyInfo =
    "QVRCapture::Device::PropertyInfo nox::com::CaptureDeviceClient::QueryPropertyInfo("
    "unsigned int)";
constexpr const char* kQueryProperty =
    "float nox::com::CaptureDeviceClient::QueryProperty(unsigned int)";
constexpr const char* kQueryPropertyAuto =
    "std::pair<bool, float> nox::com::CaptureDeviceClient::QueryPropertyAuto(unsigned int)";
constexpr const char* kSetPropertyAuto =
    "void nox::com::CaptureDeviceClient::SetPropertyAuto(unsigned int, int, float)";
constexpr const char* kSetProperty =
    "void nox::com::CaptureDeviceClient::SetProperty(unsigned int, float)";
constexpr const char* kProjectionSize =
    "unsigned __int64 nox::com::CaptureDeviceClient::GetSerializedProjectionSize()";
constexpr const char* kProjectionData =
    "std::vector<unsigned char, std::allocator<unsigned char>> "
    "nox::com::CaptureDeviceClient::GetSerializedProjectionData()";

// Place numbers printed in error and log texts; no code branches on them.
constexpr int kProfileSetUnmapped = 233;
constexpr int kAddClientRefused = 256;
constexpr int kDestructorFutureError = 69;
constexpr int kDestructorError = 72;
constexpr int kValidityRefused = 302;
}  // namespace client_text

// The text names the operation in the exception, and the HRESULT travels as an unsigned code.
[[noreturn]] void Fail(const char* text, HRESULT hr) {
  throw kolva::win32::Win32Exception(text, static_cast<uint32_t>(hr));
}

// One service call: the device for this thread, the call, then the apartment left before the
// result is judged. Any result but S_OK fails.
template <class Call>
void Run(const DeviceGitPtr& device, const char* text, Call&& call) {
  // Declared outside the block so that the result outlives the guard, which is gone by the time
  // Fail throws.
  HRESULT hr;
  {
    auto [p, guard] = device.get();
    hr = call(p.get());
  }
  if (hr != S_OK) Fail(text, hr);
}

// Like Fail, but the text also carries the source name and a place number, for operations whose
// errors are reported with a location.
[[noreturn]] void FailAt(const char* text, int line, HRESULT hr) {
  Fail(LocationText(text, client_text::kSource, line).c_str(), hr);
}

// Owns a VARIANT until the scope ends.
struct VariantHolder {
  VARIANT v;
  // VariantInit makes it VT_EMPTY, so a holder that was never filled can be cleared without
  // effect.
  VariantHolder() { VariantInit(&v); }
  ~VariantHolder() { VariantClear(&v); }
  // A copy would hold the same array pointer, and the two destructors would free it twice.
  VariantHolder(const VariantHolder&) = delete;
  VariantHolder& operator=(const VariantHolder&) = delete;
};

// The service's streaming picture handed to the subscriber's function.
class CJv3dClientsStreamingStatusCb final
    : public UnknownBase<IJv3dClientsStreamingStatusCb, &IID_IJv3dClientsStreamingStatusCb> {
 public:
  explicit CJv3dClientsStreamingStatusCb(
      std::function<void(ClientsNotification::DeviceStreamingInfo)> subscriber)
      : m_subscriber(std::move(subscriber)) {}
  // The record is converted before the subscriber sees it, so the function gets at most four
  // streams. An exception from it, or the one an empty function raises, is caught by the guard and
  // does not cross the COM boundary.
  HRESULT STDMETHODCALLTYPE OnClientStreamingUpdate(_JvDeviceStreamingInfo info) override {
    return SafeExecuteVoid([&] { m_subscriber(ToDeviceStreamingInfo(info)); });
  }

 private:
  std::function<void(ClientsNotification::DeviceStreamingInfo)> m_subscriber;
};

// Releasing it drops the module's last reference to the service's subscription.
class ClientStreamingUpdatesSubscription final
    : public CaptureDeviceBase::IClientStreamingUpdatesSubscription {
 public:
  ~ClientStreamingUpdatesSubscription() override {
    ScopeLog scope(client_text::kSubscriptionDestructor);
    // Done in the body and not left to the member's destructor, so that the release happens while
    // the scope log is still open.
    subscription = {};
  }
  CComGitPtr<IJv3dClientStreamingUpdatesSubscription, IID_IJv3dClientStreamingUpdatesSubscription>
      subscription;
};

}  // namespace

// Builds an array of VARIANTs in which each element is itself a byte array holding one
// _JvProfileInfo record. Two profiles give an outer array of two, each with sizeof(_JvProfileInfo)
// bytes; an empty list gives an array of length zero. The caller owns the result and must clear
// it.
VARIANT ProfileSetToVariant(const std::vector<ProfileInfo>& profiles) {
  SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(profiles.size()));
  if (!outer) throw ATL::CAtlException(E_OUTOFMEMORY);
  VARIANT result;
  VariantInit(&result);
  // From here the result owns the outer array, so one VariantClear in the handler frees it
  // together with the elements already stored.
  result.vt = VT_ARRAY | VT_VARIANT;
  result.parray = outer;
  try {
    for (size_t i = 0; i < profiles.size(); ++i) {
      const _JvProfileInfo record = ToJvProfileInfo(profiles[i]);  // out_of_range: no pair
      VariantHolder element;
      element.v.parray = SafeArrayCreateVector(VT_UI1, 0, sizeof record);
      if (!element.v.parray) throw ATL::CAtlException(E_OUTOFMEMORY);
      // The type is set only after the allocation succeeded. If it fails, the element is still
      // VT_EMPTY and its holder has nothing to free.
      element.v.vt = VT_ARRAY | VT_UI1;
      std::memcpy(element.v.parray->pvData, &record, sizeof record);
      LONG index = static_cast<LONG>(i);
      // Since the array keeps a copy, the holder can free its own at the end of each pass.
      const HRESULT hr = SafeArrayPutElement(outer, &index, &element.v);  // copies it
      if (FAILED(hr)) throw ATL::CAtlException(hr);
    }
  } catch (...) {
    VariantClear(&result);
    throw;
  }
  return result;
}

// The count comes from the service and is used as an index, so it is limited to the four places
// read here: 7 becomes 4 and -1 becomes 0. The limited count is also what the caller sees.
ClientsNotification::DeviceStreamingInfo ToDeviceStreamingInfo(const _JvDeviceStreamingInfo& info) {
  ClientsNotification::DeviceStreamingInfo result{};
  result.deviceModel = info.qvrDeviceModel;
  const int count = std::clamp(info.numOfStreams, 0, 4);
  result.numOfStreams = count;
  for (int i = 0; i < count; ++i) {
    result.streams[i] = {info.streams[i].qvrStreamType, info.streams[i].numOfClients,
                         info.streams[i].numSDKClient};
  }
  return result;
}

// Reads the model once and keeps it. The HRESULT is not examined, so a failing query does not stop
// construction; the model then comes from the record as the call left it, which starts out zeroed.
CaptureDeviceClient::CaptureDeviceClient(DeviceGitPtr device) : m_device(std::move(device)) {
  _DeviceBaseInfo info{};
  {
    auto [p, guard] = m_device.get();
    p->GetDeviceInfo(&info);
  }
  m_deviceModel = static_cast<QVRCapture::DeviceModel>(info.deviceModel);
}

std::u16string CaptureDeviceClient::Name() const {
  BSTR name = nullptr;
  HRESULT hr;
  {
    auto [p, guard] = m_device.get();
    hr = p->GetName(&name);
  }
  // Copying and freeing come before the result is judged, so the string is released on the
  // throwing path too. A null name with S_OK gives an empty string.
  std::u16string result = name ? std::u16string(name) : std::u16string();
  SysFreeString(name);
  if (hr != S_OK) {
    Fail(client_text::kName, hr);
  }
  return result;
}

// Asks the service for an enumerator and drains it one record at a time. S_FALSE is the normal end
// of the list; any other result but S_OK throws, and the profiles read so far are discarded.
std::vector<ProfileInfo> CaptureDeviceClient::Profiles(bool adaptive, ClientPriorityType priority) {
  IJv3dDataEnum* raw = nullptr;
  Run(m_device, client_text::kGetDataEnum, [&](IJv3dDevice* d) {
    return d->GetDataEnum(adaptive ? 1 : 0, static_cast<unsigned>(priority), &raw);
  });
  std::shared_ptr<IJv3dDataEnum> profiles(raw, Releaser<IJv3dDataEnum>());
  // Catches an S_OK that came without an enumerator, before the loop would call through null.
  if (!profiles) Fail(client_text::kGetDataEnum, E_POINTER);
  std::vector<ProfileInfo> result;
  for (;;) {
    _JvProfileInfo record{};
    const HRESULT hr = profiles->GetNext(&record);
    if (hr == S_FALSE) break;
    if (hr != S_OK) Fail(client_text::kGetNext, hr);
    result.push_back(ToProfileInfo(record));
  }
  return result;
}

// One AddClient that delivered: its connection task waits here until the active stream or the
// device client goes.
class CaptureDeviceClient::ClientContext {
 public:
  // The flag stays set, so a signal that arrives before the task reaches Wait is not lost.
  void Signal() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers both a wake-up without cause and a signal given earlier; in the second
    // case the wait returns at once.
    cv.wait(lock, [this] { return done; });
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  // Weak, so the record of a client does not keep it alive; the destructor uses it to see whether
  // the client still exists.
  std::weak_ptr<ActiveStreamClient> client;
  // Comes from std::async, whose future blocks in its destructor until the task has ended.
  // Dropping a context therefore also joins its thread.
  std::future<void> task;
};

// Registers a client with the service and returns the object that ends the registration. The work
// runs on a task of its own that delivers the client, or the exception, through a promise; this
// call blocks until then. After a success the task lives on, waiting in the context, until the
// client's deleter or this object's destructor signals it.
std::shared_ptr<ActiveStreamClientBase> CaptureDeviceClient::AddClient(
    const StreamStartParameters& parameters) {
  // An unmapped format fails here, before any task or service call.
  VariantHolder set;
  // Only CAtlException is translated into the module's error with a place. The out_of_range of a
  // format without a counterpart goes to the caller unchanged.
  try {
    set.v = ProfileSetToVariant(parameters.profileSet.profiles);
  } catch (const ATL::CAtlException& e) {
    FailAt(client_text::kAddClient, client_text::kProfileSetUnmapped, e.m_hr);
  }
  // Separate from the task's own future, because that one becomes ready only when the task ends,
  // long after the client has been delivered.
  std::promise<std::shared_ptr<ActiveStreamClient>> promise;
  std::future<std::shared_ptr<ActiveStreamClient>> delivered = promise.get_future();
  auto context = std::make_shared<ClientContext>();
  // The task gets a weak reference, since the context owns the future whose state holds the task's
  // captures. A strong one would make the two keep each other alive.
  std::weak_ptr<ClientContext> weak = context;
  // The captures by reference are sound because this function does not leave before the promise is
  // answered, and on success the task touches none of them afterwards. Code added behind set_value
  // must not use parameters or set.
  context->task = std::async(
      std::launch::async, [this, weak, &parameters, &set, promise = std::move(promise)]() mutable {
        // Locked while AddClient still holds the context, and kept so that the mutex and condition
        // variable exist for as long as the task waits on them.
        std::shared_ptr<ClientContext> own = weak.lock();
        bool deliveredClient = false;
        try {
          std::shared_ptr<StreamClientHandler> handler = parameters.handler.lock();
          // The client's handler may be gone already; the caller then gets bad_weak_ptr and the
          // service is never called.
          if (!handler) throw std::bad_weak_ptr();
          std::shared_ptr<CJv3dBufferCb> callback(new CJv3dBufferCb(std::move(handler)),
                                                  Releaser<CJv3dBufferCb>());
          IJv3dActiveStream* raw = nullptr;
          HRESULT hr;
          {
            auto [device, guard] = m_device.get();
            hr = device->AddClient(parameters.clientId,
                                   parameters.adaptiveness != AdaptivenessType{} ? 1 : 0,
                                   parameters.profileSet.synced ? 1 : 0, set.v, callback.get(),
                                   static_cast<unsigned>(parameters.priority), &raw);
          }
          // Wrapped before the result is judged, so a stream handed out along with a failing
          // result is still released.
          std::shared_ptr<IJv3dActiveStream> stream(raw, Releaser<IJv3dActiveStream>());
          if (FAILED(hr)) FailAt(client_text::kAddClientTask, client_text::kAddClientRefused, hr);
          // A success code without a stream is an error as well. It is reported under that code,
          // for example S_FALSE, or as E_POINTER when the code was plain S_OK. With a stream
          // present, S_FALSE is accepted, unlike in Run.
          if (!stream)
            FailAt(client_text::kAddClientTask, client_text::kAddClientRefused,
                   hr != S_OK ? hr : E_POINTER);
          ActiveStreamGitPtr pointer;
          pointer.reset(std::move(stream));
          auto client = std::make_unique<ActiveStreamClient>(
              std::move(callback), std::move(pointer), parameters.adaptiveness, parameters.priority,
              parameters.profileSet);
          // The deleter signals first and deletes second, so the waiting task can finish while the
          // client's destructor shuts the stream down. The context is held weakly because the
          // device object, and its contexts with it, may be destroyed before the client.
          std::shared_ptr<ActiveStreamClient> owned(client.get(), [weak](ActiveStreamClient* c) {
            if (auto context = weak.lock()) context->Signal();
            delete c;
          });
          client.release();
          promise.set_value(std::move(owned));
          deliveredClient = true;
        } catch (...) {
          // set_exception throws in its turn if the promise has already been answered; the inner
          // handler keeps that inside the task.
          try {
            promise.set_exception(std::current_exception());
          } catch (...) {
          }
        }
        // A task that delivered nothing has no client to wait for and must end at once, because
        // the caller is about to wait for it.
        if (deliveredClient && own) own->Wait();
      });
  std::shared_ptr<ActiveStreamClient> client;
  try {
    // Blocks until the task answers, and rethrows here whatever the task caught.
    client = delivered.get();
  } catch (...) {
    // The wait also makes sure that the task has dropped its own reference to the context.
    // Otherwise the last one could go on the task's thread, whose future would then wait for
    // itself.
    context->task.wait();  // the failed task ends at once; none is left behind
    throw;
  }
  // Set before the context enters the list, so whoever finds it there also finds its client.
  context->client = client;
  {
    std::lock_guard<std::mutex> lock(m_contextsMutex);
    m_contexts.push_back(context);
  }
  return client;
}

// Counts the tasks that have not ended. A wait of zero seconds only asks for the state, so this
// does not block on a task.
size_t CaptureDeviceClient::RunningTasks() {
  std::lock_guard<std::mutex> lock(m_contextsMutex);
  size_t running = 0;
  for (const auto& context : m_contexts) {
    if (context->task.valid() &&
        context->task.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      ++running;
  }
  return running;
}

// Ends the waiting tasks and joins them, so that none is left using this object. The clients
// themselves may live on in the caller's hands. Errors are logged and go no further, since a
// destructor must not throw.
CaptureDeviceClient::~CaptureDeviceClient() {
  ScopeLog scope(client_text::kDestructor);
  try {
    for (const auto& context : m_contexts) {
      // Only a living client needs the signal from here. For one that has expired, the deleter has
      // signalled or is about to, and the context is still in the list for it to find.
      if (context->client.lock()) context->Signal();
      // Waits for the task to end; signalling alone would leave its thread running.
      if (context->task.valid()) context->task.get();
    }
  } catch (const std::future_error& e) {
    TSSDK_LOG_AT(qvrlog::kError, client_text::kSource, client_text::kDestructorFutureError,
                 client_text::kDestructor, "std::future_error %d", e.code().value());
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT_AT(qvrlog::kError, client_text::kSource, client_text::kDestructorError,
                      client_text::kDestructor, e.what());
  } catch (...) {
  }
}

// Asks the service whether it would accept the set. A refusal comes back as false; a failing call
// throws, so false is never a disguised error. Exceptions from building the VARIANT pass through
// untranslated, unlike in AddClient.
bool CaptureDeviceClient::IsStreamProfileSetValid(const ProfileSet& profileSet) {
  VariantHolder set;
  set.v = ProfileSetToVariant(profileSet.profiles);
  LONG valid = 0;
  HRESULT hr;
  {
    auto [p, guard] = m_device.get();
    hr = p->IsStreamProfileSetValid(set.v, profileSet.synced ? 1 : 0, &valid);
  }
  if (hr != S_OK) FailAt(client_text::kIsStreamProfileSetValid, client_text::kValidityRefused, hr);
  return valid != 0;
}

// Wraps the function in a COM callback, registers it, and returns an object whose destruction
// releases the subscription. The caller must therefore keep the result for as long as it wants
// updates.
std::shared_ptr<CaptureDeviceBase::IClientStreamingUpdatesSubscription>
CaptureDeviceClient::SubscribeClientStreamingUpdate(
    std::function<void(ClientsNotification::DeviceStreamingInfo)> subscriber) {
  IJv3dClientStreamingUpdatesSubscription* raw = nullptr;
  HRESULT hr;
  {
    auto [p, guard] = m_device.get();
    auto* callback = new CJv3dClientsStreamingStatusCb(std::move(subscriber));
    hr = p->SubscribeClientStreamingUpdate(callback, &raw);
    callback->Release();  // the service holds its own for as long as the subscription lives
  }
  // Taken over before the result is judged, so the reference is released if either check below
  // throws.
  std::shared_ptr<IJv3dClientStreamingUpdatesSubscription> service(
      raw, Releaser<IJv3dClientStreamingUpdatesSubscription>());
  if (hr != S_OK) Fail(client_text::kSubscribe, hr);
  if (!service) Fail(client_text::kSubscribe, E_POINTER);
  auto result = std::make_shared<ClientStreamingUpdatesSubscription>();
  result->subscription.reset(std::move(service));
  return result;
}

// Shares the conversion with the callback path, so queried and pushed pictures obey the same limit
// of four streams.
ClientsNotification::DeviceStreamingInfo CaptureDeviceClient::QueryDeviceStreamingInfo() {
  _JvDeviceStreamingInfo info{};
  Run(m_device, client_text::kQueryDeviceStreamingInfo,
      [&](IJv3dDevice* d) { return d->QueryDeviceStreamingInfo(&info); });
  return ToDeviceStreamingInfo(info);
}

// Asks the service each time and throws on failure; the constructor's own query is lenient.
_DeviceBaseInfo CaptureDeviceClient::GetDeviceInfo() const {
  _DeviceBaseInfo info{};
  Run(m_device, client_text::kGetDeviceInfo,
      [&](IJv3dDevice* d) { return d->GetDeviceInfo(&info); });
  return info;
}

void CaptureDeviceClient::SetPowerState(uint64_t clientId, QVRCapture::StreamType streamType,
                                        QVRPowerState::State state) {
  Run(m_device, client_text::kSetPowerState, [&](IJv3dDevice* d) {
    return d->SetPowerState(clientId, static_cast<unsigned>(streamType),
                            static_cast<unsigned>(state));
  });
}

// The number is cast as the service sent it, without a range check; callers should be ready for a
// value outside the enumeration.
QVRPowerState::State CaptureDeviceClient::QueryPowerState(QVRCapture::StreamType streamType) {
  unsigned state = 0;
  Run(m_device, client_text::kQueryPowerState, [&](IJv3dDevice* d) {
    return d->QueryPowerState(static_cast<unsigned>(streamType), &state);
  });
  return static_cast<QVRPowerState::State>(state);
}

// The returned status is 0 whenever the function returns, because any failure leaves as an
// exception from Run. The record is filled through the caller's pointer, which is passed on
// unchecked.
qvrStatus CaptureDeviceClient::QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) {
  Run(m_device, client_text::kQueryPlatformCameraInfo,
      [&](IJv3dDevice* d) { return d->QueryPlatformCameraInfo(info); });
  return 0;
}

// As with the query above, 0 is the only value returned and failures arrive as exceptions.
qvrStatus CaptureDeviceClient::SetPlatformCameraResolution(bool rectified,
                                                           _JvResolution resolution) {
  Run(m_device, client_text::kSetPlatformCameraResolution, [&](IJv3dDevice* d) {
    return d->SetPlatformCameraResolution(rectified ? 1 : 0, resolution);
  });
  return 0;
}

// One call fills the range, step, default and auto capability together, so they describe the same
// moment.
QVRCapture::Device::PropertyInfo CaptureDeviceClient::QueryPropertyInfo(unsigned int property) {
  QVRCapture::Device::PropertyInfo info{};
  Run(m_device, client_text::kQueryPropertyInfo, [&](IJv3dDevice* d) {
    return d->QueryPropertyInfo(static_cast<int>(property), &info.range.min, &info.range.max,
                                &info.step, &info.defaultValue, &info.isAutoCapable);
  });
  return info;
}

float CaptureDeviceClient::QueryProperty(unsigned int property) {
  float value = 0;
  Run(m_device, client_text::kQueryProperty,
      [&](IJv3dDevice* d) { return d->QueryProperty(static_cast<int>(property), &value); });
  return value;
}

// The first half of the pair tells whether the property is on automatic, any non-zero flag
// counting as true; the second is the value reported with it.
std::pair<bool, float> CaptureDeviceClient::QueryPropertyAuto(unsigned int property) {
  int ifAuto = 0;
  float value = 0;
  Run(m_device, client_text::kQueryPropertyAuto, [&](IJv3dDevice* d) {
    return d->QueryPropertyAuto(static_cast<int>(property), &ifAuto, &value);
  });
  return {ifAuto != 0, value};
}

// The flag goes to the service as the given int and is not reduced to 0 or 1.
void CaptureDeviceClient::SetPropertyAuto(unsigned int property, int ifAuto, float value) {
  Run(m_device, client_text::kSetPropertyAuto, [&](IJv3dDevice* d) {
    return d->SetPropertyAuto(static_cast<int>(property), ifAuto, value);
  });
}

void CaptureDeviceClient::SetProperty(unsigned int property, float value) {
  Run(m_device, client_text::kSetProperty,
      [&](IJv3dDevice* d) { return d->SetProperty(static_cast<int>(property), value); });
}

// Refuses a negative size here, once for both callers, because each casts the result to an
// unsigned type: -1 would turn into 4294967295 and ask for a huge array.
int CaptureDeviceClient::ProjectionSize() {
  int size = 0;
  Run(m_device, client_text::kProjectionSize,
      [&](IJv3dDevice* d) { return d->GetSerializedProjectionSize(&size); });
  if (size < 0) Fail(client_text::kProjectionSize, E_UNEXPECTED);
  return size;
}

unsigned int CaptureDeviceClient::GetSerializedProjectionSize() {
  return static_cast<unsigned int>(ProjectionSize());
}

// Asks for the size, lends the service an array of that length, and copies out as many bytes as it
// says it wrote. With a size of 4096 and a count of 4000 the result has 4000 bytes.
std::vector<unsigned char> CaptureDeviceClient::GetSerializedProjectionData() {
  const int size = ProjectionSize();
  VARIANT data;
  VariantInit(&data);
  data.vt = VT_ARRAY | VT_UI1;
  data.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!data.parray) throw ATL::CAtlException(E_OUTOFMEMORY);
  int count = 0;
  HRESULT hr;
  {
    auto [p, guard] = m_device.get();
    hr = p->GetSerializedProjectionData(&count, &data);
  }
  // Frees the array on each way out from here, whether by return or by one of the throws below. It
  // holds a pointer to the VARIANT, so it clears whatever array the service left in it.
  struct Clear {
    VARIANT* v;
    ~Clear() { VariantClear(v); }
  } clear{&data};
  if (hr != S_OK) Fail(client_text::kProjectionData, hr);
  // The service's answer: the array it hands back and the count it names must agree.
  if (data.vt != (VT_ARRAY | VT_UI1) || !data.parray || SafeArrayGetDim(data.parray) != 1 ||
      count < 0 || static_cast<ULONG>(count) > data.parray->rgsabound[0].cElements) {
    Fail(client_text::kProjectionData, E_UNEXPECTED);
  }
  std::vector<unsigned char> result(static_cast<size_t>(count));
  // A count of zero is a valid answer and returns an empty vector without locking the array.
  if (count > 0) {
    void* bytes = nullptr;
    // Locks the array while its bytes are read. Nothing between here and the unlock can throw, so
    // the lock needs no guard.
    hr = SafeArrayAccessData(data.parray, &bytes);
    if (FAILED(hr)) throw ATL::CAtlException(hr);
    std::memcpy(result.data(), bytes, result.size());
    SafeArrayUnaccessData(data.parray);
  }
  return result;
}

// Hands out the base type, so callers depend on the interface and not on this class.
std::shared_ptr<CaptureDeviceBase> MakeCaptureDeviceClient(DeviceGitPtr device) {
  return std::make_shared<CaptureDeviceClient>(std::move(device));
}

}  // namespace nox::com

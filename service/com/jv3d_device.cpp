/*
 * Turns COM calls for one camera into calls on its capture device, and the device's C++ answers
 * and exceptions into COM values and HRESULTs. A call takes a strong reference through Device(),
 * lets the device work into locals, and writes the caller's out parameters only once the device
 * has answered. AddClient, GetDataEnum and SubscribeClientStreamingUpdate hand back new COM
 * objects that outlive the call. The streaming-status path runs the other way: the device calls a
 * lambda, which converts the record and passes it to the client's handler until the subscription
 * object is destroyed.
 */
#include "service/com/jv3d_device.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "service/com/jv3d_active_stream.h"
#include "service/com/jv3d_data_enum.h"
#include "service/common/com_values.h"
#include "core/logging/log_utils.h"
#include "service/common/win32_exception.h"
#include "service/common/scope_guard.h"
#include "service/common/scope_log.h"

namespace {

// The device object's source name and the scope texts of its construction and destruction.
// They are fixed: the service log's readers know them by these texts, so they stay as written
// here whatever this compiler calls the functions. (Its methods' traces and checks carry the
// method's signature as this compiler gives it.)
namespace device_text {
constexpr const char* kSource = "Jv3dDevice";
constexpr const char* kConstructor =
    "CJv3dDevice::CJv3dDevice(const std::shared_ptr<nox::CaptureDeviceBase> &)";
constexpr const char* kDestructor = "CJv3dDevice::~CJv3dDevice()";
}  // namespace device_text

using device_text::kSource;

// A failed argument check: the method's message at debug level, E_POINTER.
#define DEVICE_INVALID_ARG(text)                                                     \
  do {                                                                               \
    TSSDK_LOG_TEXT_AT(qvrlog::kDebug, kSource, __LINE__, __PRETTY_FUNCTION__, text); \
    return E_POINTER;                                                                \
  } while (0)

// Unlike DEVICE_INVALID_ARG this throws, so it belongs inside a SafeExecute body; used outside
// one, the exception would cross the COM boundary. The text ends with the checked expression
// itself, for example "isValid".
#define DEVICE_NULL_CHECK(pointer)                                                             \
  do {                                                                                         \
    if (!(pointer)) {                                                                          \
      throw nox::nullptr_exception(nox::LocationText(__PRETTY_FUNCTION__, kSource, __LINE__) + \
                                   #pointer);                                                  \
    }                                                                                          \
  } while (0)

// The stream mask is worked out from the converted profiles, so they must be filled in first. Here
// a sync of 2 or -1 counts as synced, as does every value but 0.
nox::ProfileSet ProfileSetOf(const VARIANT& profiles, LONG sync) {
  nox::ProfileSet set;
  set.profiles = VariantToProfileSet(profiles);
  set.synced = sync != 0;
  set.streams = nox::StreamMaskOf(set.profiles);
  return set;
}

}  // namespace

// The count is limited before the copy so that neither array is read or written outside the
// record's room. With room for four, a count of 6 copies four streams and reports 4, and a count
// of -1 copies none and reports 0. Entries past the count stay zero from the initialisation.
_JvDeviceStreamingInfo ToJvDeviceStreamingInfo(
    const nox::ClientsNotification::DeviceStreamingInfo& info) {
  _JvDeviceStreamingInfo out{};
  constexpr int kRoom = static_cast<int>(sizeof(out.streams) / sizeof(out.streams[0]));
  const int count = std::clamp(info.numOfStreams, 0, kRoom);
  out.qvrDeviceModel = info.deviceModel;
  out.numOfStreams = count;
  for (int i = 0; i < count; ++i) {
    out.streams[i].qvrStreamType = info.streams[i].streamType;
    out.streams[i].numOfClients = info.streams[i].numOfClients;
    out.streams[i].numSDKClient = info.streams[i].numOfSDKClients;
  }
  return out;
}

// Only a weak reference is kept from the shared pointer, so a client that holds on to this object
// does not keep the capture device alive.
CJv3dDevice::CJv3dDevice(const std::shared_ptr<nox::CaptureDeviceBase>& device) : m_device(device) {
  nox::ScopeLog scope(device_text::kConstructor);
}

CJv3dDevice::~CJv3dDevice() { nox::ScopeLog scope(device_text::kDestructor); }

// Building a shared_ptr from an expired weak_ptr throws, where lock() would give null. Callers may
// therefore use the result without a check, but must call this inside a SafeExecute body. In the
// form Device()->X() the reference lasts until the end of that statement.
std::shared_ptr<nox::CaptureDeviceBase> CJv3dDevice::Device() const {
  return std::shared_ptr<nox::CaptureDeviceBase>(m_device);
}

// The strong reference is needed only while the enumerator is built, because its constructor
// copies the profile list. If that constructor throws, *ppDataEnum is not written.
HRESULT CJv3dDevice::GetDataEnum(LONG isAdaptive, UINT clientPriority, IJv3dDataEnum** ppDataEnum) {
  NOX_SCOPE_LOG();
  if (!ppDataEnum) DEVICE_INVALID_ARG("Invalid arg - null pointer");
  return nox::com::SafeExecuteVoid(
      [&] { *ppDataEnum = new CJv3dDataEnum(isAdaptive, clientPriority, Device()); });
}

HRESULT CJv3dDevice::AddClient(ULONGLONG clientId, LONG isAdaptive, LONG sync,
                               VARIANT streamsProfileInfo, IJv3dBufferCb* pBufCb,
                               UINT clientPriority, IJv3dActiveStream** ppActiveStream) {
  NOX_SCOPE_LOG();
  if (!pBufCb || !ppActiveStream) DEVICE_INVALID_ARG("Invalid arg");
  return nox::com::SafeExecuteVoid([&] {
    // Callback and device are held in locals across the stream's construction, so neither depends
    // on the client or on the camera's owner while the constructor runs. The caller's pointer is
    // set only when construction has succeeded.
    std::shared_ptr<IJv3dBufferCb> callback = nox::AddRefShared(pBufCb);
    std::shared_ptr<nox::CaptureDeviceBase> device = Device();
    *ppActiveStream = new CJv3dActiveStream(clientId, isAdaptive, sync, streamsProfileInfo,
                                            callback, device, clientPriority);
  });
}

// The null check stands inside the body here, so a null isValid is reported through an exception
// and not by a direct return. The answer becomes exactly 1 or 0.
HRESULT CJv3dDevice::IsStreamProfileSetValid(VARIANT streamsProfileInfo, LONG sync, LONG* isValid) {
  return nox::com::SafeExecuteVoid([&] {
    NOX_SCOPE_LOG();
    DEVICE_NULL_CHECK(isValid);
    std::shared_ptr<nox::CaptureDeviceBase> device = Device();
    const bool valid = device->IsStreamProfileSetValid(ProfileSetOf(streamsProfileInfo, sync));
    *isValid = valid ? 1 : 0;
  });
}

HRESULT CJv3dDevice::SetPowerState(ULONGLONG clientId, UINT streamId, UINT state) {
  return nox::com::SafeExecuteVoid([&] {
    NOX_SCOPE_LOG();
    Device()->SetPowerState(clientId, static_cast<QVRCapture::StreamType>(streamId),
                            static_cast<QVRPowerState::State>(state));
  });
}

HRESULT CJv3dDevice::QueryPowerState(UINT streamId, UINT* state) {
  return nox::com::SafeExecuteVoid([&] {
    NOX_SCOPE_LOG();
    DEVICE_NULL_CHECK(state);
    const QVRPowerState::State current =
        Device()->QueryPowerState(static_cast<QVRCapture::StreamType>(streamId));
    *state = static_cast<UINT>(current);
  });
}

// The five pointers are required together, with no way to ask for only some of them. The values
// come from one answer of the device, so they belong together, and a failed query leaves all five
// untouched.
HRESULT CJv3dDevice::QueryPropertyInfo(INT prop, FLOAT* min, FLOAT* max, FLOAT* step, FLOAT* def,
                                       INT* isAuto) {
  NOX_SCOPE_LOG();
  if (!min || !max || !step || !def || !isAuto) {
    DEVICE_INVALID_ARG("Invalid arg - some or all null");
  }
  return nox::com::SafeExecuteVoid([&] {
    const QVRCapture::Device::PropertyInfo info =
        Device()->QueryPropertyInfo(static_cast<unsigned int>(prop));
    *min = info.range.min;
    *max = info.range.max;
    *step = info.step;
    *def = info.defaultValue;
    *isAuto = info.isAutoCapable;
  });
}

HRESULT CJv3dDevice::QueryProperty(INT prop, FLOAT* value) {
  NOX_SCOPE_LOG();
  if (!value) DEVICE_INVALID_ARG("Invalid arg");
  return nox::com::SafeExecuteVoid([&] {
    const float current = Device()->QueryProperty(static_cast<unsigned int>(prop));
    *value = current;
  });
}

HRESULT CJv3dDevice::SetPropertyAuto(INT prop, INT ifauto, FLOAT value) {
  NOX_SCOPE_LOG();
  return nox::com::SafeExecuteVoid(
      [&] { Device()->SetPropertyAuto(static_cast<unsigned int>(prop), ifauto, value); });
}

// Mode and value come as a pair from one device call. Two separate queries could mix the mode of
// one moment with the value of another.
HRESULT CJv3dDevice::QueryPropertyAuto(INT prop, INT* ifauto, FLOAT* value) {
  NOX_SCOPE_LOG();
  if (!ifauto || !value) DEVICE_INVALID_ARG("Invalid arg");
  return nox::com::SafeExecuteVoid([&] {
    const std::pair<bool, float> current =
        Device()->QueryPropertyAuto(static_cast<unsigned int>(prop));
    *ifauto = current.first ? 1 : 0;
    *value = current.second;
  });
}

HRESULT CJv3dDevice::SetProperty(INT prop, FLOAT value) {
  NOX_SCOPE_LOG();
  return nox::com::SafeExecuteVoid(
      [&] { Device()->SetProperty(static_cast<unsigned int>(prop), value); });
}

// This size holds only for the moment of the call. GetSerializedProjectionData fetches the data
// anew and measures the array against what it gets then, so a changed length is noticed there.
HRESULT CJv3dDevice::GetSerializedProjectionSize(INT* size) {
  NOX_SCOPE_LOG();
  if (!size) DEVICE_INVALID_ARG("Invalid arg");
  return nox::com::SafeExecuteVoid([&] {
    // The length of what the data call delivers next, not a separate answer of the device.
    const std::vector<unsigned char> data = Device()->GetSerializedProjectionData();
    *size = static_cast<INT>(data.size());
  });
}

HRESULT CJv3dDevice::GetSerializedProjectionData(INT* size, VARIANT* data) {
  NOX_SCOPE_LOG();
  if (!size || !data) DEVICE_INVALID_ARG("Invalid arg");
  return nox::com::SafeExecuteVoid([&] {
    // The caller's array: one dimension of bytes. Neither made, resized nor freed here.
    SAFEARRAY* array = data->vt == (VT_ARRAY | VT_UI1) ? data->parray : nullptr;
    // A variant of another type, a by-reference array included, has become null above and fails
    // here with the other wrong shapes. Nothing is locked yet, so throwing needs no clean-up.
    if (!array || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) {
      throw std::invalid_argument(nox::LocationText(__PRETTY_FUNCTION__, kSource, __LINE__) +
                                  "not a one-dimensional byte array");
    }
    void* bytes = nullptr;
    if (HRESULT hr = SafeArrayAccessData(array, &bytes); FAILED(hr)) {
      throw kolva::win32::Win32Exception("SafeArrayAccessData", static_cast<uint32_t>(hr));
    }
    bool locked = true;
    // From here on an exception, from the device or from the length check, must still unlock the
    // caller's array. A locked array can be neither resized nor destroyed by its owner.
    auto unlock = nox::MakeScopeGuard([&] {
      if (locked) SafeArrayUnaccessData(array);
    });
    const std::vector<unsigned char> serialized = Device()->GetSerializedProjectionData();
    // Checked before the first write. Data of 1200 bytes for an array of 1000 elements is refused,
    // while 1000 for 1000 fits. In a longer array the tail keeps its old bytes, and *size tells
    // how many count.
    if (serialized.size() > array->rgsabound[0].cElements) {
      throw std::invalid_argument(nox::LocationText(__PRETTY_FUNCTION__, kSource, __LINE__) +
                                  "array shorter than the projection data");
    }
    *size = static_cast<INT>(serialized.size());
    if (!serialized.empty()) std::memcpy(bytes, serialized.data(), serialized.size());
    // Cleared before the explicit unlock, so the guard does not unlock a second time even when
    // that call fails and throws. The explicit call is there because the guard cannot report a
    // failure.
    locked = false;
    if (HRESULT hr = SafeArrayUnaccessData(array); FAILED(hr)) {
      throw kolva::win32::Win32Exception("SafeArrayUnaccessData", static_cast<uint32_t>(hr));
    }
  });
}

HRESULT CJv3dDevice::GetName(BSTR* name) {
  if (!name) DEVICE_INVALID_ARG("Invalid arg");
  return nox::com::SafeExecuteVoid([&] {
    const std::u16string text = Device()->Name();
    // The length is passed explicitly, so a zero character inside the name does not cut it short.
    // The caller owns the string and frees it with SysFreeString.
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) throw std::bad_alloc();
    *name = copy;
  });
}

HRESULT CJv3dDevice::GetDeviceInfo(_DeviceBaseInfo* devInfo) {
  if (!devInfo) DEVICE_INVALID_ARG("Invalid arg");
  return nox::com::SafeExecuteVoid([&] {
    // The record is fetched whole into a local first, so a device that throws leaves the caller's
    // record as it was.
    const _DeviceBaseInfo info = Device()->GetDeviceInfo();
    std::memcpy(devInfo, &info, sizeof info);
  });
}

HRESULT CJv3dDevice::SubscribeClientStreamingUpdate(
    IJv3dClientsStreamingStatusCb* deviceDataHandler,
    IJv3dClientStreamingUpdatesSubscription** ppClientStreamingUpdatesSubscription) {
  if (!deviceDataHandler || !ppClientStreamingUpdatesSubscription) {
    DEVICE_INVALID_ARG("Invalid arg");
  }
  return nox::com::SafeExecuteVoid([&] {
    // The lambda below and the subscription object both share this handler, so it stays valid for
    // a notification for as long as either of them exists.
    std::shared_ptr<IJv3dClientsStreamingStatusCb> handler = nox::AddRefShared(deviceDataHandler);
    std::shared_ptr<nox::CaptureDeviceBase> device = Device();
    // A client that fails or has gone is not this call's concern: its result is ignored.
    auto subscription = device->SubscribeClientStreamingUpdate(
        [handler](nox::ClientsNotification::DeviceStreamingInfo info) {
          (void)handler->OnClientStreamingUpdate(ToJvDeviceStreamingInfo(info));
        });
    // The strong reference ends here. Neither the lambda nor the subscription object is given one,
    // so this code does not tie the camera's life to a client's subscription.
    device.reset();
    *ppClientStreamingUpdatesSubscription =
        new CJv3dClientStreamingUpdatesSubscription(handler, std::move(subscription));
  });
}

HRESULT CJv3dDevice::QueryDeviceStreamingInfo(_JvDeviceStreamingInfo* info) {
  if (!info) DEVICE_INVALID_ARG("Invalid arg");
  return nox::com::SafeExecuteVoid([&] {
    const nox::ClientsNotification::DeviceStreamingInfo current =
        Device()->QueryDeviceStreamingInfo();
    *info = ToJvDeviceStreamingInfo(current);
  });
}

HRESULT CJv3dDevice::QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) {
  return nox::com::SafeExecuteEx([&]() -> HRESULT {
    NOX_SCOPE_LOG();
    DEVICE_NULL_CHECK(info);
    // A failing status is the caller's answer, as the guard gives a thrown one.
    return static_cast<HRESULT>(Device()->QueryPlatformCameraInfo(info));
  });
}

// Only 1 asks for the rectified form; every other value, -1 included, passes false. The device's
// status is returned as it is, hence SafeExecuteEx and not SafeExecuteVoid.
HRESULT CJv3dDevice::SetPlatformCameraResolution(LONG rectified, _JvResolution resolution) {
  return nox::com::SafeExecuteEx([&]() -> HRESULT {
    NOX_SCOPE_LOG();
    return static_cast<HRESULT>(Device()->SetPlatformCameraResolution(rectified == 1, resolution));
  });
}

CJv3dClientStreamingUpdatesSubscription::CJv3dClientStreamingUpdatesSubscription(
    std::shared_ptr<IJv3dClientsStreamingStatusCb> handler,
    std::shared_ptr<nox::CaptureDeviceBase::IClientStreamingUpdatesSubscription> subscription)
    : m_handler(std::move(handler)), m_subscription(std::move(subscription)) {}

CJv3dClientStreamingUpdatesSubscription::~CJv3dClientStreamingUpdatesSubscription() {
  // Written out, the order does not hang on the order in which the members are declared.
  m_subscription.reset();
  m_handler.reset();
}

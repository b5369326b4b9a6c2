#include "devlist/tsnox/device.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/com/atl/atlbase.h"
#include "platform/com/objbase.h"
#include "service/common/com_object.h"
#include "service/common/exceptions.h"

namespace TSDevice {

namespace {

// Copies the text up to its terminator, at most N - 1 units, and terminates it.
template <size_t N>
void CopyText(const char16_t (&from)[N], uint16_t (&to)[N]) {
  size_t n = 0;
  while (n < N - 1 && from[n] != 0) {
    to[n] = from[n];
    ++n;
  }
  to[n] = 0;
}

DEVICE_MODEL KnownModel(int32_t model) {
  switch (model) {
    case DEVICE_MODEL_M410:
    case DEVICE_MODEL_M520:
    case DEVICE_MODEL_M470:
      return static_cast<DEVICE_MODEL>(model);
    default:
      return DEVICE_MODEL_GENERIC;
  }
}

// The largest array CoTaskMemAlloc is asked for: its size must fit a signed 32-bit count.
constexpr uint64_t kMaxArrayBytes = std::numeric_limits<int32_t>::max();

struct TaskMemoryFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};

// The module writes the records straight into the array the caller gets, so a query costs one
// allocation and no copy.
HRESULT RunProtocol(QVRAdvancedCameraControl& control, int32_t* count,
                    ACCTemperatureRecord** records) {
  *count = 0;
  std::unique_ptr<ACCTemperatureRecord, TaskMemoryFree> array;
  size_t room = 0;
  int32_t status = control.QueryTemperature(nullptr, count);
  if (status < 0) {
    if (status != kAccBufferTooSmall) {
      throw nox::CameraStatusException("Failed to QueryTemperature", status);
    }
    const int32_t needed = *count;
    if (needed < 0) throw std::length_error("negative temperature record count");
    if (needed > 0) {
      // A count whose array could not be handed out anyway is refused before anything is made.
      const uint64_t bytes = static_cast<uint64_t>(needed) * sizeof(ACCTemperatureRecord);
      if (bytes > kMaxArrayBytes) return E_OUTOFMEMORY;
      array.reset(static_cast<ACCTemperatureRecord*>(CoTaskMemAlloc(static_cast<SIZE_T>(bytes))));
      if (!array) return E_OUTOFMEMORY;
      std::memset(array.get(), 0, static_cast<size_t>(bytes));
      room = static_cast<size_t>(needed);
    }
    status = control.QueryTemperature(array.get(), count);
    if (status < 0) throw nox::CameraStatusException("Failed to QueryTemperature", status);
  }
  const int32_t n = *count;
  if (n < 0) {
    *records = nullptr;
    return S_OK;
  }
  if (static_cast<uint64_t>(n) * sizeof(ACCTemperatureRecord) > kMaxArrayBytes)
    return E_OUTOFMEMORY;
  if (static_cast<size_t>(n) > room) {
    // The module claims more records than it was given room for.
    throw std::out_of_range("temperature record index beyond the buffer");
  }
  if (!array) {
    // No records: still an array of its own for the caller to free.
    array.reset(static_cast<ACCTemperatureRecord*>(CoTaskMemAlloc(0)));
    if (!array) return E_OUTOFMEMORY;
  }
  *records = array.release();
  return S_OK;
}

class Device : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
               public ITSDevice,
               public IACCTemperature {
 public:
  BEGIN_COM_MAP(Device)
  COM_INTERFACE_ENTRY(ITSDevice)
  COM_INTERFACE_ENTRY(IACCTemperature)
  END_COM_MAP()

  virtual ~Device() = default;
  void Init(const AdvancedCameraControlDevice& record) { record_ = record; }

  STDMETHODIMP GetDeviceInfo(_DeviceInfo* deviceInfo) override {
    if (deviceInfo == nullptr) return E_POINTER;
    return nox::com::SafeExecuteEx([&]() -> HRESULT {
      CopyDeviceInfo(record_.info, *deviceInfo);
      return S_OK;
    });
  }

  STDMETHODIMP QueryTemperature(int32_t* count, ACCTemperatureRecord** records) override {
    if (count == nullptr || records == nullptr) return E_POINTER;
    return TSDevice::QueryTemperature(*record_.control, count, records);
  }

 private:
  AdvancedCameraControlDevice record_;
};

}  // namespace

void CopyDeviceInfo(const QVRCapture::DeviceInfo& from, _DeviceInfo& to) {
  CopyText(from.name, to.name);
  CopyText(from.serial, to.serial);
  CopyText(from.did, to.did);
  std::memcpy(to.firmware, from.firmware, sizeof to.firmware);
  to.deviceModel = KnownModel(from.model);
  to.orientation = from.orientation;
  to.streamTypes = from.streamTypes;
}

HRESULT QueryTemperature(QVRAdvancedCameraControl& control, int32_t* count,
                         ACCTemperatureRecord** records) {
  if (count == nullptr || records == nullptr) return E_POINTER;
  // One reference captured: the callable fits std::function's own storage, so the guard costs
  // no allocation per query.
  struct Call {
    QVRAdvancedCameraControl& control;
    int32_t* count;
    ACCTemperatureRecord** records;
  } call{control, count, records};
  return nox::com::SafeExecuteEx(
      [&call]() -> HRESULT { return RunProtocol(call.control, call.count, call.records); });
}

ITSDevice* CreateDevice(const AdvancedCameraControlDevice& record) {
  ATL::CComObject<Device>* object = nullptr;
  const HRESULT hr = ATL::CComObject<Device>::CreateInstance(&object);
  if (FAILED(hr) || object == nullptr) throw std::bad_alloc();
  object->Init(record);
  object->AddRef();
  return static_cast<ITSDevice*>(object);
}

}  // namespace TSDevice

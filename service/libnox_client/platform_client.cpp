/*
 * Forwards camera-service calls to a COM object running in a local server process and turns failed
 * results into exceptions. Each call fetches a pointer for its own thread through Service() and
 * runs inside TryAgainIfRpcServerUnavaiable, which may run it twice. Between the two runs Recreate
 * swaps the shared object, with a generation counter keeping concurrent callers from replacing it
 * repeatedly.
 */
#include "service/libnox_client/platform_client.h"

#include <string>

#include "service/common/win32_exception.h"

namespace nox::com {

namespace {
constexpr const char* kRetryText =
    "void nox::com::PlatformClient::TryAgainIfRpcServerUnavaiable(std::function<long ()>) @ "
    "\"PlatformClient\"(64) ";
constexpr unsigned kRpcServerUnavailable = 1722;
}  // namespace

PlatformClient::PlatformClient(const CLSID* classId) : m_classId(classId) { CreateServiceObject(); }

void PlatformClient::CreateServiceObject() {
  CoInitializeGuard apartment(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  IJv3dCamera* raw = nullptr;
  const HRESULT hr =
      CoCreateInstance(*m_classId, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_ACTIVATE_32_BIT_SERVER,
                       IID_IJv3dCamera, reinterpret_cast<void**>(&raw));
  if (hr != S_OK) {
    if (raw) raw->Release();
    throw kolva::win32::Win32Exception("CoCreateInstance", static_cast<uint32_t>(hr));
  }
  std::shared_ptr<IJv3dCamera> service(raw, Releaser<IJv3dCamera>());
  // Locked only after activation, so other callers can still fetch the old registration while the
  // new object is being created.
  std::unique_lock<std::shared_mutex> lock(m_serviceMutex);
  m_service.reset(std::move(service));
}

std::pair<std::shared_ptr<IJv3dCamera>, CoInitializeGuard> PlatformClient::Service() const {
  std::shared_lock<std::shared_mutex> lock(m_serviceMutex);
  return m_service.get();
}

void PlatformClient::Recreate(uint64_t seen) {
  std::lock_guard<std::mutex> lock(m_recreateMutex);
  // Two callers that both saw 0 and failed queue here: the first raises the count to 1, the second
  // finds 1 and just retries.
  if (m_generation.load() != seen) return;  // another caller replaced it meanwhile
  CreateServiceObject();
  // Counted only after success; a throw above leaves the count, so a later caller can try again.
  m_generation.fetch_add(1);
}

void PlatformClient::TryAgainIfRpcServerUnavaiable(std::function<long()> fn) {
  const uint64_t seen = m_generation.load();
  long hr = fn();
  // Compares the low 16 bits: 0x800706BA gives 0x06BA, which is 1722.
  if ((static_cast<uint32_t>(hr) & 0xFFFFu) == kRpcServerUnavailable) {
    Recreate(seen);
    hr = fn();
  }
  if (hr != 0) throw kolva::win32::Win32Exception(kRetryText, static_cast<uint32_t>(hr));
}

int PlatformClient::QueryDeviceNum(int unblockOEMid) {
  int count = 0;
  TryAgainIfRpcServerUnavaiable([&]() -> long {
    auto service = Service();
    count = 0;
    return service.first->QueryDeviceNum(unblockOEMid, &count);
  });
  return count;
}

std::shared_ptr<CaptureDeviceBase> PlatformClient::GetDevice(unsigned index, int unblockOEMid) {
  IJv3dDevice* raw = nullptr;
  TryAgainIfRpcServerUnavaiable([&]() -> long {
    auto service = Service();
    // A second run must drop any pointer the first one stored, or its reference would leak.
    if (raw) raw->Release();
    raw = nullptr;
    return service.first->GetDevice(index, unblockOEMid, &raw);
  });
  std::shared_ptr<IJv3dDevice> device(raw, Releaser<IJv3dDevice>());
  CComGitPtr<IJv3dDevice, IID_IJv3dDevice> pointer;
  pointer.reset(std::move(device));
  return MakeCaptureDeviceClient(std::move(pointer));
}

void PlatformClient::SubscribeToDeviceListChanged(
    std::shared_ptr<IJv3dDeviceListChangedCallback> callback) {
  TryAgainIfRpcServerUnavaiable([&]() -> long {
    auto service = Service();
    return service.first->SubscribeToDeviceListChanged(callback.get());
  });
}

void PlatformClient::UnsubscribeToDeviceListChanged(
    std::shared_ptr<IJv3dDeviceListChangedCallback> callback) {
  TryAgainIfRpcServerUnavaiable([&]() -> long {
    auto service = Service();
    return service.first->UnsubscribeToDeviceListChanged(callback.get());
  });
}

}  // namespace nox::com

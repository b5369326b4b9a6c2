/*
 * Puts a COM filter face on a VirtualDriverEndpoint. Callers reach IKsControl through
 * QueryInterface; method and event requests have their pointers and sizes checked and are then
 * passed to the endpoint, whose HRESULT goes back unchanged. The filter keeps no event or method
 * state of its own, only a reference count and a shared hold on the endpoint.
 */
#include "platform/ks/virtual_driver.h"

#include <atomic>

namespace platform::ks {
namespace {

class VirtualDriverFilter final : public IBaseFilter, public IKsControl {
 public:
  explicit VirtualDriverFilter(std::shared_ptr<VirtualDriverEndpoint> endpoint)
      : endpoint_(std::move(endpoint)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown is answered through the IBaseFilter base each time, since COM identity needs one
    // stable pointer and this object has two IUnknown bases.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBaseFilter)) {
      *ppv = static_cast<IBaseFilter*>(this);
    } else if (IsEqualIID(riid, platform::IidOf<IKsControl>())) {
      *ppv = static_cast<IKsControl*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG,
                                       ULONG* bytesReturned) override {
    if (bytesReturned) *bytesReturned = 0;
    return KS_E_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data,
                                     ULONG dataLength, ULONG* bytesReturned) override {
    if (!method || !bytesReturned || (dataLength && !data)) return E_POINTER;
    *bytesReturned = 0;
    // A longer header is accepted, but only its KSMETHOD part, the set and id, is passed on.
    if (methodLength < sizeof(KSMETHOD)) return E_INVALIDARG;
    return endpoint_->Method(method->Set, method->Id, data, dataLength, bytesReturned);
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data,
                                    ULONG dataLength, ULONG* bytesReturned) override {
    if (bytesReturned) *bytesReturned = 0;
    if (!data || dataLength < sizeof(KSEVENTDATA)) return E_INVALIDARG;
    const auto* eventData = static_cast<const KSEVENTDATA*>(data);
    // A null event is the request to disable: the handle in `data` says which one.
    if (!event) return endpoint_->DisableEvent(eventData->EventHandle.Event);
    if (eventLength < sizeof(KSEVENT) || !(event->Flags & KSEVENT_TYPE_ENABLE)) return E_INVALIDARG;
    if (eventData->NotificationType != KSEVENTF_EVENT_HANDLE || !eventData->EventHandle.Event)
      return E_INVALIDARG;
    return endpoint_->EnableEvent(event->Set, event->Id, eventData->EventHandle.Event);
  }

 private:
  // Private, so the object can end only through Release.
  ~VirtualDriverFilter() = default;
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<VirtualDriverEndpoint> endpoint_;
};

}  // namespace

IBaseFilter* CreateVirtualDriverFilter(std::shared_ptr<VirtualDriverEndpoint> endpoint) {
  return new VirtualDriverFilter(std::move(endpoint));
}

}  // namespace platform::ks

// Proxy managers: identity, per-interface proxies and the remote references of one object.
#include "platform/com/proxy_manager.h"

#include "platform/com/connection.h"

namespace platform::com {

ProxyManager::ProxyManager(std::shared_ptr<Connection> connection, uint64_t objectId)
    : connection_(std::move(connection)), objectId_(objectId) {}

ProxyManager::~ProxyManager() = default;

HRESULT STDMETHODCALLTYPE ProxyManager::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Both ids yield the same pointer without asking the peer, so comparing IUnknown pointers
  // identifies the object whichever interface the caller started from.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IidOf<IRemoteIdentity>())) {
    AddRef();
    *ppv = static_cast<IRemoteIdentity*>(this);
    return S_OK;
  }
  return GetInterface(riid, true, ppv);
}

ULONG STDMETHODCALLTYPE ProxyManager::AddRef() {
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE ProxyManager::Release() {
  // Above one, no lock: only the step to zero must not meet a new reference from the peer.
  ULONG refs = refs_.load(std::memory_order_relaxed);
  while (refs > 1) {
    if (refs_.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) return refs - 1;
  }
  uint32_t remoteRefs = 0;
  {
    std::lock_guard<std::mutex> guard(connection_->importLock());
    // The count is taken down again under the lock because AddReferencesLocked may have run since
    // the loop saw 1: with 1 raised to 2, this gives 1 and the manager lives on. At zero, the
    // entry is forgotten before the lock opens, so no lookup can revive it.
    refs = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (refs > 0) return refs;
    connection_->ForgetProxyLocked(objectId_);
    remoteRefs = remoteRefs_;
  }
  if (connection_->alive() && !connection_->DeferRelease(objectId_, remoteRefs)) {
    rpc::Frame frame;
    frame.kind = rpc::FrameKind::kRelease;
    frame.objectId = objectId_;
    // One frame returns the whole remote count: the constructor's 1 plus two AddReferencesLocked
    // calls gives 3.
    frame.count = remoteRefs;
    std::vector<uint8_t> reply;
    connection_->Call(frame, {}, reply);
  }
  // Comes last because the call above still uses connection_; the cached proxies go with the
  // manager.
  delete this;
  return 0;
}

HRESULT ProxyManager::GetInterface(REFIID iid, bool askPeer, void** ppv) {
  *ppv = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    AddRef();
    *ppv = static_cast<IRemoteIdentity*>(this);
    return S_OK;
  }
  {
    // Held only for the lookup, so the round trip to the peer below does not block other threads.
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [id, proxy] : proxies_) {
      if (IsEqualIID(id, iid)) {
        AddRef();
        *ppv = proxy->Interface();
        return S_OK;
      }
    }
  }
  IPSFactoryBuffer* factory = nullptr;
  if (FAILED(GetProxyStubFactory(iid, &factory))) return E_NOINTERFACE;
  if (askPeer) {
    rpc::Frame frame;
    frame.kind = rpc::FrameKind::kQueryInterface;
    frame.objectId = objectId_;
    frame.iid = iid;
    std::vector<uint8_t> reply;
    HRESULT hr = connection_->Call(frame, {}, reply);
    // Two results are checked: hr first says whether the call got through, then the reply carries
    // the peer's own answer. A malformed reply replaces that answer with the reader's status.
    if (SUCCEEDED(hr)) {
      rpc::Reader in(reply.data(), reply.size());
      hr = in.GetScalar<int32_t>();
      if (FAILED(in.Finish())) hr = in.status();
    }
    if (FAILED(hr)) {
      factory->Release();
      return hr;
    }
  }
  rpc::InterfaceProxy* made = nullptr;
  HRESULT hr = factory->CreateProxy(iid, static_cast<IRemoteIdentity*>(this), this, &made);
  factory->Release();
  if (FAILED(hr)) return hr;
  std::unique_ptr<rpc::InterfaceProxy> proxy(made);
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& [id, existing] : proxies_) {
    // The losing thread's proxy is destroyed on return, after the guard unlocks, since it was
    // declared before the guard.
    if (IsEqualIID(id, iid)) {  // another thread made it first
      AddRef();
      *ppv = existing->Interface();
      return S_OK;
    }
  }
  // The reference is counted on the manager, which keeps the proxy in proxies_ until its own
  // destruction.
  AddRef();
  *ppv = proxy->Interface();
  proxies_.emplace_back(iid, std::move(proxy));
  return S_OK;
}

rpc::ObjectMarshaller* ProxyManager::Marshaller() { return connection_.get(); }

HRESULT ProxyManager::Invoke(REFIID iid, uint16_t method, rpc::Writer& request,
                             std::vector<uint8_t>& reply) {
  if (FAILED(request.status())) return request.status();
  rpc::Frame frame;
  frame.kind = rpc::FrameKind::kRequest;
  frame.objectId = objectId_;
  frame.iid = iid;
  frame.method = method;
  bool sent = false;
  HRESULT hr = connection_->Call(frame, request.bytes(), reply, &sent);
  // Depends on sent rather than hr, as a call can fail after its request has gone out.
  if (sent) request.Sent();
  return hr;
}

}  // namespace platform::com

// The client side of one remote object on one connection: its identity (IUnknown), the one
// proxy per interface that it hands out, and the references it holds on the remote object.
// Callable from any thread; the last Release releases the remote object before it returns, but
// on a client thread serving a call of the same connection, where the release follows that
// call's reply (Connection::DeferRelease).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/rpcproxy.h"

// Answered only by proxy managers: how the runtime recognises an object of another process.
struct IRemoteIdentity : IUnknown {
 protected:
  ~IRemoteIdentity() = default;
};
TS_DECLARE_IID(IRemoteIdentity, "3F0C8D52-6A1B-4E27-9C4D-7B2E5A10F3C9");

namespace platform::com {

class Connection;

class ProxyManager final : public IRemoteIdentity, public rpc::ProxyChannel {
 public:
  // Holds one reference on the remote object; the caller gets the first local reference.
  ProxyManager(std::shared_ptr<Connection> connection, uint64_t objectId);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // The proxy for `iid` (made on first use); `askPeer` first asks the remote object whether it
  // implements the interface (not needed when the peer just sent a reference of that type).
  HRESULT GetInterface(REFIID iid, bool askPeer, void** ppv);

  // With the connection's import lock held: one more local and one more remote reference.
  void AddReferencesLocked() {
    refs_.fetch_add(1, std::memory_order_relaxed);
    ++remoteRefs_;
  }

  const Connection* connection() const { return connection_.get(); }
  uint64_t objectId() const { return objectId_; }

  rpc::ObjectMarshaller* Marshaller() override;
  HRESULT Invoke(REFIID iid, uint16_t method, rpc::Writer& request,
                 std::vector<uint8_t>& reply) override;

 private:
  ~ProxyManager();

  const std::shared_ptr<Connection> connection_;
  const uint64_t objectId_;
  std::atomic<ULONG> refs_{1};
  uint32_t remoteRefs_ = 1;  // guarded by the connection's import lock

  std::mutex lock_;  // guards proxies_
  std::vector<std::pair<IID, std::unique_ptr<rpc::InterfaceProxy>>> proxies_;
};

}  // namespace platform::com

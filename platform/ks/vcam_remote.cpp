// The filter's driver side in another process: each event and method goes to camsim's simulated
// driver over a connection of the filter's own; the driver's signal sets the service's event.
#include <cstring>
#include <mutex>

#include "platform/device/client.h"
#include "platform/ks/vcam_wire.h"
#include "platform/win32/errors.h"

namespace platform::ks::vcam_wire {
namespace {

// A view into the caller's GUID, not a copy: its 16 bytes in memory order, as the request bodies
// carry `set`. The GUID must outlive the span.
std::span<const uint8_t> GuidBytes(const GUID& set) {
  return {reinterpret_cast<const uint8_t*>(&set), sizeof(GUID)};
}

// HRESULT_FROM_WIN32(0) is S_OK, so a zero status is replaced by kGenFailure and a failed call
// cannot come out as success.
HRESULT FailureOf(uint32_t status) {
  return HRESULT_FROM_WIN32(status ? status : device::wire_error::kGenFailure);
}

class RemoteDriver final : public VirtualDriverEndpoint {
 public:
  explicit RemoteDriver(std::shared_ptr<device::Connection> connection)
      : connection_(std::move(connection)) {
    // The reader thread may still run the handler after this object is gone: it holds the event
    // slot, not the object.
    connection_->SetPushHandler(
        [slot = slot_](device::PushKind kind, std::span<const uint8_t> body) {
          if (kind != device::PushKind::FeatureData) return;
          device::WireReader r(body);
          const std::string service = r.Str();
          const uint32_t op = r.U32();
          // The connection's feature pushes are filtered by service and op; a body too short to
          // parse is dropped as well.
          if (!r.ok() || service != kService || op != kSignal) return;
          std::lock_guard<std::mutex> lock(slot->mutex);
          if (slot->event) SetEvent(slot->event);
        });
  }
  ~RemoteDriver() override {
    {
      // Taking the mutex waits for a handler that is inside SetEvent. Once the slot is null, a
      // late signal finds no handle to set.
      std::lock_guard<std::mutex> lock(slot_->mutex);
      slot_->event = nullptr;
    }
    connection_->Close();
  }

  HRESULT EnableEvent(const GUID& set, ULONG id, HANDLE event) override {
    {
      // Set before the request: a signal may arrive before its reply.
      std::lock_guard<std::mutex> lock(slot_->mutex);
      slot_->event = event;
    }
    device::WireWriter w;
    w.Bytes(GuidBytes(set)).U32(id);
    const HRESULT hr = ResultOf(connection_->CallFeature(kService, kEnableEvent, w.data()));
    if (FAILED(hr)) {
      // Undoes the early store, so no signal reaches an event whose enabling was reported as
      // failed.
      std::lock_guard<std::mutex> lock(slot_->mutex);
      slot_->event = nullptr;
    }
    return hr;
  }

  HRESULT DisableEvent(HANDLE event) override {
    {
      // A handle other than the stored one is refused without a call to the driver. The slot is
      // cleared before the request, so signals stop here even if the call then fails.
      std::lock_guard<std::mutex> lock(slot_->mutex);
      if (slot_->event != event) return KS_E_NOT_FOUND;
      slot_->event = nullptr;
    }
    return ResultOf(connection_->CallFeature(kService, kDisableEvent, {}));
  }

  HRESULT Method(const GUID& set, ULONG id, void* data, ULONG length,
                 ULONG* bytesReturned) override {
    *bytesReturned = 0;
    device::WireWriter w;
    // The whole of `data` travels as input, and the reply's bytes are later written over it from
    // the start.
    w.Bytes(GuidBytes(set)).U32(id).Bytes({static_cast<const uint8_t*>(data), length});
    const device::Reply reply = connection_->CallFeature(kService, kMethod, w.data());
    if (reply.status != 0) return FailureOf(reply.status);
    device::WireReader r(reply.body);
    const auto hr = static_cast<HRESULT>(r.U32());
    const uint32_t returned = r.U32();
    const std::vector<uint8_t> out = r.Bytes();
    // Checked before the copy: a reply longer than the caller's buffer is refused whole, not cut,
    // and *bytesReturned stays 0.
    if (!r.ok() || out.size() > length) return E_UNEXPECTED;
    // Output is copied even when the driver's HRESULT is a failure; the count handed back is the
    // driver's own figure, not out.size().
    if (!out.empty()) std::memcpy(data, out.data(), out.size());
    *bytesReturned = returned;
    return hr;
  }

 private:
  // Two results are folded into one: a nonzero reply status means the call itself failed,
  // otherwise the body's first u32 is the driver's HRESULT. A body too short to hold it gives
  // E_UNEXPECTED.
  static HRESULT ResultOf(const device::Reply& reply) {
    if (reply.status != 0) return FailureOf(reply.status);
    device::WireReader r(reply.body);
    const auto hr = static_cast<HRESULT>(r.U32());
    return r.ok() ? hr : E_UNEXPECTED;
  }

  struct EventSlot {
    std::mutex mutex;  // guards event
    HANDLE event = nullptr;
  };
  std::shared_ptr<EventSlot> slot_ = std::make_shared<EventSlot>();
  std::shared_ptr<device::Connection> connection_;
};

}  // namespace

std::shared_ptr<VirtualDriverEndpoint> OpenCamsimDriver() {
  auto connection = device::Connection::Open();
  if (!connection) return nullptr;
  return std::make_shared<RemoteDriver>(std::move(connection));
}

}  // namespace platform::ks::vcam_wire

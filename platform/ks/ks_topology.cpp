// The kernel-streaming stand-in: the topology nodes of a video function and property and event
// requests to its extension unit, served by camsim's "xu" service.
#include <map>
#include <mutex>
#include <vector>

#include "platform/ks/ks.h"
#include "platform/ks/ksmedia.h"
#include "platform/video/video_function.h"
#include "platform/video/video_wire.h"

namespace platform::ks {
namespace {

namespace wire = platform::video_wire;

// Enabled events, process-wide: a registration is found again by path and event handle, from any
// node object of the function.
struct EventRegistration {
  // The connection on which the event was enabled. Its push handler signals the event handle, so
  // it is kept open for as long as the registration lasts.
  std::shared_ptr<device::Connection> connection;
};
std::mutex g_eventsMutex;  // guards g_events
std::map<std::pair<std::string, HANDLE>, EventRegistration> g_events;

// Gives the registration a connection of its own, installs the push handler, asks the service to
// enable the event and only then records it in g_events.
HRESULT EnableEvent(const std::string& path, DWORD node, const KSEVENT& event,
                    const KSEVENTDATA& data) {
  if (!IsEqualGUID(event.Set, KSEVENTSETID_VIDCAPTOSTI) || event.Id != KSEVENT_VIDCAP_AUTO_UPDATE ||
      (event.Flags & KSEVENT_TYPE_ENABLE) == 0) {
    return KS_E_NOT_FOUND;
  }
  if (data.NotificationType != KSEVENTF_EVENT_HANDLE || !data.EventHandle.Event)
    return E_INVALIDARG;
  uint32_t error = 0;
  auto connection = device::Connection::Open(&error);
  if (!connection)
    return HRESULT_FROM_WIN32(error ? error : device::wire_error::kDeviceNotConnected);
  HANDLE handle = data.EventHandle.Event;
  // Installed before the enable request, so an event that fires right after enabling finds its
  // handler. The lambda holds just the handle value, so the caller's event has to stay open until
  // it is disabled.
  connection->SetPushHandler([handle](device::PushKind kind, std::span<const uint8_t> body) {
    if (kind != device::PushKind::FeatureData) return;
    device::WireReader r(body);
    std::string service = r.Str();
    uint32_t op = r.U32();
    if (r.ok() && service == wire::kXuService && op == wire::kEventFired) SetEvent(handle);
  });
  device::WireWriter w;
  w.Str(path).U32(node);
  device::Reply reply = connection->CallFeature(wire::kXuService, wire::kEnableEvent, w.data());
  // A refused request leaves g_events untouched, so an earlier registration with the same path and
  // handle stays in place.
  if (reply.status != 0) {
    connection->Close();
    return video::ReplyHresult(reply);
  }
  std::shared_ptr<device::Connection> previous;
  {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    // Creates an empty slot on first use, which leaves previous null. Enabling the same path and
    // handle again replaces the old connection.
    auto& slot = g_events[{path, handle}];
    previous = std::move(slot.connection);
    slot.connection = std::move(connection);
  }
  // Closed after the lock is released, so g_eventsMutex is not held during the close.
  if (previous) previous->Close();
  return S_OK;
}

// Finds the registration by path and event handle alone, so a node object other than the one that
// enabled it can disable it.
HRESULT DisableEvent(const std::string& path, const KSEVENTDATA& data) {
  std::shared_ptr<device::Connection> connection;
  {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    auto it = g_events.find({path, data.EventHandle.Event});
    if (it == g_events.end()) return KS_E_NOT_FOUND;
    // Taken out of the map under the lock before the request is sent. Of two threads disabling the
    // same event, one gets the connection and the other gets KS_E_NOT_FOUND.
    connection = std::move(it->second.connection);
    g_events.erase(it);
  }
  device::WireWriter w;
  w.Str(path);
  device::Reply reply = connection->CallFeature(wire::kXuService, wire::kDisableEvent, w.data());
  connection->Close();
  // The registration is gone either way; a camera that went away has no event left to disable.
  return reply.status == 0 || reply.status == device::wire_error::kDeviceNotConnected
             ? S_OK
             : video::ReplyHresult(reply);
}

class KsNode final : public ComObject<KsNode, IKsControl> {
 public:
  KsNode(std::string path, DWORD node) : path_(std::move(path)), node_(node) {}

  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data,
                                       ULONG dataLength, ULONG* bytesReturned) override {
    if (!property) return E_POINTER;
    if (propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    // The node this object was created for, unless the request carries the topology flag and names
    // another. NodeId lies at offset 24, past the end of KSPROPERTY, so the length must then cover
    // the 32 bytes of KSP_NODE.
    DWORD node = node_;
    if (property->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
      if (propertyLength < sizeof(KSP_NODE)) return E_INVALIDARG;
      node = reinterpret_cast<KSP_NODE*>(property)->NodeId;
    }
    if (dataLength > 0 && !data) return E_POINTER;
    // For a set, data is input and its bytes are sent. Otherwise data is the output buffer, and
    // only its capacity is sent.
    const bool set = (property->Flags & KSPROPERTY_TYPE_SET) != 0;
    // The request carries path, node, property set GUID, id, flags, input block and output
    // capacity, in that order.
    device::WireWriter w;
    w.Str(path_).U32(node);
    w.Bytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&property->Set), sizeof(GUID)));
    w.U32(property->Id).U32(property->Flags);
    w.Bytes(set ? std::span<const uint8_t>(static_cast<const uint8_t*>(data), dataLength)
                : std::span<const uint8_t>());
    w.U32(set ? 0 : dataLength);
    device::Reply reply = video::PooledCall(wire::kXuService, wire::kProperty, w.data());
    if (reply.status != 0) return video::ReplyHresult(reply);
    device::WireReader r(reply.body);
    auto out = r.Block();
    if (!r.ok()) return E_UNEXPECTED;
    // The reply is cut to the caller's buffer: a 40-byte block with a dataLength of 16 copies 16
    // bytes. With a dataLength of 0, data may be null, so the copy is skipped.
    ULONG n = static_cast<ULONG>(std::min<size_t>(out.size(), dataLength));
    if (n > 0) std::memcpy(data, out.data(), n);
    // A set reports the input length, a get the number of bytes copied.
    if (bytesReturned) *bytesReturned = set ? dataLength : n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data,
                                    ULONG dataLength, ULONG* bytesReturned) override {
    // Both enabling and disabling read the event handle from data, so this check comes before the
    // choice between them.
    if (!data || dataLength < sizeof(KSEVENTDATA)) return E_INVALIDARG;
    KSEVENTDATA eventData;
    // Copied out so that the caller's buffer needs no particular alignment.
    std::memcpy(&eventData, data, sizeof(eventData));
    if (bytesReturned) *bytesReturned = 0;
    if (!event) return DisableEvent(path_, eventData);
    if (eventLength < sizeof(KSEVENT)) return E_INVALIDARG;
    return EnableEvent(path_, node_, *event, eventData);
  }

 private:
  const std::string path_;
  const DWORD node_;
};

// Fetches the node list on first use and serves later calls from it. The methods read nodes_
// without the mutex after Load succeeds, which works because the list does not change once loaded_
// is set.
class KsTopology final : public ComObject<KsTopology, IKsTopologyInfo> {
 public:
  explicit KsTopology(std::string path) : path_(std::move(path)) {}

  HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* count) override {
    if (!count) return E_POINTER;
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    *count = static_cast<DWORD>(nodes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NodeType(DWORD node, GUID* type) override {
    if (!type) return E_POINTER;
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    if (node >= nodes_.size()) return E_INVALIDARG;
    *type = nodes_[node];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NodeName(DWORD node, WCHAR* name, DWORD size,
                                         DWORD* length) override {
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    if (node >= nodes_.size()) return E_INVALIDARG;
    std::u16string text =
        IsEqualGUID(nodes_[node], KSNODETYPE_DEV_SPECIFIC) ? u"Extension Unit" : u"Unit";
    // Set before the size check, so a caller can pass a null name to learn the size needed.
    // Lengths count characters with the terminator: "Extension Unit" gives 15.
    if (length) *length = static_cast<DWORD>(text.size() + 1);
    if (!name || size < text.size() + 1)
      return HRESULT_FROM_WIN32(122);  // ERROR_INSUFFICIENT_BUFFER
    std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD node, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    if (node >= nodes_.size()) return E_INVALIDARG;
    // Attach takes over the reference from new and drops it on return, so a failed query destroys
    // the node object.
    auto instance = ComPtr<IKsControl>::Attach(new KsNode(path_, node));
    return instance->QueryInterface(riid, ppv);
  }

 private:
  // The mutex is held during the request, so threads that arrive together cause one fetch. A
  // failure leaves loaded_ false, and the next call tries again.
  HRESULT Load() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_) return S_OK;
    device::WireWriter w;
    w.Str(path_);
    device::Reply reply = video::PooledCall(wire::kXuService, wire::kTopology, w.data());
    if (reply.status != 0) return video::ReplyHresult(reply);
    device::WireReader r(reply.body);
    uint32_t n = r.U32();
    std::vector<GUID> nodes;
    // Testing the reader in each round stops the loop when the body is shorter than the count n
    // claims.
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
      auto g = r.Block();
      GUID type{};
      // A block of another size becomes an all-zero GUID instead of being dropped, so the nodes
      // after it keep their indexes.
      if (g.size() == sizeof(GUID)) std::memcpy(&type, g.data(), sizeof(GUID));
      nodes.push_back(type);
    }
    if (!r.ok()) return E_UNEXPECTED;
    // Replaced only after the whole reply has been decoded, so a truncated one leaves no partial
    // list.
    nodes_ = std::move(nodes);
    loaded_ = true;
    return S_OK;
  }

  const std::string path_;
  std::mutex mutex_;  // guards the node list
  bool loaded_ = false;
  std::vector<GUID> nodes_;
};

}  // namespace
}  // namespace platform::ks

namespace platform::video {

// Sends no request itself. A path the service does not accept shows up as a failure of the first
// method that loads the nodes.
HRESULT CreateTopologyInfo(const std::string& path, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  auto topology = ComPtr<IKsTopologyInfo>::Attach(new ks::KsTopology(path));
  return topology->QueryInterface(riid, ppv);
}

}  // namespace platform::video

// Device-interface and power notifications of windows, over camsim's device events and its "bus"
// service. Each registration has a delivery thread of its own (the device-event subscription, or
// the reader thread of its connection), which sends the window its messages one at a time.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/bus_wire.h"
#include "platform/device/client.h"
#include "platform/device/dbt.h"
#include "platform/device/service_events.h"
#include "platform/win32/errors.h"
#include "platform/win32/internal.h"
#include "platform/win32/messages.h"
#include "platform/win32/strings.h"

namespace {

namespace dev = platform::device;
namespace bus = platform::device::bus_wire;

// One recipient, either a window or a service handle. g_registrations holds it until Take, and the
// callback of a device subscription holds it too, so a delivery under way keeps its object.
struct Registration {
  uint64_t id = 0;
  HWND window = nullptr;
  HANDLE service = nullptr;  // a service's status handle, for DEVICE_NOTIFY_SERVICE_HANDLE
  bool power = false;
  std::string classGuid;                        // device registrations: "{XXXXXXXX-...}"
  std::atomic<bool> cancelled{false};           // set first when the registration is withdrawn
  uint64_t subscription = 0;                    // device registrations
  std::shared_ptr<dev::Connection> connection;  // power registrations
  // Lets DeliverDeviceEvent, which gets only a reference, hand out a weak pointer.
  std::weak_ptr<Registration> self;
};

constexpr DWORD kServiceControlDeviceEvent = 11;  // SERVICE_CONTROL_DEVICEEVENT

// Never destroyed: a client thread may still deliver an event while the process exits.
std::mutex& g_mutex = *new std::mutex;
// Keyed by registration id, so iteration runs from oldest to newest; OwnsDeviceNodes relies on
// that order.
std::map<uint64_t, std::shared_ptr<Registration>>& g_registrations =
    *new std::map<uint64_t, std::shared_ptr<Registration>>;  // guarded by g_mutex
// Starts at 1 because the id becomes the handle, and a null handle means failure.
uint64_t g_nextId = 1;                                       // guarded by g_mutex
// While this is null, service registrations are refused and events for existing ones are dropped.
std::atomic<const dev::ServiceEventSink*> g_serviceSink{nullptr};

// The text has 38 characters (32 hex digits, four dashes, two braces), which fits the buffer with
// its terminator.
std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Hex digits may come in either case, so case is ignored; comparing sizes first keeps a mere
// prefix from matching.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Leaves out untouched unless all 11 fields were read.
bool GuidFromText(const std::string& text, GUID& out) {
  unsigned v[11];
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &v[0], &v[1], &v[2],
                  &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]) != 11)
    return false;
  out.Data1 = v[0];
  out.Data2 = static_cast<WORD>(v[1]);
  out.Data3 = static_cast<WORD>(v[2]);
  for (int i = 0; i < 8; ++i) out.Data4[i] = static_cast<BYTE>(v[3 + i]);
  return true;
}

// True while camsim refuses registrations; a camsim that is not running refuses nothing.
bool RegistrationsRefused() {
  auto connection = dev::Connection::Open();
  if (!connection) return false;
  dev::Reply reply = connection->CallFeature(bus::kService, bus::kOpIsRegistrationRefused, {});
  connection->Close();
  // A failed query counts as "not refused".
  if (reply.status != dev::wire_error::kSuccess) return false;
  dev::WireReader reader(reply.body);
  // An empty body makes U8 yield 0, which also reads as "not refused".
  return reader.U8() != 0 && reader.ok();
}

// Sets the last error itself, so callers just return. RegisterDeviceNotificationW checks service
// handles on its own path and comes here only without that flag.
bool IsWindowRecipient(HANDLE recipient, DWORD flags) {
  if ((flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0 || !recipient) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!IsWindow(static_cast<HWND>(recipient))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

// The window's device-node changes go through its first device registration only.
bool OwnsDeviceNodes(const Registration& reg) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Ids ascend, so the first match is the window's oldest device registration. With ids 3 and 5
  // for one window, only 3 reports; once Take has removed 3, 5 takes over.
  for (const auto& [id, other] : g_registrations) {
    if (!other->power && other->window == reg.window) return id == reg.id;
  }
  return false;
}

// Runs on the subscription's delivery thread. An event for a whole device becomes a bare
// DBT_DEVNODES_CHANGED; an interface event is matched by class and sent with a full record.
void DeliverDeviceEvent(Registration& reg, const dev::DeviceEvent& event) {
  if (reg.cancelled) return;
  if (reg.service && event.iface.interfaceNumber < 0) return;  // services get interfaces only
  if (event.iface.interfaceNumber < 0) {
    if (OwnsDeviceNodes(reg)) {
      platform::detail::SendMessageUnlessCancelled(reg.window, WM_DEVICECHANGE,
                                                   DBT_DEVNODES_CHANGED, 0, reg.cancelled);
    }
    return;
  }
  if (!SameText(event.iface.classGuid, reg.classGuid)) return;
  const std::u16string name = platform::Utf8ToUtf16(event.iface.path);
  // Counts from the offset of the name, not the struct size, and adds the terminator. With the
  // name at offset 28, 10 characters give 28 + 22 = 50 bytes.
  const size_t size =
      offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR);
  // 64-bit elements keep the record aligned; the length is rounded up, so 50 bytes take 7
  // elements. dbcc_size still gets the exact size.
  std::vector<uint64_t> storage((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
  record->dbcc_size = static_cast<DWORD>(size);
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record->dbcc_reserved = 0;
  GuidFromText(event.iface.classGuid, record->dbcc_classguid);
  std::memcpy(record->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  const WPARAM code =
      event.kind == dev::DeviceEventKind::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  if (reg.service) {
    const dev::ServiceEventSink* sink = g_serviceSink.load();
    if (!sink) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    // The service may handle the event later, so it gets a copy of the bytes and a check to ask
    // whether the registration still stands. The weak pointer keeps a queued event from prolonging
    // the registration's life.
    std::weak_ptr<Registration> weak = reg.self;
    sink->deliver(reg.service, kServiceControlDeviceEvent, static_cast<DWORD>(code),
                  std::vector<uint8_t>(bytes, bytes + size), [weak] {
                    auto alive = weak.lock();
                    return alive && !alive->cancelled;
                  });
    return;
  }
  // The message points into storage, so the record is valid only until this function returns.
  platform::detail::SendMessageUnlessCancelled(reg.window, WM_DEVICECHANGE, code,
                                               reinterpret_cast<LPARAM>(record), reg.cancelled);
}

// The registration is in the map before its caller has filled in the remaining fields.
std::shared_ptr<Registration> Add(HWND window, bool power) {
  auto reg = std::make_shared<Registration>();
  reg->window = window;
  reg->power = power;
  reg->self = reg;
  std::lock_guard<std::mutex> lock(g_mutex);
  reg->id = g_nextId++;
  g_registrations.emplace(reg->id, reg);
  return reg;
}

// Finding and erasing happen under one lock, so of two calls with the same handle only one gets
// the registration. A handle of the other kind is left in place.
std::shared_ptr<Registration> Take(void* handle, bool power) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_registrations.find(reinterpret_cast<uintptr_t>(handle));
  if (it == g_registrations.end() || it->second->power != power) return nullptr;
  std::shared_ptr<Registration> reg = std::move(it->second);
  g_registrations.erase(it);
  return reg;
}

// The handle is the id in pointer form and is never dereferenced. Ids are not reused, so a stale
// handle is simply not found.
void* HandleOf(const Registration& reg) { return reinterpret_cast<void*>(reg.id); }

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  const bool service = (flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0;
  if (service) {
    const dev::ServiceEventSink* sink = g_serviceSink.load();
    // A service registration may carry no other flag, and the sink must know the handle.
    if ((flags & ~DEVICE_NOTIFY_SERVICE_HANDLE) != 0 || !recipient || !sink ||
        !sink->accepts(recipient)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  } else if (!IsWindowRecipient(recipient, flags)) {
    return nullptr;
  }
  // Type and size are checked through the common header before the filter is read as the larger
  // interface record.
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (RegistrationsRefused()) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return nullptr;
  }
  // Added before subscribing, because OwnsDeviceNodes looks in the map; service and classGuid are
  // also set first, since an event may arrive as soon as the subscription exists.
  std::shared_ptr<Registration> reg = Add(service ? nullptr : static_cast<HWND>(recipient), false);
  if (service) reg->service = recipient;
  reg->classGuid =
      GuidText(static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter)->dbcc_classguid);
  const uint64_t subscription = dev::SubscribeDeviceEvents(
      [reg](const dev::DeviceEvent& event) { DeliverDeviceEvent(*reg, event); });
  {
    // The subscription id is known only now. The lock is not held during the subscribe call, as
    // deliveries take it too.
    std::lock_guard<std::mutex> lock(g_mutex);
    reg->subscription = subscription;
  }
  return HandleOf(*reg);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::shared_ptr<Registration> reg = Take(handle, false);
  if (!reg) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Set before unsubscribing, so new deliveries return at once and a send in progress, which was
  // given this flag, can give up.
  reg->cancelled = true;
  uint64_t subscription;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    subscription = reg->subscription;
  }
  // Called without g_mutex: a running delivery may need it in OwnsDeviceNodes.
  dev::UnsubscribeDeviceEvents(subscription);
  return TRUE;
}

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags) {
  if (!IsWindowRecipient(recipient, flags)) return nullptr;
  if (!setting) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (RegistrationsRefused()) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return nullptr;
  }
  std::shared_ptr<Registration> reg = Add(static_cast<HWND>(recipient), true);
  // Without camsim there is no machine to broadcast: the registration stands and stays quiet.
  if (auto connection = dev::Connection::Open()) {
    // The registration owns the connection, which holds this handler; a strong pointer here would
    // form a cycle.
    std::weak_ptr<Registration> weak = reg;
    // Installed before the subscribe request, so that an early push finds its handler.
    connection->SetPushHandler([weak](dev::PushKind kind, std::span<const uint8_t> body) {
      if (kind != dev::PushKind::FeatureData) return;
      dev::WireReader reader(body);
      const std::string service = reader.Str();
      const uint32_t op = reader.U32();
      // The body is a message of its own with its own reader, so both readers must be ok before
      // any value is used.
      dev::WireReader data(reader.Block());
      const uint32_t code = data.U32();
      std::shared_ptr<Registration> reg = weak.lock();
      if (!reader.ok() || !data.ok() || !reg || reg->cancelled) return;
      if (service != bus::kService || op != bus::kPushPower) return;
      platform::detail::SendMessageUnlessCancelled(reg->window, WM_POWERBROADCAST, code, 0,
                                                   reg->cancelled);
    });
    // The reply is not looked at; the registration stands either way.
    connection->CallFeature(bus::kService, bus::kOpSubscribePower, {});
    std::lock_guard<std::mutex> lock(g_mutex);
    reg->connection = std::move(connection);
  }
  return HandleOf(*reg);
}

// Only the pointer is kept, so the sink must outlive its use by registrations and deliveries.
void platform::device::SetServiceEventSink(const ServiceEventSink* sink) { g_serviceSink = sink; }

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
  std::shared_ptr<Registration> reg = Take(handle, true);
  if (!reg) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Set before Close, so that a send on the connection's reader thread can give up.
  reg->cancelled = true;
  std::shared_ptr<dev::Connection> connection;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Empty if no connection could be opened at registration.
    connection = std::move(reg->connection);
  }
  if (connection) connection->Close();
  return TRUE;
}

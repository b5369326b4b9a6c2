/*
 * Keeps the last streaming picture of a device and passes each changed one to subscribers held by
 * weak pointer. One mutex covers the list and stays held while subscribers run, so their calls
 * never overlap; a second, inner one covers just the stored picture, which lets a query be
 * answered in the middle of an update.
 */
#include "service/libnox/client_streaming_notification.h"

#include <cstring>
#include <exception>
#include <utility>

#include "core/logging/log_utils.h"
#include "service/common/scope_log.h"

namespace nox {

CaptureDeviceClientNotifiation::CaptureDeviceClientNotifiation() { NOX_SCOPE_LOG(); }

CaptureDeviceClientNotifiation::ClientStreamingUpdatesSubscription::
    ClientStreamingUpdatesSubscription(const Subscriber& subscriber)
    : m_subscriber(subscriber) {
  NOX_SCOPE_LOG();
}

CaptureDeviceClientNotifiation::ClientStreamingUpdatesSubscription::
    ~ClientStreamingUpdatesSubscription() {
  NOX_SCOPE_LOG();
}

void CaptureDeviceClientNotifiation::ClientStreamingUpdatesSubscription::Notify(
    const ClientsNotification::DeviceStreamingInfo& info) const {
  m_subscriber(info);
}

std::shared_ptr<CaptureDeviceBase::IClientStreamingUpdatesSubscription>
CaptureDeviceClientNotifiation::SubscribeClientStreamingUpdate(Subscriber subscriber) {
  NOX_SCOPE_LOG();
  // Held through the first call, so no update can fall between that call and the entry in the
  // list. A subscriber must not subscribe or publish from its callback: this mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(m_mutex);
  auto subscription = std::make_shared<ClientStreamingUpdatesSubscription>(subscriber);
  m_subscribers.push_back(subscription);
  // Stores happen only under m_mutex, held here: m_lastInfo is read directly. A subscription
  // whose first call fails ends at once, without a trace in the list.
  try {
    subscription->Notify(m_lastInfo);
  } catch (...) {
    m_subscribers.pop_back();
    throw;
  }
  return subscription;
}

ClientsNotification::DeviceStreamingInfo
CaptureDeviceClientNotifiation::QueryDeviceStreamingInfo() {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_infoMutex);
  return m_lastInfo;
}

void CaptureDeviceClientNotifiation::OnClientStreamingUpdate(
    ClientsNotification::DeviceStreamingInfo info) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (std::memcmp(&info, &m_lastInfo, sizeof info) == 0) return;
  {
    std::lock_guard<std::mutex> store(m_infoMutex);
    m_lastInfo = info;
  }
  for (auto& entry : m_subscribers) {
    try {
      // Constructing from an expired weak pointer throws std::bad_weak_ptr, so a subscriber that
      // went takes the same path as one that throws.
      std::shared_ptr<ClientStreamingUpdatesSubscription> subscription(entry);
      subscription->Notify(info);
    } catch (const std::exception& e) {
      TSSDK_LOG(qvrlog::kWarn, "Client died: %s", e.what());
      entry.reset();
    }
  }
  // Entries reset above count as expired too.
  m_subscribers.remove_if([](const auto& entry) { return entry.expired(); });
}

}  // namespace nox

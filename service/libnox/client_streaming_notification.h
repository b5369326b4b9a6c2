// The streaming picture of one capture device (how many clients, and how many SDK clients,
// stream each stream type; its records are the capture-device interface's), handed out on
// request and pushed to subscribers on every change.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "service/common/capture_device_base.h"

namespace nox {

class CaptureDeviceClientNotifiation {
 public:
  using Subscriber = std::function<void(ClientsNotification::DeviceStreamingInfo)>;

  CaptureDeviceClientNotifiation();
  CaptureDeviceClientNotifiation(const CaptureDeviceClientNotifiation&) = delete;
  CaptureDeviceClientNotifiation& operator=(const CaptureDeviceClientNotifiation&) = delete;

  // Calls the subscriber with the current picture before it returns; the subscription lasts as
  // long as the handle.
  std::shared_ptr<CaptureDeviceBase::IClientStreamingUpdatesSubscription>
  SubscribeClientStreamingUpdate(Subscriber subscriber);
  // A copy of the last picture, never half of one and half of the next. It does not wait for
  // the subscribers of a running update.
  ClientsNotification::DeviceStreamingInfo QueryDeviceStreamingInfo();
  // Stores a changed picture and calls every subscriber with it; a subscriber that fails or
  // went is logged ("Client died: %s") and dropped.
  void OnClientStreamingUpdate(ClientsNotification::DeviceStreamingInfo info);

  class ClientStreamingUpdatesSubscription
      : public CaptureDeviceBase::IClientStreamingUpdatesSubscription {
   public:
    explicit ClientStreamingUpdatesSubscription(const Subscriber& subscriber);
    ~ClientStreamingUpdatesSubscription() override;
    void Notify(const ClientsNotification::DeviceStreamingInfo& info) const;

   private:
    Subscriber m_subscriber;
  };

 private:
  std::mutex m_mutex;
  std::list<std::weak_ptr<ClientStreamingUpdatesSubscription>> m_subscribers;
  ClientsNotification::DeviceStreamingInfo m_lastInfo{};
  // Guards the copy and the store of m_lastInfo only; taken inside m_mutex, never held while a
  // subscriber runs.
  std::mutex m_infoMutex;
};

}  // namespace nox

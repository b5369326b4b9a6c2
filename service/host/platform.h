// The service's one registry of the cameras clients may use: the camera-service objects add and
// remove capture devices, the COM camera object counts them, hands them out by index and keeps
// the clients' device-list callbacks, which hear of every change of the list.
//
// A device whose device information carries the restricted OEM id is counted and reachable only
// by a caller that passes that id as its unblock id.
//
// Lock order: the devices mutex and the subscribers mutex are never held together. Device
// queries, the removal predicate and pause/resume run under the devices mutex and must not call
// back into the registry's device operations. Subscribers are called from a copy of the map,
// outside the subscribers mutex, on the thread that changed the list: a client may change its
// subscription from within its notification.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "service/common/exceptions.h"
#include "service/host/platform_base.h"

#ifndef TS_RESTRICTED_OEM_ID
#define TS_RESTRICTED_OEM_ID 0x5E7A9D41
#endif

namespace nox {

// The one OEM whose cameras are hidden from other callers (a build setting).
inline constexpr int32_t kRestrictedOemId = static_cast<int32_t>(TS_RESTRICTED_OEM_ID);

// The registry over the capture-device class Device, which derives from CaptureDeviceBase and
// offers GetDeviceInfo() const, PauseStreams(), ResumeStreams() and Resumed().
template <class Device>
class DeviceRegistry : public PlatformBase {
 public:
  using DevicePtr = std::shared_ptr<Device>;
  using CallbackPtr = std::shared_ptr<IJv3dDeviceListChangedCallback>;

  DeviceRegistry() = default;
  DeviceRegistry(const DeviceRegistry&) = delete;
  DeviceRegistry& operator=(const DeviceRegistry&) = delete;
  // Subscribers go first (their references released), then the devices; nobody is told.
  ~DeviceRegistry() override = default;

  int QueryDeviceNum(int unblockOEMid) override {
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    size_t hidden = 0;
    if (unblockOEMid != kRestrictedOemId) {
      for (const auto& device : m_devices) hidden += IsRestricted(*device) ? 1 : 0;
    }
    return static_cast<int>(m_devices.size() - hidden);
  }

  std::shared_ptr<CaptureDeviceBase> GetDevice(unsigned index, int unblockOEMid) override {
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    if (unblockOEMid == kRestrictedOemId) return At(m_devices, index);
    std::vector<DevicePtr> visible;
    for (const auto& device : m_devices) {
      if (!IsRestricted(*device)) visible.push_back(device);
    }
    return At(visible, index);
  }

  void SubscribeToDeviceListChanged(CallbackPtr callback) override {
    std::lock_guard<std::mutex> lock(m_subscribersMutex);
    IJv3dDeviceListChangedCallback* key = callback.get();
    if (!key || m_subscribers.count(key)) {
      throw CameraStatusException(
          [] { return LocationText(__PRETTY_FUNCTION__, "Platform", 95); }(), -101);
    }
    m_subscribers.emplace(key, callback);
  }

  void UnsubscribeToDeviceListChanged(CallbackPtr callback) override {
    std::lock_guard<std::mutex> lock(m_subscribersMutex);
    const auto found = m_subscribers.find(callback.get());
    if (!callback || found == m_subscribers.end()) {
      throw CameraStatusException(
          [] { return LocationText(__PRETTY_FUNCTION__, "Platform", 108); }(), -101);
    }
    m_subscribers.erase(found);
  }

  void AddDevice(DevicePtr device) {
    {
      std::lock_guard<std::mutex> lock(m_devicesMutex);
      m_devices.push_back(std::move(device));
    }
    NotifyDeviceListChanged();
  }

  // Removes, keeping the order of the rest, every device the predicate (run under the devices
  // mutex) answers true for; tells the subscribers when one went.
  void RemoveDevice(const std::function<bool(DevicePtr&)>& predicate) {
    // Released outside the mutex, before the subscribers hear of it.
    std::vector<DevicePtr> removed;
    {
      std::lock_guard<std::mutex> lock(m_devicesMutex);
      std::vector<DevicePtr> kept;
      for (auto& device : m_devices) {
        (predicate(device) ? removed : kept).push_back(device);
      }
      m_devices.swap(kept);
    }
    if (removed.empty()) return;
    removed.clear();
    NotifyDeviceListChanged();
  }

  void RemoveAllDevices() {
    std::vector<DevicePtr> removed;
    {
      std::lock_guard<std::mutex> lock(m_devicesMutex);
      removed.swap(m_devices);
    }
    if (removed.empty()) return;
    removed.clear();
    NotifyDeviceListChanged();
  }

  // In list order; an exception from a device ends the walk.
  void PauseAllDevices() {
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    for (const auto& device : m_devices) device->PauseStreams();
  }

  // Each device resumed and told so before the next; an exception ends the walk.
  void ResumeAllDevices() {
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    for (const auto& device : m_devices) {
      device->ResumeStreams();
      device->Resumed();
    }
  }

  // Calls every subscriber in ascending order of its pointer; their results are ignored, so a
  // failing subscriber stays and the others are still called.
  void NotifyDeviceListChanged() {
    std::map<IJv3dDeviceListChangedCallback*, CallbackPtr> subscribers;
    {
      std::lock_guard<std::mutex> lock(m_subscribersMutex);
      subscribers = m_subscribers;
    }
    for (const auto& [key, callback] : subscribers) (void)callback->OnDeviceListChanged();
  }

 private:
  static bool IsRestricted(const Device& device) {
    return device.GetDeviceInfo().oemID == kRestrictedOemId;
  }
  static std::shared_ptr<CaptureDeviceBase> At(const std::vector<DevicePtr>& list, unsigned index) {
    if (index >= list.size()) throw std::out_of_range("invalid vector<T> subscript");
    return list[index];
  }

  std::vector<DevicePtr> m_devices;
  std::mutex m_devicesMutex;
  std::map<IJv3dDeviceListChangedCallback*, CallbackPtr> m_subscribers;
  std::mutex m_subscribersMutex;
};

}  // namespace nox

// The stream-pin manager of one capture device: admits each client's profile set against the
// clients already streaming (by priority and adaptiveness), runs one stream pin per group of
// camera streams (1 colour, 6 depth and infrared, 7 the three synchronised), removes clients on
// its queue workers, applies the clients' power requests to the pins, and pauses and resumes the
// pins around system suspend.
//
// Locks, outermost first: the manager's lock (admission, refresh, Profiles, pause and resume,
// the pin-failure handler); the pin map's own short lock, which guards only the map's shape and
// the power-state walk and is never held while a pin is built or destroyed, or while anything
// waits for a queue worker or a client; then the client manager's, the power manager's and each
// pin's own lock.
#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_power_state.h"
#include "service/common/async_callback_queue.h"
#include "service/libnox/active_stream.h"
#include "service/common/camera_wrapper_interface.h"
#include "service/common/capture_device_base.h"
#include "service/libnox/client_manager.h"
#include "service/common/client_request.h"
#include "service/libnox/client_streaming_notification.h"
#include "service/libnox/power_manager.h"
#include "service/common/profile.h"
#include "service/libnox/stream_pin.h"

namespace nox {

class StreamPinManagerBase {
 public:
  using PinMap = std::map<QVRCapture::StreamType, StreamPin>;
  // At most this many live clients of priority 1 stream at once.
  static constexpr int kMaxSdkClients = 5;

  explicit StreamPinManagerBase(const std::shared_ptr<ICameraWrapper>& cameraWrapper);
  // Stops the four workers, destroys every pin, then tells every live client the device is lost.
  virtual ~StreamPinManagerBase();
  StreamPinManagerBase(const StreamPinManagerBase&) = delete;
  StreamPinManagerBase& operator=(const StreamPinManagerBase&) = delete;

  // Admits the client and returns its active stream; refusals throw CameraStatusException.
  virtual std::shared_ptr<ActiveStreamClientBase> AddClient(
      const StreamStartParameters& parameters);
  // Closes the pins nobody uses and creates the missing ones for the registered clients.
  virtual void RefreshPins();
  // The profiles a client of this adaptiveness and priority may ask for now.
  virtual std::vector<ProfileInfo> Profiles(bool isAdaptive, ClientPriorityType priority);
  virtual void SetPowerState(uint64_t clientId, QVRCapture::StreamType streamType,
                             QVRPowerState::State state);
  virtual QVRPowerState::State QueryPowerState(QVRCapture::StreamType streamType) const;
  virtual std::shared_ptr<CaptureDeviceBase::IClientStreamingUpdatesSubscription>
  SubscribeClientStreamingUpdate(
      std::function<void(ClientsNotification::DeviceStreamingInfo)> subscriber);
  virtual ClientsNotification::DeviceStreamingInfo QueryDeviceStreamingInfo();
  virtual void Pause();
  virtual void Resume();
  virtual void Resumed();
  virtual void CreateStreamPins(std::vector<ProfileSet> sets) = 0;
  virtual void CloseIdlePins(std::vector<ProfileSet> sets) = 0;
  virtual bool PinCoversStream(QVRCapture::StreamType key, QVRCapture::StreamType type) = 0;

  // The mask of running streams that must change to admit the request (0: none); throws when
  // the request must be refused. Expects the manager's lock to be held.
  QVRCapture::StreamType ProfileChangeRequired(const StreamStartParameters& parameters);

  // The queue callbacks' work: removal of a client object, removal of a client id's power
  // requests.
  void RemoveClient(const ActiveStreamClientBase& client);
  void RemoveClient(boost::optional<uint64_t> clientId);
  // Gives every pin the power state its streams' clients ask for.
  void ApplyPowerStates();

  // What runs, for the owner's diagnostics and for tests: key and profile set of every pin.
  std::vector<std::pair<QVRCapture::StreamType, ProfileSet>> PinProfiles();
  bool IsPaused();

 protected:
  // Builds a pin in place for `key` and files it; on a throw the map keeps no entry for it.
  void CreatePin(QVRCapture::StreamType key, const ProfileSet& set);
  // Takes the pin out of the map (under the short lock) and destroys it outside that lock.
  void ErasePin(QVRCapture::StreamType key);
  void ClearPins();
  // After a pin could not be built: the clients of `sets` whose streams no running pin serves
  // get JV_3D_BUFFER_FLAG_ERROR, as from a failed stream, and are dropped. Manager's lock held.
  void DropUnservedClients(const std::vector<ProfileSet>& sets);
  // Keys of the running pins, ascending.
  std::vector<QVRCapture::StreamType> PinKeys();

  // Stops the four queue workers and waits for them; queued items are not run. Every class
  // that implements the slots calls it in its destructor, since the workers call the slots.
  void StopWorkers();

  void OnPinEvent(StreamPin::Events event, QVRCapture::StreamType key);
  void OnPinFailure(QVRCapture::StreamType key);
  void PublishStreamingInfo();

  PowerManager m_powerManager;
  std::shared_ptr<ICameraWrapper> m_cameraWrapper;
  PinMap m_streamPins;
  // The pin map's own short lock (see the file comment).
  std::mutex m_pinMapMutex;
  std::mutex m_mutex;
  CaptureDeviceClientNotifiation m_notification;
  std::shared_ptr<ClientIdRemovalQueue> m_idQueue;
  std::shared_ptr<ActiveStreamRemovalQueue> m_removalQueue;
  ClientManager m_clientManager;
  kolva::AsyncCallbackQueue<bool> m_updateQueue;
  kolva::AsyncCallbackQueue<QVRCapture::StreamType> m_pinFailureQueue;
  bool m_paused = false;
};

class ZantoStreamPinManager : public StreamPinManagerBase {
 public:
  explicit ZantoStreamPinManager(const std::shared_ptr<ICameraWrapper>& cameraWrapper)
      : StreamPinManagerBase(cameraWrapper) {}
  // The workers call this class's slots: they stop before this part of the object goes.
  ~ZantoStreamPinManager() override { StopWorkers(); }

  void CreateStreamPins(std::vector<ProfileSet> sets) override;
  void CloseIdlePins(std::vector<ProfileSet> sets) override;
  bool PinCoversStream(QVRCapture::StreamType key, QVRCapture::StreamType type) override;
};

}  // namespace nox

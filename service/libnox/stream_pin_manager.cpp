/*
 * Keeps the running camera pins in step with the clients registered for them. An admission is
 * checked against the running pins, may displace clients and their pins, builds what is lacking
 * and only then registers the newcomer. Removals and pin failures come back through queue workers,
 * which shrink or rebuild the pin map. Pins reach clients only through callbacks that hand frames
 * and flags to the client manager under the pin's key. The base class does admission, locking and
 * power. The derived class decides how profile sets map to pins, through CreateStreamPins,
 * CloseIdlePins and PinCoversStream.
 */
#include "service/libnox/stream_pin_manager.h"

#include <exception>
#include <iterator>
#include <tuple>
#include <utility>

#include "core/logging/log_utils.h"
#include "service/common/exceptions.h"
#include "service/common/scope_log.h"

namespace nox {

namespace {

constexpr int32_t kStatusItemUnavailable = -3;
constexpr int32_t kStatusDeviceBusy = -203;
// All bits are set, so as a mask it overlaps any nonzero stream type.
constexpr int32_t kAllStreams = -1;
// Pin keys beside colour (1): depth with infrared, and the three streams synchronised.
constexpr auto kDepthIrKey = static_cast<QVRCapture::StreamType>(6);
// 7 shares bits with colour (1) and with 6, so Meets holds for it against either; code that wants
// only the synchronised pin compares with == instead.
constexpr auto kSyncedKey = static_cast<QVRCapture::StreamType>(7);

// Tests overlap, not equality: 6 meets 2 (6 & 2 = 2) but not 1 (6 & 1 = 0), and a zero mask meets
// nothing.
bool Meets(int32_t a, int32_t b) { return (a & b) != 0; }

// The profiles of `set` whose stream type meets `key`, as the pin of that key runs them.
ProfileSet PinSetFor(QVRCapture::StreamType key, const ProfileSet& set) {
  ProfileSet pinSet;
  pinSet.synced = set.synced;
  for (const ProfileInfo& p : set.profiles) {
    if (Meets(p.streamType, key)) pinSet.profiles.push_back(p);
  }
  // Recomputed from the profiles kept, not copied from the request: ApplyPowerStates queries the
  // power state of this mask, so it must name only streams this pin runs. With key 6, a request
  // for types 1, 2 and 4 keeps just 2 and 4.
  pinSet.streams = StreamMaskOf(pinSet.profiles);
  return pinSet;
}

// Queue work runs on a worker whose queue delivers nothing more once a callback throws: every
// item is caught and logged here, so one failure never ends the removals for the device's life.
template <class Work>
void RunQueueItem(Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  } catch (...) {
    TSSDK_LOG(qvrlog::kError, "Unknown exception in a stream-pin manager queue");
  }
}

}  // namespace

// Members are initialised in the header's declaration order, not in the order of this list. Both
// removal queues must therefore stay declared before m_clientManager, which is handed them here.
StreamPinManagerBase::StreamPinManagerBase(const std::shared_ptr<ICameraWrapper>& cameraWrapper)
    : m_cameraWrapper(cameraWrapper),
      m_idQueue(std::make_shared<ClientIdRemovalQueue>(
          [this](boost::optional<uint64_t> id) { RunQueueItem([&] { RemoveClient(id); }); })),
      m_removalQueue(std::make_shared<ActiveStreamRemovalQueue>(
          [this](std::reference_wrapper<ActiveStream> stream) {
            // The reference wrapper owns nothing: the stream has to stay alive until its queued
            // removal has run.
            RunQueueItem([&] { RemoveClient(static_cast<ActiveStreamClientBase&>(stream.get())); });
          })),
      m_clientManager(m_idQueue, m_removalQueue),
      m_updateQueue([this](bool) { RunQueueItem([&] { PublishStreamingInfo(); }); }),
      m_pinFailureQueue(
          [this](QVRCapture::StreamType key) { RunQueueItem([&] { OnPinFailure(key); }); }) {}

// The workers stop first because their callbacks use the pins and the client manager that the next
// steps take apart.
StreamPinManagerBase::~StreamPinManagerBase() {
  StopWorkers();
  // Needed although the map is a member: m_streamPins is declared before m_clientManager and so
  // would be destroyed after it, while the pins' handlers still hold a raw pointer to the client
  // manager.
  RunQueueItem([&] { ClearPins(); });
  RunQueueItem([&] {
    m_clientManager.ClientSafeExecute(QVRCapture::STREAM_TYPE_ANY,
                                      [](const std::shared_ptr<ActiveStream>& client) {
                                        client->OnServiceMessage(JV_3D_BUFFER_FLAG_DEVICE_LOST);
                                      });
  });
}

// A ZantoStreamPinManager comes through here twice, from its own destructor and then from the
// base's, so stopping a stopped queue must do no harm. Each queue has its own guard, so a failure
// in one does not leave the others running.
void StreamPinManagerBase::StopWorkers() {
  // The callbacks catch their own failures, so Stop has nothing to rethrow; the guard keeps the
  // destructors from ever throwing.
  RunQueueItem([&] { m_idQueue->Stop(); });
  RunQueueItem([&] { m_removalQueue->Stop(); });
  RunQueueItem([&] { m_updateQueue.Stop(); });
  RunQueueItem([&] { m_pinFailureQueue.Stop(); });
}

std::shared_ptr<ActiveStreamClientBase> StreamPinManagerBase::AddClient(
    const StreamStartParameters& parameters) {
  // The level is checked first so that the parameter string is built only when it will be logged.
  if (tssdk::g_logUtil.logger->IsLevelEnabled(qvrlog::kInfo)) {
    TSSDK_LOG_TEXT(qvrlog::kInfo, parameters.ToString());
  }
  ProfileSet set = parameters.profileSet;
  if (!m_cameraWrapper->IsStreamProfileSetValid(set)) {
    throw CameraStatusException("Invalid Stream Profile Set", kStatusItemUnavailable);
  }
  const auto tooManySdkClients = [&] {
    // The newcomer is not registered yet, hence the + 1: with 4 counted, 4 + 1 = 5 passes; with 5
    // counted, 6 > 5 refuses. Other priorities are not limited here.
    return parameters.priority == kClientPrioritySdk &&
           m_clientManager.CountClients(kAllStreams, kClientPrioritySdk) + 1 > kMaxSdkClients;
  };
  // The early answer spares the lock; the count under the lock below is the one that holds,
  // since two admissions may pass the early one together.
  if (tooManySdkClients()) {
    throw CameraStatusException("Cannot add more than 5 SDK clients.", kStatusDeviceBusy);
  }

  std::lock_guard<std::mutex> lock(m_mutex);
  if (tooManySdkClients()) {
    throw CameraStatusException("Cannot add more than 5 SDK clients.", kStatusDeviceBusy);
  }
  const QVRCapture::StreamType mask = ProfileChangeRequired(parameters);
  if (mask != 0) {
    // The notice goes out before DropClients, while the client manager can still find these
    // clients by the mask.
    m_clientManager.ClientSafeExecute(mask, [](const std::shared_ptr<ActiveStream>& client) {
      client->OnServiceMessage(JV_3D_BUFFER_FLAG_DATAINFOCHANGED);
    });
    m_clientManager.DropClients(mask);
    for (QVRCapture::StreamType key : PinKeys()) {
      // A pin goes as a whole when any of its streams is in the mask: mask 2 takes down pin 6 or
      // pin 7 but leaves pin 1. Clients that stay registered have their sets in the list below,
      // from which missing pins are built again.
      if (Meets(key, mask)) ErasePin(key);
    }
  }
  std::vector<ProfileSet> sets = m_clientManager.ProfileSets();
  // A copy, because sets is moved away below and the failure path needs the running clients' sets
  // without the newcomer's.
  const std::vector<ProfileSet> running = sets;
  sets.push_back(parameters.profileSet);
  try {
    CreateStreamPins(std::move(sets));
  } catch (const std::exception&) {
    // The pins it took down for the newcomer may have served others: they are not left
    // waiting. The newcomer hears of it from the exception.
    DropUnservedClients(running);
    throw;
  }
  // Registered only once the pins exist, so a failed build leaves no newcomer to undo. Its power
  // request must be recorded before ApplyPowerStates, which reads the states back from the power
  // manager.
  std::shared_ptr<ActiveStream> stream = m_clientManager.AddClient(parameters, m_removalQueue);
  m_powerManager.SetPowerState(parameters, std::weak_ptr<ActiveStreamClientBase>(stream));
  ApplyPowerStates();
  // Subscribers are told from the queue's worker, not from this thread, which still holds the
  // manager's lock.
  m_updateQueue.Post(false, false);
  return stream;
}

// Compares each requested profile with each profile the pins run and collects the running streams
// that cannot stay as they are. Without a conflict the mask is zero and the running pins are
// shared; with one, the priorities of the clients on those streams come into play.
QVRCapture::StreamType StreamPinManagerBase::ProfileChangeRequired(
    const StreamStartParameters& parameters) {
  if (m_clientManager.CountClients(kAllStreams, kClientPriorityAny) == 0) {
    TSSDK_LOG(qvrlog::kDebug, "No client, No change.");
    return QVRCapture::STREAM_TYPE_ANY;
  }
  const ProfileSet& request = parameters.profileSet;
  int32_t mask = 0;
  {
    std::lock_guard<std::mutex> mapLock(m_pinMapMutex);
    for (const ProfileInfo& p : request.profiles) {
      for (const auto& [key, pin] : m_streamPins) {
        for (const ProfileInfo& q : pin.Profiles().profiles) {
          if (q.streamType == p.streamType) {
            // The same stream can run with one profile only, so two equivalent requests share it
            // and a differing one marks it as conflicting.
            if (!IsEquivalent(q, p)) mask |= q.streamType;
            continue;
          }
          // Different streams may still exclude each other, so the camera is asked about the two
          // as a set of their own. For a running 1 and a requested 2, streams is 3, and a refusal
          // marks only the running stream, 1.
          ProfileSet pair;
          pair.profiles = {q, p};
          pair.synced = request.synced;
          pair.streams = q.streamType | p.streamType;
          if (!m_cameraWrapper->IsStreamProfileSetValid(pair)) mask |= q.streamType;
        }
      }
    }
  }
  if (mask == 0) {
    TSSDK_LOG(qvrlog::kDebug, "No profile change.");
    return QVRCapture::STREAM_TYPE_ANY;
  }
  // Only clients on the conflicting streams count here. A newcomer above their top priority gets
  // the mask back, and AddClient takes those streams down; one below it is refused.
  const ClientPriorityType top = m_clientManager.TopPriority(mask);
  const ClientPriorityType own = parameters.priority;
  if (own > top) {
    TSSDK_LOG(qvrlog::kDebug, "Different profile, and new client has higher priority.");
    return static_cast<QVRCapture::StreamType>(mask);
  }
  if (own < top) {
    throw CameraStatusException(
        "Conflicted Stream already active with different client with higher priority",
        kStatusDeviceBusy);
  }
  if (parameters.adaptiveness == AdaptivenessType::Adaptive &&
      !m_clientManager.AllAdaptive(mask, own)) {
    throw CameraStatusException(
        "Stream already active with different non-adaptive client with equal priority",
        kStatusDeviceBusy);
  }
  TSSDK_LOG(qvrlog::kDebug,
            "Different profile, and new client is normal, and all active clients are adaptive.");
  return static_cast<QVRCapture::StreamType>(mask);
}

// Starts from all camera profiles and narrows them pin by pin. Where the running clients bind the
// caller, the pin's own profiles replace the choices for the streams it covers.
std::vector<ProfileInfo> StreamPinManagerBase::Profiles(bool isAdaptive,
                                                        ClientPriorityType priority) {
  std::vector<ProfileInfo> list = m_cameraWrapper->StreamProfiles();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [key, set] : PinProfiles()) {
    const ClientPriorityType top = m_clientManager.TopPriority(key);
    // Nobody on this pin ranks as high as the caller, so its profiles do not limit the list.
    if (top < priority) continue;
    const bool allAdaptive = m_clientManager.AllAdaptive(key, priority);
    if (top > priority || !allAdaptive || isAdaptive) {
      std::vector<ProfileInfo> kept;
      for (const ProfileInfo& p : list) {
        // Goes by the streams the key covers, not by those the pin runs: a pin 6 running only type
        // 2 also removes the type 4 profiles, and only its type 2 profile is put back.
        if (!PinCoversStream(key, p.streamType)) kept.push_back(p);
      }
      kept.insert(kept.end(), set.profiles.begin(), set.profiles.end());
      list = std::move(kept);
    }
  }
  return list;
}

void StreamPinManagerBase::RefreshPins() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<ProfileSet> sets = m_clientManager.ProfileSets();
  // Closing must come first. Once no synchronised set is left, a remaining pin 7 would meet both
  // colour and 6, and CreateStreamPins would take the separate pins as present.
  CloseIdlePins(sets);
  try {
    CreateStreamPins(sets);
  } catch (const std::exception& e) {
    // Handled here, so the removal that asked for the refresh still publishes and applies the
    // power states.
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
    DropUnservedClients(sets);
  }
}

void StreamPinManagerBase::DropUnservedClients(const std::vector<ProfileSet>& sets) {
  int served = 0;
  for (QVRCapture::StreamType key : PinKeys()) served |= key;
  int unserved = 0;
  // Example: with only pin 1 running, a set with streams 7 gives 7 & ~1 = 6, so clients on depth
  // or infrared get the error and are dropped.
  for (const ProfileSet& set : sets) unserved |= set.streams & ~served;
  if (unserved == 0) return;
  const auto mask = static_cast<QVRCapture::StreamType>(unserved);
  m_clientManager.ClientSafeExecute(mask, [](const std::shared_ptr<ActiveStream>& client) {
    client->OnServiceMessage(JV_3D_BUFFER_FLAG_ERROR);
  });
  m_clientManager.DropClients(mask);
}

void StreamPinManagerBase::SetPowerState(uint64_t clientId, QVRCapture::StreamType streamType,
                                         QVRPowerState::State state) {
  NOX_SCOPE_LOG();
  m_powerManager.SetPowerState(clientId, streamType, state);
  ApplyPowerStates();
}

QVRPowerState::State StreamPinManagerBase::QueryPowerState(
    QVRCapture::StreamType streamType) const {
  NOX_SCOPE_LOG();
  return m_powerManager.QueryPowerState(streamType);
}

std::shared_ptr<CaptureDeviceBase::IClientStreamingUpdatesSubscription>
StreamPinManagerBase::SubscribeClientStreamingUpdate(
    std::function<void(ClientsNotification::DeviceStreamingInfo)> subscriber) {
  return m_notification.SubscribeClientStreamingUpdate(std::move(subscriber));
}

ClientsNotification::DeviceStreamingInfo StreamPinManagerBase::QueryDeviceStreamingInfo() {
  return m_notification.QueryDeviceStreamingInfo();
}

void StreamPinManagerBase::Pause() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // CreatePin passes this flag on, so a pin built during the pause starts suspended and waits for
  // Resumed.
  m_paused = true;
  std::vector<QVRCapture::StreamType> keys = PinKeys();
  TSSDK_LOG(qvrlog::kDebug, "m_streamPins: %d", static_cast<int>(keys.size()));
  // Only the manager's lock changes the map's shape, and it is held: the pins stay put.
  for (auto& entry : m_streamPins) entry.second.Pause();
}

// Leaves m_paused set: pins built between this call and Resumed still start suspended.
void StreamPinManagerBase::Resume() {
  std::lock_guard<std::mutex> lock(m_mutex);
  TSSDK_LOG(qvrlog::kDebug, "m_streamPins: %d", static_cast<int>(PinKeys().size()));
  for (auto& entry : m_streamPins) {
    // Caught per pin, so one stream that fails to restart does not keep the others from trying.
    try {
      entry.second.Resume();
    } catch (const std::exception& e) {
      TSSDK_LOG_TEXT(qvrlog::kError, e.what());
    }
  }
}

void StreamPinManagerBase::Resumed() {
  std::lock_guard<std::mutex> lock(m_mutex);
  TSSDK_LOG(qvrlog::kDebug, "m_streamPins: %d", static_cast<int>(PinKeys().size()));
  for (auto& entry : m_streamPins) {
    try {
      entry.second.Resumed();
    } catch (const std::exception& e) {
      TSSDK_LOG_TEXT(qvrlog::kError, e.what());
    }
  }
  // Cleared under the same lock that CreatePin's callers hold, so no pin can be built suspended
  // after the walk above has passed and then miss its Resumed.
  m_paused = false;
}

void StreamPinManagerBase::RemoveClient(const ActiveStreamClientBase& client) {
  NOX_SCOPE_LOG();
  // The client must be gone from the client manager before RefreshPins, which counts clients to
  // find idle pins. Power states come last, so that pins built by the refresh receive theirs too.
  m_clientManager.RemoveClient(client);
  m_powerManager.RemoveClient(client);
  RefreshPins();
  m_updateQueue.Post(false, false);
  ApplyPowerStates();
}

void StreamPinManagerBase::RemoveClient(boost::optional<uint64_t> clientId) {
  NOX_SCOPE_LOG();
  // An empty id is ignored. Removal by id withdraws power requests only; pins and registered
  // clients stay as they are.
  if (!clientId) return;
  m_powerManager.RemoveClient(*clientId);
  ApplyPowerStates();
}

void StreamPinManagerBase::ApplyPowerStates() {
  // Under the short lock only: this runs on paths that must not wait for the manager's lock,
  // and no pin is built or destroyed while the short lock is held.
  std::lock_guard<std::mutex> mapLock(m_pinMapMutex);
  for (auto& [key, pin] : m_streamPins) {
    pin.SetPowerState(m_powerManager.QueryPowerState(
        static_cast<QVRCapture::StreamType>(pin.Profiles().streams)));
  }
}

std::vector<std::pair<QVRCapture::StreamType, ProfileSet>> StreamPinManagerBase::PinProfiles() {
  std::lock_guard<std::mutex> mapLock(m_pinMapMutex);
  std::vector<std::pair<QVRCapture::StreamType, ProfileSet>> result;
  for (const auto& [key, pin] : m_streamPins) result.emplace_back(key, pin.Profiles());
  return result;
}

bool StreamPinManagerBase::IsPaused() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_paused;
}

void StreamPinManagerBase::CreatePin(QVRCapture::StreamType key, const ProfileSet& set) {
  // A raw pointer into this manager: the pins must be destroyed before m_clientManager, which the
  // destructor sees to.
  ClientManager* clients = &m_clientManager;
  auto handler = std::make_shared<StreamClientHandler>();
  handler->flagCallback = [clients, key](_Jv3dBufferFlag flag) {
    clients->OnServiceMessage(key, flag);
  };
  handler->bufferCallback = [clients, key](IJv3dBuffer* buffer, _JvSampleMetaData* metaData) {
    clients->OnBufferAvailable(key, buffer, metaData);
  };
  // Built in a node of its own, outside the short lock (a pin's start talks to the camera),
  // then spliced in: the pin never moves.
  PinMap staging;
  // The pin can be neither copied nor moved, so piecewise construction builds it inside the node
  // from its arguments. If that throws, only staging is lost and m_streamPins is untouched.
  staging.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                  std::forward_as_tuple(
                      m_cameraWrapper, key, PinSetFor(key, set), handler,
                      [this](StreamPin::Events event, QVRCapture::StreamType pinKey) {
                        OnPinEvent(event, pinKey);
                      },
                      m_paused));
  std::lock_guard<std::mutex> mapLock(m_pinMapMutex);
  // Callers make sure the key is absent. On a duplicate the map would keep the old pin, and the
  // new one would be destroyed at once, under the short lock.
  m_streamPins.insert(staging.extract(key));
}

void StreamPinManagerBase::ErasePin(QVRCapture::StreamType key) {
  PinMap::node_type node;
  {
    std::lock_guard<std::mutex> mapLock(m_pinMapMutex);
    // For a key not in the map this yields an empty node, and the call changes nothing.
    node = m_streamPins.extract(key);
  }
  // The pin's end waits for its capture procedure, which may be delivering to a client: never
  // under the short lock.
}

void StreamPinManagerBase::ClearPins() {
  // Declared outside the locked block, so the pins are destroyed after the short lock is released.
  PinMap gone;
  {
    std::lock_guard<std::mutex> mapLock(m_pinMapMutex);
    gone.swap(m_streamPins);
  }
}

// Returns a copy, so callers can erase pins while looping over the keys, without broken iterators
// and without holding the short lock, which ErasePin takes itself.
std::vector<QVRCapture::StreamType> StreamPinManagerBase::PinKeys() {
  std::lock_guard<std::mutex> mapLock(m_pinMapMutex);
  std::vector<QVRCapture::StreamType> keys;
  for (const auto& entry : m_streamPins) keys.push_back(entry.first);
  return keys;
}

void StreamPinManagerBase::OnPinEvent(StreamPin::Events event, QVRCapture::StreamType key) {
  // Only posts. Destroying a pin waits for its capture procedure, so a notice raised from that
  // procedure must not erase the pin on the same thread.
  if (event == StreamPin::StreamFailed) m_pinFailureQueue.Post(key, false);
}

void StreamPinManagerBase::OnPinFailure(QVRCapture::StreamType key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ErasePin(key);
  m_clientManager.DropClients(key);
}

void StreamPinManagerBase::PublishStreamingInfo() {
  ClientsNotification::DeviceStreamingInfo info{};
  info.deviceModel = static_cast<int32_t>(m_cameraWrapper->DeviceModel());
  const std::vector<int>& types = m_cameraWrapper->StreamTypes();
  info.numOfStreams = static_cast<int32_t>(types.size());
  // The second bound keeps writes inside the fixed array. Entries not reached stay zero from the
  // initialisation above.
  for (size_t i = 0; i < types.size() && i < ClientsNotification::DeviceStreamingInfo::kMaxStreams;
       ++i) {
    const int all = m_clientManager.CountClients(types[i], kClientPriorityAny);
    const int bridge = m_clientManager.CountClients(types[i], kClientPriorityBridge);
    // Holds the total and the total without bridge clients: 3 clients, 1 of them a bridge, give 3
    // and 2.
    info.streams[i] = {types[i], all, all - bridge};
  }
  m_notification.OnClientStreamingUpdate(info);
}

void ZantoStreamPinManager::CreateStreamPins(std::vector<ProfileSet> sets) {
  for (const ProfileSet& set : sets) {
    // Read again for each set, since earlier sets may have added or cleared pins. The first set
    // that needs a pin decides its profiles; later sets share it.
    const std::vector<QVRCapture::StreamType> keys = PinKeys();
    if (set.synced) {
      bool haveSynced = false;
      for (QVRCapture::StreamType key : keys) haveSynced |= key == kSyncedKey;
      if (haveSynced) continue;
      // Pin 7 takes over all three streams, so separate pins must not keep running beside it.
      // Later unsynchronised sets find that 7 meets both their groups and build nothing.
      ClearPins();
      CreatePin(kSyncedKey, set);
      continue;
    }
    bool haveColour = false;
    bool haveDepthIr = false;
    for (QVRCapture::StreamType key : keys) {
      haveColour |= Meets(key, QVRCapture::STREAM_TYPE_COLOR);
      haveDepthIr |= Meets(key, kDepthIrKey);
    }
    // For streams 3 both groups are needed (3 & 1 = 1, 3 & 6 = 2), and just the one without a
    // running pin is built.
    const bool needColour = Meets(set.streams, QVRCapture::STREAM_TYPE_COLOR) && !haveColour;
    const bool needDepthIr = Meets(set.streams, kDepthIrKey) && !haveDepthIr;
    if (needColour) CreatePin(QVRCapture::STREAM_TYPE_COLOR, set);
    if (needDepthIr) CreatePin(kDepthIrKey, set);
  }
}

void ZantoStreamPinManager::CloseIdlePins(std::vector<ProfileSet> sets) {
  bool noneSynced = true;
  for (const ProfileSet& set : sets) noneSynced &= !set.synced;
  for (QVRCapture::StreamType key : PinKeys()) {
    const bool idle = m_clientManager.CountClients(key, kClientPriorityAny) == 0;
    // Pin 7 also goes while clients still use it, once none of their sets is synchronised;
    // RefreshPins then builds separate pins for them. With no sets at all, noneSynced stays true.
    if (idle || (key == kSyncedKey && noneSynced)) ErasePin(key);
  }
}

bool ZantoStreamPinManager::PinCoversStream(QVRCapture::StreamType key,
                                            QVRCapture::StreamType type) {
  return Meets(key, type);
}

}  // namespace nox

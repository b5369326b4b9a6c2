/*
 * Combines the power states that clients ask for on each device stream and passes the result to
 * the stream's provider. Clients and providers meet through a key made from two integers, so
 * either side may come first; the Aggregator behind the key keeps the requests until a provider
 * arrives. Stream calls take lock_ first and then the aggregator's mutex_, and the provider is
 * called with both held. Create and Release count references on one shared manager, which the last
 * Release deletes.
 */
#include "core/core/power_manager.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "core/qvr_status.h"

namespace qvrcore {

namespace {

// Guards the process's manager pointer and every count change that can make or end it, so that
// a creation never takes up a manager that its last Release is destroying.
std::mutex g_processLock;
PowerStateManager* g_manager = nullptr;

}  // namespace

// One device stream: the clients' requests and the provider told their combination.
class PowerStateManager::Aggregator {
 public:
  explicit Aggregator(State defaultState) : current_(defaultState), default_(defaultState) {}

  void SetRequest(int id, State state) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_[id] = state;
    Update();
  }
  void RemoveRequest(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.erase(id);
    Update();
  }
  void SetProvider(QVRStreamPowerState* provider) {
    std::lock_guard<std::mutex> lock(mutex_);
    provider_ = provider;
    Update();
  }
  qvrStatus Query(State* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a provider the answer is the provider's own. Without one the caller gets the combined
    // state together with an unsupported status, so that status does not mean the output was left
    // unset.
    if (provider_) return provider_->QueryState(out);
    *out = current_;
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }

 private:
  // 1 only when every request is 1 or more; no request gives the default.
  State Combined() const {
    if (requests_.empty()) return default_;
    // Requests of 1, 0 and 1 combine to 0, while a single request of 3 is capped at 1.
    int32_t state = STATE_C1;
    for (const auto& [id, requested] : requests_) state = std::min<int32_t>(state, requested);
    return static_cast<State>(state);
  }
  void Update() {
    current_ = Combined();
    // The provider is told on each update, even when the combination stays the same. mutex_ is
    // held and not recursive, so SetState must not call back into this stream.
    if (provider_) provider_->SetState(current_);
  }

  std::map<int, State> requests_;
  State current_;
  const State default_;
  QVRStreamPowerState* provider_ = nullptr;
  std::mutex mutex_;
};

PowerStateManager::PowerStateManager() = default;

PowerStateManager::~PowerStateManager() = default;

qvrStatus PowerStateManager::Create(int cuid, QVRBase** instance) {
  if (!instance) return QVR_STATUS_HANDLE_INVALID;
  // Checked before the manager is touched, so a refused id takes no reference.
  if (cuid != QVRPowerStateServiceClient::CUID && cuid != QVRPowerState::CUID &&
      cuid != QVRPowerStateServiceProvider::CUID) {
    *instance = nullptr;
    return QVR_STATUS_HANDLE_INVALID;
  }
  PowerStateManager* manager;
  {
    std::lock_guard<std::mutex> lock(g_processLock);
    if (g_manager) {
      g_manager->refs_.fetch_add(1);
    } else {
      g_manager = new (std::nothrow) PowerStateManager();
      if (!g_manager) {
        *instance = nullptr;
        return QVR_STATUS_ALLOC_FAILED;
      }
    }
    manager = g_manager;
  }
  *instance = manager->QueryInstance(cuid);
  return QVR_STATUS_NO_ERROR;
}

QVRBase* PowerStateManager::QueryInstance(int cuid) {
  if (cuid == QVRPowerStateServiceClient::CUID || cuid == QVRPowerStateServiceClient::CUID2 ||
      cuid == 0) {
    return static_cast<QVRPowerStateServiceClient*>(this);
  }
  if (cuid == QVRPowerStateServiceProvider::CUID) {
    return static_cast<QVRPowerStateServiceProvider*>(this);
  }
  if (cuid == QVRPowerState::CUID) return static_cast<QVRPowerState*>(this);
  if (cuid == QVRAddRef::CUID) return reinterpret_cast<QVRBase*>(static_cast<QVRAddRef*>(this));
  return nullptr;
}

void PowerStateManager::Release() {
  {
    std::lock_guard<std::mutex> lock(g_processLock);
    if (refs_.fetch_sub(1) != 1) return;
    // Cleared under the lock before the delete, so a Create that comes next makes a new manager.
    if (g_manager == this) g_manager = nullptr;
  }
  delete this;
}

int PowerStateManager::AddRef() { return refs_.fetch_add(1) + 1; }

// For a non-negative second, first fills the upper 32 bits and second the lower: (1, 2) gives
// 0x100000002.
uint64_t PowerStateManager::ProviderKey(int first, int second) {
  return static_cast<uint64_t>(static_cast<int64_t>(first)) << 32 |
         static_cast<uint64_t>(static_cast<int64_t>(second));
}

// Hashes the hex text of the three numbers with 64-bit FNV-1a and keeps the low 32 bits, so equal
// arguments give the same id. The longest text, 24 digits and a newline, fits the buffer.
int PowerStateManager::ClientId(unsigned first, int second, int client) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%X%X%X\n", first, static_cast<unsigned>(second),
                              static_cast<unsigned>(client));
  uint64_t hash = 0xCBF29CE484222325ull;
  for (int i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(text[i]);
    hash *= 0x100000001B3ull;
  }
  return static_cast<int>(static_cast<uint32_t>(hash));
}

PowerStateManager::Aggregator& PowerStateManager::AggregatorOf(uint64_t key) {
  // The caller must hold lock_. A key seen for the first time gets an aggregator, which then stays
  // for the manager's lifetime.
  auto& slot = providers_[key];
  if (!slot) slot = std::make_unique<Aggregator>(STATE_C0);
  return *slot;
}

int PowerStateManager::RegisterClient(unsigned first, int second, int client) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int id = ClientId(first, second, client);
  // Only the stream is noted here; the client has no part in the combination until it requests a
  // state.
  clients_[id] = ProviderKey(static_cast<int>(first), second);
  return id;
}

qvrStatus PowerStateManager::ResetClient(int id) { return RequestState(id, STATE_C0); }

qvrStatus PowerStateManager::ReleaseClient(int id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto client = clients_.find(id);
  if (client == clients_.end()) return QVR_STATUS_POWER_UID_NOT_REGISTERED;
  // Only the request goes; the id stays registered and can request again. ResetClient differs in
  // leaving a C0 request in force.
  AggregatorOf(client->second).RemoveRequest(id);
  return QVR_STATUS_NO_ERROR;
}

qvrStatus PowerStateManager::RequestState(int id, State state) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto client = clients_.find(id);
  if (client == clients_.end()) return QVR_STATUS_POWER_UID_NOT_REGISTERED;
  AggregatorOf(client->second).SetRequest(id, state);
  return QVR_STATUS_NO_ERROR;
}

qvrStatus PowerStateManager::QueryState(int id, State* state) {
  if (!state) return QVR_STATUS_HANDLE_INVALID;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto client = clients_.find(id);
  if (client == clients_.end()) return QVR_STATUS_POWER_UID_NOT_REGISTERED;
  return AggregatorOf(client->second).Query(state);
}

qvrStatus PowerStateManager::RegisterProvider(int first, int second,
                                              QVRStreamPowerState* provider) {
  if (!provider) return QVR_STATUS_HANDLE_INVALID;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto& slot = providers_[ProviderKey(first, second)];
  if (!slot) slot = std::make_unique<Aggregator>(globalState_);
  // Requests made before the provider came are kept, so SetProvider hands it their combination at
  // once. The bare pointer is stored and must stay valid until it is unregistered or replaced.
  slot->SetProvider(provider);
  if (globalStateSet_) slot->SetRequest(0, globalState_);
  return QVR_STATUS_NO_ERROR;
}

qvrStatus PowerStateManager::UnregisterProvider(int first, int second) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto found = providers_.find(ProviderKey(first, second));
  if (found == providers_.end()) return QVR_STATUS_POWER_UID_NOT_REGISTERED;
  found->second->SetProvider(nullptr);
  return QVR_STATUS_NO_ERROR;
}

QVRPowerState::State PowerStateManager::QueryCombinedState() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  int32_t combined = STATE_C1;
  for (auto& [key, aggregator] : providers_) {
    // C1 is the neutral start: a query that fails without writing leaves the result unchanged.
    // With no streams the answer is C1.
    State state = STATE_C1;
    aggregator->Query(&state);
    combined = std::min<int32_t>(combined, state);
  }
  return static_cast<State>(combined);
}

qvrStatus PowerStateManager::SetGlobalState(State state) {
  // The unsigned cast also refuses negative values, since -1 becomes 4294967295.
  if (static_cast<uint32_t>(state) > 1) return QVR_STATUS_PARAM_UNSUPPORTED;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  globalState_ = state;
  globalStateSet_ = true;
  // The global state is one more request, under id 0. A global 0 therefore keeps a stream from
  // reaching 1, while a global 1 still yields to a client's lower request.
  for (auto& [key, aggregator] : providers_) aggregator->SetRequest(0, state);
  return QVR_STATUS_NO_ERROR;
}

qvrStatus PowerStateManager::SetPeriod(int value) {
  if (value < 10) return QVR_STATUS_PARAM_UNSUPPORTED;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  period_ = value;
  return QVR_STATUS_NO_ERROR;
}

int PowerStateManager::QueryPeriod() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return period_;
}

}  // namespace qvrcore

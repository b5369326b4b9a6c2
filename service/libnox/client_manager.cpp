#include "service/libnox/client_manager.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/logging/log_utils.h"

namespace nox {

namespace {

using ReleaseQueue = kolva::AsyncCallbackQueue<ActiveStream*>;

// The release worker of the manager whose pass or query runs on this thread, if any.
thread_local ReleaseQueue* t_releaser = nullptr;

// Marks this thread as one that must not destroy a stream itself, for the guard's scope.
class ReleaseScope {
 public:
  explicit ReleaseScope(ReleaseQueue* releaser) : previous_(t_releaser) { t_releaser = releaser; }
  ~ReleaseScope() { t_releaser = previous_; }
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;

 private:
  ReleaseQueue* previous_;
};

// A stream's destruction waits for its removal, whose consumer may tear down the pin that is
// delivering on this thread, or take the manager's lock held here: inside a pass or a query it
// moves to the release worker.
void DestroyStream(ActiveStream* stream) {
  if (ReleaseQueue* releaser = t_releaser) {
    try {
      releaser->Post(stream, false);
      return;
    } catch (const std::exception& e) {
      TSSDK_LOG_TEXT(qvrlog::kError, e.what());
    }
  }
  delete stream;
}

bool Meets(QVRCapture::StreamType key, int32_t mask) {
  return (static_cast<int32_t>(key) & mask) != 0;
}

}  // namespace

ClientManager::ClientManager(std::shared_ptr<ClientIdRemovalQueue> idQueue,
                             std::shared_ptr<ActiveStreamRemovalQueue> removalQueue)
    : m_idQueue(std::move(idQueue)),
      m_removalQueue(std::move(removalQueue)),
      m_releaser([](ActiveStream* stream) { delete stream; }) {}

ClientManager::~ClientManager() {
  // Everything posted before this item is destroyed when it returns.
  m_releaser.Post(nullptr, true);
}

std::shared_ptr<ActiveStream> ClientManager::AddClient(
    const StreamStartParameters& parameters,
    std::shared_ptr<ActiveStreamRemovalQueue> removalQueue) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::shared_ptr<ActiveStream> stream(new ActiveStream(parameters, std::move(removalQueue)),
                                       DestroyStream);
  m_clients[static_cast<QVRCapture::StreamType>(parameters.profileSet.streams)].push_back(stream);
  return stream;
}

void ClientManager::RemoveClient(const ActiveStreamClientBase& client) {
  ReleaseScope scope(&m_releaser);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [key, list] : m_clients) {
    auto found = std::find_if(list.begin(), list.end(), [&](const std::weak_ptr<ActiveStream>& w) {
      const std::shared_ptr<ActiveStream> stream = w.lock();
      return stream && static_cast<const ActiveStreamClientBase*>(stream.get()) == &client;
    });
    if (found != list.end()) list.erase(found);
  }
  PurgeExpired();
}

void ClientManager::ClientSafeExecute(QVRCapture::StreamType streamType, Action action) {
  std::vector<std::weak_ptr<ActiveStream>> snapshot;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, list] : m_clients)
      if (streamType == 0 || Meets(key, streamType))
        snapshot.insert(snapshot.end(), list.begin(), list.end());
  }
  ReleaseScope scope(&m_releaser);
  const Action run = std::move(action);  // whatever it holds goes inside the scope
  for (std::weak_ptr<ActiveStream>& entry : snapshot) {
    std::shared_ptr<ActiveStream> stream = entry.lock();
    if (!stream) {
      // The stream is being destroyed; its own removal is under way. No id is at hand: the one
      // of another client would drop that client's power request.
      TSSDK_LOG(qvrlog::kWarn, "Client died: %s", std::bad_weak_ptr().what());
      m_idQueue->Post(boost::none, true);
      continue;
    }
    try {
      run(stream);
    } catch (const std::exception& e) {
      TSSDK_LOG(qvrlog::kWarn, "Client died: %s", e.what());
      stream->NoteRemovalPosted();
      m_removalQueue->Post(std::ref(*stream), false);
      entry.reset();
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  PurgeExpired();
}

void ClientManager::OnBufferAvailable(QVRCapture::StreamType streamType, IJv3dBuffer* buffer,
                                      _JvSampleMetaData* metaData) {
  ClientSafeExecute(streamType, [buffer, metaData](const std::shared_ptr<ActiveStream>& stream) {
    stream->OnBufferAvailable(buffer, metaData);
  });
}

void ClientManager::OnServiceMessage(QVRCapture::StreamType streamType, _Jv3dBufferFlag flag) {
  ClientSafeExecute(streamType, [flag](const std::shared_ptr<ActiveStream>& stream) {
    stream->OnServiceMessage(flag);
  });
}

template <class Visit>
void ClientManager::ForEachLive(int32_t mask, Visit visit) {
  ReleaseScope scope(&m_releaser);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [key, list] : m_clients) {
    if (!Meets(key, mask)) continue;
    for (const auto& entry : list)
      if (const std::shared_ptr<ActiveStream> stream = entry.lock()) visit(*stream);
  }
}

int ClientManager::CountClients(int32_t mask, ClientPriorityType priority) {
  int count = 0;
  ForEachLive(mask, [&](const ActiveStream& stream) {
    if (static_cast<int32_t>(priority) == 0 || stream.Priority() == priority) ++count;
  });
  return count;
}

ClientPriorityType ClientManager::TopPriority(int32_t mask) {
  int32_t top = 0;
  ForEachLive(mask == 0 ? -1 : mask, [&](const ActiveStream& stream) {
    top = std::max(top, static_cast<int32_t>(stream.Priority()));
  });
  return static_cast<ClientPriorityType>(top);
}

bool ClientManager::AllAdaptive(int32_t mask, ClientPriorityType priority) {
  bool all = true;
  ForEachLive(mask, [&](const ActiveStream& stream) {
    if (static_cast<int32_t>(stream.Priority()) >= static_cast<int32_t>(priority) &&
        stream.Adaptiveness() != AdaptivenessType::Adaptive)
      all = false;
  });
  return all;
}

std::vector<ProfileSet> ClientManager::ProfileSets() {
  std::vector<ProfileSet> sets;
  ForEachLive(-1, [&](const ActiveStream& stream) { sets.push_back(stream.Profiles()); });
  return sets;
}

void ClientManager::DropClients(int32_t mask) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [key, list] : m_clients)
    if (Meets(key, mask)) list.clear();
}

void ClientManager::PurgeExpired() {
  for (auto& [key, list] : m_clients)
    std::erase_if(list, [](const std::weak_ptr<ActiveStream>& w) { return w.expired(); });
}

}  // namespace nox

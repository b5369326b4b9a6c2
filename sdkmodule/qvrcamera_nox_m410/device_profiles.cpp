// The device's stream profiles: the profile map read from the service, its queries, the check of
// a profile set and the one configuration that connects the device to the service.
#include <algorithm>
#include <cstring>

#include "core/qvr_status.h"
#include "sdkmodule/qvrcamera_nox_m410/device.h"
#include "service/common/sdk_guard.h"
#include "service/common/exceptions.h"

namespace nox {

namespace {

// Turns the service's flat profile list into a map from stream combination to profile sets, and
// checks an application's choice against it before connecting. ReadProfiles fills the map; the
// queries copy sets out of it; ProfilesOf turns a set back into a list that MatchesLocked looks
// up. A slot whose bytes are all zero counts as an absent stream throughout. SetStreamProfileSet
// validates first, then takes the device mutex and, inside it, the profile mutex to check again
// before it adds the client.
bool IsPresent(const QVRCapture::Device::StreamProfile& profile) {
  static const QVRCapture::Device::StreamProfile zero{};
  return std::memcmp(&profile, &zero, sizeof profile) != 0;
}

// Compares position by position, so both lists must be in the same stream order. Only the option
// bits above the low 16 count: 0x10002 and 0x10000 match.
bool ListsMatch(const std::vector<ProfileInfo>& a, const std::vector<ProfileInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].fps != b[i].fps ||
        a[i].format != b[i].format || (a[i].options & ~0xFFFF) != (b[i].options & ~0xFFFF)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Runs with the device mutex held when a service message asks for it, so it must not take that
// mutex itself.
void Device::ReadProfiles() {
  const int priority = m_clientPriority.QueryPriority();
  std::vector<ProfileInfo> list = m_captureDevice->Profiles(
      m_allowProfileChange.load(), static_cast<ClientPriorityType>(priority));
  DeviceProfiles grouped;
  auto rest = list.begin();
  for (int bit : kStreamBits) {
    // Moves this stream's profiles to the front of what is left, keeping their order: D1 C1 D2 C2
    // becomes C1 C2 D1 D2 when C comes first. Profiles of a type outside kStreamBits stay at the
    // tail and are dropped.
    auto end = std::stable_partition(rest, list.end(),
                                     [bit](const ProfileInfo& p) { return p.streamType == bit; });
    if (end != rest) grouped[bit] = std::vector<ProfileInfo>(rest, end);
    rest = end;
  }
  std::lock_guard<std::mutex> lock(m_profileMutex);
  m_profileMap = m_camera->CompleteProfiles(grouped);
}

int Device::QueryStreamProfileSetNum(StreamType scope) {
  return SafeExecute<int, 0>([&] {
    std::lock_guard<std::mutex> lock(m_profileMutex);
    // The scope is an exact key, not a mask: a combination the map does not list gives 0, even if
    // its single streams are there.
    const auto found = m_profileMap.find(scope);
    return found == m_profileMap.end() ? 0 : static_cast<int>(found->second.size());
  });
}

qvrStatus Device::QueryStreamProfileSet(StreamType scope, int index, StreamProfileSet* profiles) {
  return SafeExecuteEx([&]() -> qvrStatus {
    if (!profiles) return QVR_STATUS_HANDLE_INVALID;
    // Index -1 asks for the current configuration, whatever the scope; it is all zero until one
    // has been set.
    if (index == -1) {
      std::lock_guard<std::mutex> lock(m_deviceMutex);
      *profiles = m_profileSet;
      return 0;
    }
    if (index < 0) return QVR_STATUS_ITEM_UNAVAILABLE;
    if (scope == 0) return QVR_STATUS_PARAM_UNSUPPORTED;
    std::lock_guard<std::mutex> lock(m_profileMutex);
    const auto found = m_profileMap.find(scope);
    if (found == m_profileMap.end() || static_cast<size_t>(index) >= found->second.size()) {
      return QVR_STATUS_ITEM_UNAVAILABLE;
    }
    // Streams the set lacks must stay all zero, since that is how IsPresent recognises them when
    // the application hands the set back.
    std::memset(profiles, 0, sizeof *profiles);
    for (const ProfileInfo& p : found->second[static_cast<size_t>(index)]) {
      QVRCapture::Device::StreamProfile& slot = profiles->profiles[StreamIndex(p.streamType)];
      slot = {};
      slot.imageInfo = {p.width, p.height, p.format, 0};
      slot.frameRate.min = slot.frameRate.max = static_cast<float>(p.fps);
      slot.options = p.options;
    }
    return 0;
  });
}

// Lists the present slots in kStreamBits order and counts those with option bit 0x2 before the low
// 16 bits are stripped. Options 0x10002 therefore raise the synced count but are listed as
// 0x10000. The frame rate is taken from max and truncated, so 29.97 becomes 29.
std::vector<ProfileInfo> Device::ProfilesOf(const StreamProfileSet& profiles, int32_t* streams,
                                            int* synced, int* present) const {
  std::vector<ProfileInfo> list;
  *streams = 0;
  *synced = 0;
  *present = 0;
  for (int bit : kStreamBits) {
    const QVRCapture::Device::StreamProfile& slot = profiles.profiles[StreamIndex(bit)];
    if (!IsPresent(slot)) continue;
    *streams |= bit;
    ++*present;
    list.emplace_back(slot.imageInfo.format, static_cast<StreamType>(bit),
                      static_cast<int32_t>(slot.frameRate.max), slot.imageInfo.width,
                      slot.imageInfo.height, slot.options & ~0xFFFF);
    if (slot.options & 0x2) ++*synced;
  }
  return list;
}

// The caller holds the profile mutex.
bool Device::MatchesLocked(int32_t scope, const std::vector<ProfileInfo>& list) const {
  const auto found = m_profileMap.find(scope);
  if (found == m_profileMap.end()) return false;
  for (const auto& set : found->second) {
    if (ListsMatch(set, list)) return true;
  }
  return false;
}

int Device::IsStreamProfileSetValid(StreamProfileSet* profiles) {
  return SafeExecute<int, 0>([&]() -> int {
    if (!profiles) return 0;
    int32_t streams = 0;
    int synced = 0, present = 0;
    const std::vector<ProfileInfo> list = ProfilesOf(*profiles, &streams, &synced, &present);
    if (present == 0) return 0;
    {
      std::lock_guard<std::mutex> lock(m_profileMutex);
      if (!MatchesLocked(streams, list)) return 0;
    }
    // A single stream without the sync option needs no more than its match in the map; the service
    // is asked only about the other sets.
    if (present == 1 && synced == 0) return 1;
    // Sync is all or nothing: two streams present with one synced are refused.
    if (synced != 0 && synced != present) return 0;
    ProfileSet set;
    set.profiles = list;
    set.synced = synced != 0;
    set.streams = streams;
    return m_captureDevice->IsStreamProfileSetValid(set) ? 1 : 0;
  });
}

qvrStatus Device::SetStreamProfileSet(StreamProfileSet* profiles) {
  return SafeExecuteEx([&]() -> qvrStatus {
    if (!profiles) return QVR_STATUS_HANDLE_INVALID;
    if (!IsStreamProfileSetValid(profiles)) return QVR_STATUS_PARAM_UNSUPPORTED;
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    // One configuration per device: once a client has been added, further calls end here.
    if (m_activeStream) return QVR_STATUS_DEVICE_BUSY;
    int32_t streams = 0;
    int synced = 0, present = 0;
    const std::vector<ProfileInfo> list = ProfilesOf(*profiles, &streams, &synced, &present);
    {
      std::lock_guard<std::mutex> profileLock(m_profileMutex);
      // The map may have been replaced since the check above, which ran without the device mutex.
      if (!MatchesLocked(streams, list)) throw CameraStatusException(-1);
    }
    StreamStartParameters parameters;
    parameters.adaptiveness =
        m_allowProfileChange.load() ? AdaptivenessType::Adaptive : AdaptivenessType::Normal;
    parameters.priority = static_cast<ClientPriorityType>(m_clientPriority.QueryPriority());
    parameters.handler = m_handler;
    parameters.clientId = reinterpret_cast<uint64_t>(&m_session);
    parameters.profileSet.profiles = list;
    parameters.profileSet.synced = synced != 0;
    parameters.profileSet.streams = streams;
    m_profileSet = *profiles;
    m_streams = streams;
    // Neither a frame nor an error from before this configuration may reach its reads.
    m_bufferedSample.reset();
    m_lastServiceError.reset();
    // If this throws, m_activeStream stays empty and reads keep failing with
    // QVR_STATUS_INIT_FAILED. Callbacks that arrive early wait for the device mutex held here, so
    // they find the state complete.
    m_activeStream = m_captureDevice->AddClient(parameters);
    // Imported depth frames get the projection's serializable attached, so the projection is made
    // before the first of them can be handled.
    if (m_streams & QVRCapture::STREAM_TYPE_DEPTH) EnsureProjection();
    for (int bit : kStreamBits) {
      if (!(m_streams & bit)) continue;
      m_powerStateProviders.push_back(std::make_shared<PowerStateProvider>(
          m_captureDevice, static_cast<StreamType>(bit), m_session, m_camera));
    }
    return 0;
  });
}

}  // namespace nox

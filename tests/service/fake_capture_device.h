// A scripted capture device for the tests of the service's COM objects and of the virtual
// camera's bridge: profiles, values and statuses the test sets; every call recorded (AddClient's
// parameters, each client's Shutdown); frames written into a real named frame-pool section and,
// like flags, pushed to every live client's handler on the test's thread; the streaming picture
// kept from the live clients and pushed to subscribers on every change; and any operation made to
// throw any kind of exception.
//
// Like the pipeline, a client whose callback throws (or whose handler has gone) is dropped: it
// gets nothing more, and "Client died: %s" is logged at warning level. Deliveries are serialised;
// a client's Shutdown waits for one in progress, so nothing reaches a client after its Shutdown
// returns. A client's own callback must therefore not shut its stream down.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/atl/atlbase.h"
#include "core/logging/log_utils.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/capture_device_base.h"
#include "service/libnox/client_streaming_notification.h"
#include "service/common/exceptions.h"
#include "service/libnox/frame_buffer.h"
#include "service/libnox/frame_buffer_pool.h"
#include "service/common/image_wrapper.h"

namespace tstest {

// The operations of the capture device, for scripting failures and counting calls.
enum class DeviceOp {
  Name,
  Profiles,
  AddClient,
  IsStreamProfileSetValid,
  SubscribeClientStreamingUpdate,
  QueryDeviceStreamingInfo,
  GetDeviceInfo,
  SetPowerState,
  QueryPowerState,
  QueryPlatformCameraInfo,
  SetPlatformCameraResolution,
  DeviceModel,
  QueryPropertyInfo,
  QueryProperty,
  QueryPropertyAuto,
  SetPropertyAuto,
  SetProperty,
  GetSerializedProjectionSize,
  GetSerializedProjectionData,
};

// Every kind of exception a capture device's operation might raise.
enum class Raise {
  None,
  CameraStatus,     // nox::CameraStatusException with the scripted status
  ItemUnavailable,  // nox::ItemUnavailableException (-3)
  NullPointer,      // nox::nullptr_exception
  InvalidArgument,  // std::invalid_argument
  BadWeakPtr,       // std::bad_weak_ptr
  Runtime,          // std::runtime_error
  OutOfRange,       // std::out_of_range
  AtlError,         // ATL::CAtlException with the scripted status as its HRESULT
  Foreign,          // an int: of no family the service knows
};

[[noreturn]] inline void RaiseNow(Raise kind, int32_t status) {
  switch (kind) {
    case Raise::CameraStatus:
      throw nox::CameraStatusException("scripted failure", status);
    case Raise::ItemUnavailable:
      throw nox::ItemUnavailableException();
    case Raise::NullPointer:
      throw nox::nullptr_exception("scripted null");
    case Raise::InvalidArgument:
      throw std::invalid_argument("scripted invalid argument");
    case Raise::BadWeakPtr:
      throw std::bad_weak_ptr();
    case Raise::Runtime:
      throw std::runtime_error("scripted runtime error");
    case Raise::OutOfRange:
      throw std::out_of_range("scripted out of range");
    case Raise::AtlError:
      throw ATL::CAtlException(static_cast<HRESULT>(status));
    case Raise::Foreign:
    case Raise::None:
      break;
  }
  throw 42;
}

// One plane of a pushed frame: its description and the byte its pixels are filled with.
struct FramePlane {
  QVRCapture::StreamType streamType;
  QVRImage::PixelFormat format;
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;
  uint8_t fill;
};

class FakeCaptureDevice : public nox::CaptureDeviceBase,
                          public std::enable_shared_from_this<FakeCaptureDevice> {
 public:
  // What the device records of one client.
  struct ClientRecord {
    nox::StreamStartParameters parameters;
    bool live = true;  // neither shut down nor dropped
    bool dropped = false;
    int shutdowns = 0;           // calls of OnShutdown (at most one: the base runs it once)
    bool shutdownAsked = false;  // OnShutdown entered, maybe still waiting for a delivery
    std::string diedText;
  };

  // The pool buffers are `bufferSize` bytes (header included), in one named section.
  explicit FakeCaptureDevice(ULONG bufferSize = nox::kFrameHeaderSize + 64 * 1024,
                             ULONG bufferCount = 4)
      : m_state(std::make_shared<State>()) {
    m_state->bufferSize = bufferSize;
    m_state->bufferCount = bufferCount;
    m_state->info.oemID = 0;
    std::memcpy(m_state->info.serial, u"FAKE0001", sizeof(u"FAKE0001"));
    m_state->info.deviceModel = 0x20000E;
    m_state->info.streamTypes = 7;
  }
  ~FakeCaptureDevice() override = default;

  // --- scripting (any thread) -------------------------------------------------------------
  void SetProfiles(bool adaptive, std::vector<nox::ProfileInfo> profiles) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    (adaptive ? m_state->adaptiveProfiles : m_state->profiles) = std::move(profiles);
  }
  void SetName(std::u16string name) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->name = std::move(name);
  }
  void SetDeviceInfo(const _DeviceBaseInfo& info) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->info = info;
  }
  void SetOemId(int32_t oemId) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->info.oemID = oemId;
  }
  void SetPropertyInfo(const QVRCapture::Device::PropertyInfo& info) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->propertyInfo = info;
  }
  void SetPropertyValue(unsigned int property, float value, bool automatic = false) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->properties[property] = {automatic, value};
  }
  void SetProjection(std::vector<unsigned char> data) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->projection = std::move(data);
  }
  void SetPlatformStatus(qvrStatus status) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->platformStatus = status;
  }
  // What QueryPlatformCameraInfo writes; without it the caller's record stays as it was.
  void SetPlatformInfo(const _JvPlatformCameraInfo& info) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->platformInfo = info;
  }
  void SetValidity(bool valid) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->valid = valid;
  }
  // Every later call of `op` raises `kind` (Raise::None: calls work again).
  void FailWith(DeviceOp op, Raise kind, int32_t status = -201) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->failures[op] = {kind, status};
  }

  // --- records ------------------------------------------------------------------------------
  int Calls(DeviceOp op) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls[op];
  }
  int TotalCalls() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    int total = 0;
    for (const auto& [op, n] : m_state->calls) total += n;
    return total;
  }
  std::vector<ClientRecord> Clients() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    std::vector<ClientRecord> out;
    for (const auto& c : m_state->clients) out.push_back(*c);
    return out;
  }
  int LiveClients() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    int n = 0;
    for (const auto& c : m_state->clients) n += c->live ? 1 : 0;
    return n;
  }
  // The arguments of the last calls that take values.
  struct LastArgs {
    bool adaptive = false;
    nox::ClientPriorityType priority = nox::kClientPriorityAny;
    nox::ProfileSet validitySet;
    uint64_t powerClient = 0;
    int32_t powerStream = 0;
    int32_t powerState = 0;
    unsigned int property = 0;
    int ifAuto = 0;
    float value = 0;
    bool rectified = false;
    _JvResolution resolution{};
  };
  LastArgs Last() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->last;
  }
  // The name of the frame pool's section (empty before the first frame).
  std::u16string SectionName() {
    std::lock_guard<std::recursive_mutex> deliver(m_state->deliveryMutex);
    return m_state->pool ? m_state->sectionName : std::u16string();
  }

  // --- deliveries (the test's thread) ---------------------------------------------------------
  // Writes one frame of these planes (back to back) into a free buffer of the named pool and
  // hands it to every live client whose mask covers one of the planes' streams. Returns the
  // clients reached, or -1 when no buffer was free.
  int PushFrame(const std::vector<FramePlane>& planes, uint32_t frameNumber = 0) {
    std::lock_guard<std::recursive_mutex> deliver(m_state->deliveryMutex);
    if (!m_state->pool) {
      m_state->pool = std::make_unique<CJvBufferPoolQvrEx>();
      if (FAILED(m_state->pool->Initialize(m_state->bufferSize, m_state->bufferCount, TRUE))) {
        m_state->pool.reset();
        return -1;
      }
    }
    CJvBufferQvr* buffer = m_state->pool->GetFreeBuffer();
    if (!buffer) return -1;
    if (m_state->sectionName.empty()) {
      BSTR name = nullptr;
      LONG id = 0, ctx = 0;
      ULONG size = 0, count = 0;
      buffer->GetContext(&id, &ctx, &name, &size, &count);
      m_state->sectionName = name ? std::u16string(name) : std::u16string();
      SysFreeString(name);
    }
    unsigned char* frame = buffer->HandToCamera();
    std::vector<nox::ImageInfo> infos;
    int32_t offset = 0;
    int32_t mask = 0;
    for (const FramePlane& p : planes) {
      const int32_t pitch = p.width * p.bytesPerPixel;
      const int32_t bytes = pitch * p.height;
      if (frame && nox::kFrameHeaderSize + offset + bytes <= m_state->bufferSize) {
        std::memset(frame + offset, p.fill, static_cast<size_t>(bytes));
        if (bytes >= 4) std::memcpy(frame + offset, &frameNumber, 4);
      }
      infos.push_back({static_cast<int64_t>(frameNumber), p.streamType, p.format, p.width, p.height,
                       pitch, offset});
      offset += bytes;
      mask |= p.streamType;
    }
    _JvSampleMetaData meta{};
    meta.bufId = buffer->Index();
    meta.ctxId = buffer->ContextId();
    meta.dataOffset = 0;
    meta.streamTypeScope = static_cast<UINT>(mask);
    FillPlanes(infos, &meta.planes);
    const int reached = Deliver(mask, [&](nox::StreamClientHandler& handler) {
      handler.bufferCallback(static_cast<IJv3dBuffer*>(buffer), &meta);
    });
    VariantClear(&meta.planes);
    buffer->UnLock();
    return reached;
  }
  // Hands the flag to every live client; returns the clients reached.
  int PushFlag(_Jv3dBufferFlag flag) {
    std::lock_guard<std::recursive_mutex> deliver(m_state->deliveryMutex);
    return Deliver(~0, [&](nox::StreamClientHandler& handler) { handler.flagCallback(flag); });
  }
  // Replaces the streaming picture (as the pipeline's notification path does) and tells every
  // subscriber when it changed.
  void PushStreamingInfo(const nox::ClientsNotification::DeviceStreamingInfo& info) {
    m_state->notification.OnClientStreamingUpdate(info);
  }
  // The picture as the live clients make it: colour, depth and infrared.
  static nox::ClientsNotification::DeviceStreamingInfo PictureOf(
      const std::vector<ClientRecord>& clients) {
    nox::ClientsNotification::DeviceStreamingInfo info{};
    info.deviceModel = 0x20000E;
    info.numOfStreams = 3;
    const int32_t types[3] = {QVRCapture::STREAM_TYPE_COLOR, QVRCapture::STREAM_TYPE_DEPTH,
                              QVRCapture::STREAM_TYPE_IR};
    for (int i = 0; i < 3; ++i) {
      info.streams[i].streamType = types[i];
      for (const ClientRecord& c : clients) {
        if (!c.live || !(c.parameters.profileSet.streams & types[i])) continue;
        ++info.streams[i].numOfClients;
        if (c.parameters.priority != nox::kClientPriorityBridge) ++info.streams[i].numOfSDKClients;
      }
    }
    return info;
  }

  // --- nox::CaptureDeviceBase ---------------------------------------------------------------
  std::u16string Name() const override {
    Enter(DeviceOp::Name);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->name;
  }
  std::vector<nox::ProfileInfo> Profiles(bool adaptive, nox::ClientPriorityType priority) override {
    Enter(DeviceOp::Profiles);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->last.adaptive = adaptive;
    m_state->last.priority = priority;
    return adaptive ? m_state->adaptiveProfiles : m_state->profiles;
  }
  std::shared_ptr<nox::ActiveStreamClientBase> AddClient(
      const nox::StreamStartParameters& parameters) override {
    Enter(DeviceOp::AddClient);
    auto record = std::make_shared<ClientRecord>();
    record->parameters = parameters;
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->clients.push_back(record);
    }
    auto stream = std::make_shared<Stream>(m_state, record);
    Republish();
    return stream;
  }
  bool IsStreamProfileSetValid(const nox::ProfileSet& profileSet) override {
    Enter(DeviceOp::IsStreamProfileSetValid);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->last.validitySet = profileSet;
    return m_state->valid;
  }
  std::shared_ptr<IClientStreamingUpdatesSubscription> SubscribeClientStreamingUpdate(
      std::function<void(nox::ClientsNotification::DeviceStreamingInfo)> subscriber) override {
    Enter(DeviceOp::SubscribeClientStreamingUpdate);
    return m_state->notification.SubscribeClientStreamingUpdate(std::move(subscriber));
  }
  nox::ClientsNotification::DeviceStreamingInfo QueryDeviceStreamingInfo() override {
    Enter(DeviceOp::QueryDeviceStreamingInfo);
    return m_state->notification.QueryDeviceStreamingInfo();
  }
  _DeviceBaseInfo GetDeviceInfo() const override {
    Enter(DeviceOp::GetDeviceInfo);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->info;
  }
  void SetPowerState(uint64_t clientId, QVRCapture::StreamType streamType,
                     QVRPowerState::State state) override {
    Enter(DeviceOp::SetPowerState);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->last.powerClient = clientId;
    m_state->last.powerStream = streamType;
    m_state->last.powerState = state;
    m_state->powerStates[streamType] = state;
  }
  QVRPowerState::State QueryPowerState(QVRCapture::StreamType streamType) override {
    Enter(DeviceOp::QueryPowerState);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto found = m_state->powerStates.find(streamType);
    return found == m_state->powerStates.end() ? QVRPowerState::State{} : found->second;
  }
  qvrStatus QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) override {
    Enter(DeviceOp::QueryPlatformCameraInfo);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (info && m_state->platformInfo) *info = *m_state->platformInfo;
    return m_state->platformStatus;
  }
  qvrStatus SetPlatformCameraResolution(bool rectified, _JvResolution resolution) override {
    Enter(DeviceOp::SetPlatformCameraResolution);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->last.rectified = rectified;
    m_state->last.resolution = resolution;
    return m_state->platformStatus;
  }
  QVRCapture::DeviceModel DeviceModel() const override {
    Enter(DeviceOp::DeviceModel);
    return static_cast<QVRCapture::DeviceModel>(0x20000E);
  }
  QVRCapture::Device::PropertyInfo QueryPropertyInfo(unsigned int property) override {
    Enter(DeviceOp::QueryPropertyInfo);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->last.property = property;
    return m_state->propertyInfo;
  }
  float QueryProperty(unsigned int property) override {
    Enter(DeviceOp::QueryProperty);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->last.property = property;
    return m_state->properties[property].second;
  }
  std::pair<bool, float> QueryPropertyAuto(unsigned int property) override {
    Enter(DeviceOp::QueryPropertyAuto);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->last.property = property;
    return m_state->properties[property];
  }
  void SetPropertyAuto(unsigned int property, int ifAuto, float value) override {
    Enter(DeviceOp::SetPropertyAuto);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->last.property = property;
    m_state->last.ifAuto = ifAuto;
    m_state->last.value = value;
    m_state->properties[property] = {ifAuto != 0, value};
  }
  void SetProperty(unsigned int property, float value) override {
    Enter(DeviceOp::SetProperty);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->last.property = property;
    m_state->last.value = value;
    m_state->properties[property].second = value;
  }
  unsigned int GetSerializedProjectionSize() override {
    Enter(DeviceOp::GetSerializedProjectionSize);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return static_cast<unsigned int>(m_state->projection.size());
  }
  std::vector<unsigned char> GetSerializedProjectionData() override {
    Enter(DeviceOp::GetSerializedProjectionData);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->projection;
  }

  // The planes VARIANT of a frame, as the stream pin fills it.
  static HRESULT FillPlanes(const std::vector<nox::ImageInfo>& infos, VARIANT* planes) {
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(infos.size()));
    if (!outer) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(infos.size()); ++i) {
      SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, sizeof(nox::ImageInfo));
      void* data = nullptr;
      if (!bytes || FAILED(SafeArrayAccessData(bytes, &data))) {
        if (bytes) SafeArrayDestroy(bytes);
        SafeArrayDestroy(outer);
        return E_OUTOFMEMORY;
      }
      std::memcpy(data, &infos[static_cast<size_t>(i)], sizeof(nox::ImageInfo));
      SafeArrayUnaccessData(bytes);
      VARIANT item;
      VariantInit(&item);
      item.vt = VT_ARRAY | VT_UI1;
      item.parray = bytes;
      SafeArrayPutElement(outer, &i, &item);  // copies
      VariantClear(&item);
    }
    planes->vt = VT_ARRAY | VT_VARIANT;
    planes->parray = outer;
    return S_OK;
  }

 private:
  struct State {
    std::mutex mutex;  // the scripted values and records; never held while a client runs
    std::u16string name = u"Kolva(R) Tessaview(TM) 3D Camera";
    _DeviceBaseInfo info{};
    std::vector<nox::ProfileInfo> profiles;
    std::vector<nox::ProfileInfo> adaptiveProfiles;
    QVRCapture::Device::PropertyInfo propertyInfo{};
    std::map<unsigned int, std::pair<bool, float>> properties;
    std::vector<unsigned char> projection;
    qvrStatus platformStatus = 0;
    std::optional<_JvPlatformCameraInfo> platformInfo;
    bool valid = true;
    std::map<int32_t, QVRPowerState::State> powerStates;
    std::map<DeviceOp, std::pair<Raise, int32_t>> failures;
    std::map<DeviceOp, int> calls;
    LastArgs last;
    std::vector<std::shared_ptr<ClientRecord>> clients;
    nox::CaptureDeviceClientNotifiation notification;
    // Serialises deliveries with one another and with a client's Shutdown. Recursive: a client
    // in this process may be shut down from its own callback.
    std::recursive_mutex deliveryMutex;
    ULONG bufferSize = 0;
    ULONG bufferCount = 0;
    std::unique_ptr<CJvBufferPoolQvrEx> pool;  // under deliveryMutex
    std::u16string sectionName;                // under deliveryMutex
  };

  // The pipeline's record of one client: shutting it down (or its last release) takes the
  // client out, after any delivery in progress.
  class Stream final : public nox::ActiveStreamClientBase {
   public:
    Stream(std::shared_ptr<State> state, std::shared_ptr<ClientRecord> record)
        : nox::ActiveStreamClientBase(record->parameters.adaptiveness, record->parameters.priority,
                                      record->parameters.profileSet),
          m_state(std::move(state)),
          m_record(std::move(record)) {}
    ~Stream() override { Shutdown(); }

   protected:
    void OnShutdown() override {
      {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_record->shutdownAsked = true;
      }
      {
        std::lock_guard<std::recursive_mutex> deliver(m_state->deliveryMutex);
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_record->shutdowns;
        m_record->live = false;
      }
      Republish(*m_state);
    }

   private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<ClientRecord> m_record;
  };

  void Enter(DeviceOp op) const {
    std::pair<Raise, int32_t> failure{Raise::None, 0};
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      ++m_state->calls[op];
      const auto found = m_state->failures.find(op);
      if (found != m_state->failures.end()) failure = found->second;
    }
    if (failure.first != Raise::None) RaiseNow(failure.first, failure.second);
  }

  static void Republish(State& state) {
    std::vector<ClientRecord> clients;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      for (const auto& c : state.clients) clients.push_back(*c);
    }
    state.notification.OnClientStreamingUpdate(PictureOf(clients));
  }
  void Republish() { Republish(*m_state); }

  // Under the delivery mutex: calls `deliver` for every live client of the mask.
  int Deliver(int32_t mask, const std::function<void(nox::StreamClientHandler&)>& deliver) {
    std::vector<std::shared_ptr<ClientRecord>> targets;
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      for (const auto& c : m_state->clients) {
        if (c->live && (c->parameters.profileSet.streams & mask)) targets.push_back(c);
      }
    }
    int reached = 0;
    bool dropped = false;
    for (const auto& client : targets) {
      try {
        std::shared_ptr<nox::StreamClientHandler> handler(client->parameters.handler);
        deliver(*handler);
        ++reached;
      } catch (const std::exception& e) {
        TSSDK_LOG(qvrlog::kWarn, "Client died: %s", e.what());
        std::lock_guard<std::mutex> lock(m_state->mutex);
        client->live = false;
        client->dropped = true;
        client->diedText = e.what();
        dropped = true;
      }
    }
    if (dropped) Republish();
    return reached;
  }

  std::shared_ptr<State> m_state;
};

}  // namespace tstest

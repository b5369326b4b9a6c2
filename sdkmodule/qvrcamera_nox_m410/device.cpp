#include "sdkmodule/qvrcamera_nox_m410/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/qvr_metadata.h"
#include "core/qvr_status.h"
#include "service/common/log_utils.h"
#include "service/common/sdk_guard.h"
#include "service/libnox/exceptions.h"
#include "service/libnox/frame_buffer.h"
#include "service/libnox/scope_guard.h"
#include "service/libnox/scope_log.h"
#include "service/libnox_client/buffer_proxy.h"

namespace nox {

namespace {

constexpr int kStreamBits[] = {1, 2, 4, 8, 16};
constexpr int kDeviceCuid2 = QVRCapture::Device::CUID + 1;
constexpr int kProjectionMetadataId = 0x3546785A;
constexpr const char* kBufferText =
    "void nox::Device::OnBufferAvailable(IJv3dBuffer *, _JvSampleMetaData *)";
constexpr const char* kSignalText =
    "void nox::Device::SignalSyncPoint(const std::shared_ptr<QVRSyncPoint> &, std::vector<void "
    "*, std::allocator<void *>> &, qvrStatus)";
constexpr const char* kCreateProjectionText =
    "lambda []()->QVRProjection *::operator()()->QVRProjection *";

bool IsPresent(const QVRCapture::Device::StreamProfile& profile) {
  static const QVRCapture::Device::StreamProfile zero{};
  return std::memcmp(&profile, &zero, sizeof profile) != 0;
}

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

// A UTF-16 text of at most `length` units, up to its first NUL inside the field.
void CopyText(char16_t* to, size_t capacity, const char16_t* from, size_t length) {
  size_t n = 0;
  while (n < length && n + 1 < capacity && from[n]) {
    to[n] = from[n];
    ++n;
  }
  to[n] = 0;
}

std::vector<void*> OutputsOf(QVRImage* const* images, int32_t streams) {
  std::vector<void*> outputs;
  for (int bit : kStreamBits) {
    if (streams & bit) outputs.push_back(images[StreamIndex(bit)]);
  }
  return outputs;
}

// Bytes of one pixel of the first plane; 0 for a format no stream carries.
int BytesPerPixel(int32_t format) {
  switch (format) {
    case QVRImage::PIXEL_FORMAT_Y8:
    case QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE:
    case QVRImage::PIXEL_FORMAT_NV12:
      return 1;
    case QVRImage::PIXEL_FORMAT_YUY2:
    case QVRImage::PIXEL_FORMAT_DEPTH:
    case QVRImage::PIXEL_FORMAT_DEPTH_RAW:
    case QVRImage::PIXEL_FORMAT_Y16:
      return 2;
    case QVRImage::PIXEL_FORMAT_RGB24:
      return 3;
    case QVRImage::PIXEL_FORMAT_RGB32:
    case QVRImage::PIXEL_FORMAT_DEPTH_F32:
      return 4;
    default:
      return 0;
  }
}

int BitCount(int32_t mask) { return __builtin_popcount(static_cast<unsigned>(mask)); }

}  // namespace

std::vector<ImageInfo> VariantToImageInfos(const VARIANT& planes) {
  if (planes.vt != (VT_ARRAY | VT_VARIANT)) throw std::invalid_argument("invalid variant type.");
  if (!planes.parray) ATL::AtlThrow(E_INVALIDARG);
  if (SafeArrayGetDim(planes.parray) != 1) ATL::AtlThrow(E_INVALIDARG);
  SAFEARRAY* copy = nullptr;
  ATL::AtlCheck(SafeArrayCopy(planes.parray, &copy));
  auto destroy = MakeScopeGuard([copy] { SafeArrayDestroy(copy); });
  LONG lower = 0, upper = -1;
  ATL::AtlCheck(SafeArrayGetLBound(copy, 1, &lower));
  ATL::AtlCheck(SafeArrayGetUBound(copy, 1, &upper));
  std::vector<ImageInfo> result;
  for (LONG i = lower; i <= upper; ++i) {
    VARIANT element;
    VariantInit(&element);
    ATL::AtlCheck(SafeArrayGetElement(copy, &i, &element));
    auto clear = MakeScopeGuard([&element] { VariantClear(&element); });
    if (element.vt != (VT_ARRAY | VT_UI1)) throw std::invalid_argument("invalid variant type.");
    if (!element.parray || SafeArrayGetDim(element.parray) != 1) ATL::AtlThrow(E_INVALIDARG);
    LONG elower = 0, eupper = -1;
    ATL::AtlCheck(SafeArrayGetLBound(element.parray, 1, &elower));
    ATL::AtlCheck(SafeArrayGetUBound(element.parray, 1, &eupper));
    const int64_t length = int64_t{eupper} - elower + 1;
    void* bytes = nullptr;
    ATL::AtlCheck(SafeArrayAccessData(element.parray, &bytes));
    ImageInfo record;
    std::memset(&record, 0, sizeof record);
    const size_t n = length <= 0 ? 0 : std::min<size_t>(sizeof record, static_cast<size_t>(length));
    if (n) std::memcpy(&record, bytes, n);
    SafeArrayUnaccessData(element.parray);
    result.push_back(record);
  }
  return result;
}

Device::Device(const std::shared_ptr<ICamera>& camera,
               const std::shared_ptr<CaptureDeviceBase>& device, QVRSession& session,
               QVRSchedulerService& scheduler, int index)
    : m_deviceInfo(DeviceInfo(device, static_cast<int>(camera->QueryImplementationId()), index)),
      m_captureDevice(device),
      m_camera(camera),
      m_gate(std::make_shared<Gate>()),
      m_session(session),
      m_scheduler(scheduler),
      m_sampleFactory(session),
      m_clientsNotification(device),
      m_clientPriority(1, [this](int) { ReadProfiles(); }) {
  m_gate->device = this;
  m_handler = std::make_shared<StreamClientHandler>();
  std::weak_ptr<Gate> gate = m_gate;
  m_handler->flagCallback = [gate](_Jv3dBufferFlag flag) {
    const std::shared_ptr<Gate> open = gate.lock();
    if (!open) throw std::bad_weak_ptr();
    std::shared_lock<std::shared_mutex> lock(open->mutex);
    if (!open->device) throw std::bad_weak_ptr();
    open->device->OnServiceMessage(flag);
  };
  m_handler->bufferCallback = [gate](IJv3dBuffer* buffer, _JvSampleMetaData* meta) {
    const std::shared_ptr<Gate> open = gate.lock();
    if (!open) throw std::bad_weak_ptr();
    std::shared_lock<std::shared_mutex> lock(open->mutex);
    if (!open->device) throw std::bad_weak_ptr();
    open->device->OnBufferAvailable(buffer, meta);
  };
  ReadProfiles();
}

Device::~Device() {
  SafeExecuteVoid([&] {
    if (m_activeStream) m_activeStream->Shutdown();
  });
  // A callback already inside the device finishes first; later ones find the gate closed.
  {
    std::unique_lock<std::shared_mutex> lock(m_gate->mutex);
    m_gate->device = nullptr;
  }
  // Waiters of reads that will never complete hear so instead of waiting for ever.
  {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    for (ReadContext& context : m_pendingReads) {
      try {
        SignalContext(context, QVR_STATUS_EXEC_ABORTED);
      } catch (const std::exception& e) {
        TSSDK_LOG_TEXT(qvrlog::kWarn, e.what());
      }
    }
    m_pendingReads.clear();
  }
  m_powerStateProviders.clear();
  m_bufferedSample.reset();
  m_activeStream.reset();
  m_attachedMetadata.reset();
  if (m_projection) m_projection->Release();
  m_projection = nullptr;
}

QVRCapture::DeviceInfo Device::DeviceInfo(const std::weak_ptr<CaptureDeviceBase>& device,
                                          int implementationId, int index) {
  const std::shared_ptr<CaptureDeviceBase> locked(device);  // std::bad_weak_ptr once gone
  const _DeviceBaseInfo base = locked->GetDeviceInfo();
  QVRCapture::DeviceInfo info;
  std::memset(&info, 0, sizeof info);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&info);
  const std::u16string name = locked->Name();
  char16_t text[256];
  CopyText(text, 224, name.c_str(), name.size());
  std::memcpy(bytes, text, (std::char_traits<char16_t>::length(text) + 1) * 2);
  CopyText(text, 32, reinterpret_cast<const char16_t*>(base.serial), 32);
  std::memcpy(bytes + 448, text, (std::char_traits<char16_t>::length(text) + 1) * 2);
  CopyText(text, 256, reinterpret_cast<const char16_t*>(base.did), 256);
  std::memcpy(bytes + 512, text, (std::char_traits<char16_t>::length(text) + 1) * 2);
  std::memcpy(bytes + 1024, base.firmware, 16);
  const float x = static_cast<float>(base.offsetX);
  const float y = static_cast<float>(base.offsetY);
  std::memcpy(bytes + 1040, &x, 4);
  std::memcpy(bytes + 1044, &y, 4);
  info.model = locked->DeviceModel();
  std::memcpy(bytes + 1052, &base.orientation, 4);
  info.streams = base.streamTypes;
  std::memcpy(bytes + 1060, &index, 4);
  const int32_t uid = implementationId + static_cast<int32_t>(static_cast<uint32_t>(index) << 24);
  std::memcpy(bytes + 1064, &uid, 4);
  std::memcpy(bytes + 1068, &base.rotation, 4);
  return info;
}

void Device::ReadProfiles() {
  const int priority = m_clientPriority.QueryPriority();
  std::vector<ProfileInfo> list = m_captureDevice->Profiles(
      m_allowProfileChange.load(), static_cast<ClientPriorityType>(priority));
  DeviceProfiles grouped;
  auto rest = list.begin();
  for (int bit : kStreamBits) {
    auto end = std::stable_partition(rest, list.end(),
                                     [bit](const ProfileInfo& p) { return p.streamType == bit; });
    if (end != rest) grouped[bit] = std::vector<ProfileInfo>(rest, end);
    rest = end;
  }
  std::lock_guard<std::mutex> lock(m_profileMutex);
  m_profileMap = m_camera->CompleteProfiles(grouped);
}

QVRBase* Device::QueryInstance(int cuid) {
  return static_cast<QVRBase*>(SafeExecute<void*, nullptr>([&]() -> void* {
    if (cuid == 0 || cuid == QVRCapture::Device::CUID || cuid == kDeviceCuid2) {
      return static_cast<QVRBase*>(this);
    }
    if (cuid == ClientsNotification::IClientsNotification::CUID) {
      return static_cast<QVRBase*>(&m_clientsNotification);
    }
    if (cuid == IClientPriority::CUID) return static_cast<QVRBase*>(&m_clientPriority);
    if (cuid == QVRPlatformCamera::CUID && m_camera->SupportsPlatformCamera()) {
      std::lock_guard<std::mutex> lock(m_platformCameraMutex);
      if (!m_platformCamera) {
        m_platformCamera =
            std::make_unique<PlatformCameraImpl>(m_captureDevice, &m_session, m_camera);
      }
      return static_cast<QVRBase*>(m_platformCamera.get());
    }
    return nullptr;
  }));
}

qvrStatus Device::QueryDeviceInfo(QVRCapture::DeviceInfo* info) {
  return SafeExecuteVoid([&] {
    if (info) std::memcpy(info, &m_deviceInfo, sizeof m_deviceInfo);
  });
}

int Device::QueryStreamProfileSetNum(StreamType scope) {
  return SafeExecute<int, 0>([&] {
    std::lock_guard<std::mutex> lock(m_profileMutex);
    const auto found = m_profileMap.find(scope);
    return found == m_profileMap.end() ? 0 : static_cast<int>(found->second.size());
  });
}

qvrStatus Device::QueryStreamProfileSet(StreamType scope, int index, StreamProfileSet* profiles) {
  return SafeExecuteEx([&]() -> qvrStatus {
    if (!profiles) return QVR_STATUS_HANDLE_INVALID;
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
    if (present == 1 && synced == 0) return 1;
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
    if (m_activeStream) return QVR_STATUS_DEVICE_BUSY;
    int32_t streams = 0;
    int synced = 0, present = 0;
    const std::vector<ProfileInfo> list = ProfilesOf(*profiles, &streams, &synced, &present);
    {
      std::lock_guard<std::mutex> profileLock(m_profileMutex);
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
    m_bufferedSample.reset();
    m_lastServiceError.reset();
    m_activeStream = m_captureDevice->AddClient(parameters);
    if (m_streams & QVRCapture::STREAM_TYPE_DEPTH) EnsureProjection();
    for (int bit : kStreamBits) {
      if (!(m_streams & bit)) continue;
      m_powerStateProviders.push_back(std::make_shared<PowerStateProvider>(
          m_captureDevice, static_cast<StreamType>(bit), m_session, m_camera));
    }
    return 0;
  });
}

std::shared_ptr<QVRSyncPoint> Device::CreateSyncPoint(std::vector<void*>& outputs,
                                                      QVRSyncPoint** sp) {
  const qvrStatus created = m_scheduler.CreateSyncPoint(
      static_cast<int>(outputs.size()), outputs.empty() ? nullptr : outputs.data(), sp);
  if (created < 0) throw CameraStatusException(created);
  return std::shared_ptr<QVRSyncPoint>(*sp, Releaser<QVRSyncPoint>());
}

void Device::SignalSyncPoint(const std::shared_ptr<QVRSyncPoint>& syncPoint,
                             std::vector<void*>& outputs, qvrStatus status) {
  NOX_SCOPE_LOG();
  auto* service =
      static_cast<QVRSyncPointService*>(syncPoint->QueryInstance(QVRSyncPointService::CUID));
  const qvrStatus signalled =
      service ? service->SignalSyncPoint(status) : QVR_STATUS_HANDLE_INVALID;
  if (signalled < 0) {
    throw CameraStatusException(LocationText(kSignalText, "Device", 298), signalled);
  }
  const qvrStatus marked = m_scheduler.MarkOutputs(
      static_cast<int>(outputs.size()), outputs.empty() ? nullptr : outputs.data(), status);
  if (marked < 0) throw CameraStatusException(LocationText(kSignalText, "Device", 302), marked);
}

void Device::SignalContext(ReadContext& context, qvrStatus status) {
  QVRImage* images[8] = {};
  context.sample->GetImages(context.streams, images);
  auto release = MakeScopeGuard([&images] {
    for (QVRImage* image : images) {
      if (image) image->Release();
    }
  });
  std::vector<void*> outputs = OutputsOf(images, context.streams);
  SignalSyncPoint(context.syncPoint, outputs, status);
}

void Device::FailPendingReads(qvrStatus status) {
  m_lastServiceError = status;
  for (ReadContext& context : m_pendingReads) SignalContext(context, status);
  m_pendingReads.clear();
}

qvrStatus Device::ReadStreamsAsync(StreamType streams, QVRCapture::Sample* sample,
                                   QVRSyncPoint** sp) {
  return SafeExecuteEx([&]() -> qvrStatus {
    ScopeLog scope("lambda []()->qvrStatus::operator()()->qvrStatus");
    if (!sp || !sample) return QVR_STATUS_HANDLE_INVALID;
    std::memset(sample->images, 0, sizeof sample->images);
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (m_lastServiceError) return *m_lastServiceError;
    if (!m_activeStream) return QVR_STATUS_INIT_FAILED;
    if (streams == 0) streams = static_cast<StreamType>(m_streams);
    // A stream the configuration lacks never arrives: such a read would wait for ever.
    if ((streams & ~m_streams) != 0) return QVR_STATUS_PARAM_UNSUPPORTED;
    TSSDK_LOG_AT(qvrlog::kVerbose, "Device", 462, "qvrStatus nox::Device::ReadStreamsAsync",
                 "ReadStreamsAsync %d", streams);
    if (m_bufferedSample && m_bufferedSample->IsComplete(streams)) {
      TSSDK_LOG_AT(qvrlog::kVerbose, "Device", 467, "qvrStatus nox::Device::ReadStreamsAsync",
                   "ReadStreamsAsync %d - from buffered", streams);
      m_bufferedSample->DetachImages(streams, sample->images);
      std::vector<void*> outputs = OutputsOf(sample->images, streams);
      QVRImage* first = outputs.empty() ? nullptr : static_cast<QVRImage*>(outputs.front());
      TSSDK_LOG_AT(qvrlog::kVerbose, "Device", 470, "qvrStatus nox::Device::ReadStreamsAsync",
                   "SignalContext %d (%lld)", streams,
                   static_cast<long long>(first ? first->QueryTimeStamp() : 0));
      std::shared_ptr<QVRSyncPoint> syncPoint = CreateSyncPoint(outputs, sp);
      if (QVRAddRef* counted = QueryAddRef(syncPoint.get())) counted->AddRef();
      SignalSyncPoint(syncPoint, outputs, 0);
      return 0;
    }
    TSSDK_LOG_AT(qvrlog::kVerbose, "Device", 477, "qvrStatus nox::Device::ReadStreamsAsync",
                 "ReadStreamsAsync %d - wait for it..", streams);
    std::shared_ptr<ISample> fresh = m_sampleFactory.GetSample(streams, m_profileSet, nullptr);
    fresh->GetImages(streams, sample->images);
    std::vector<void*> outputs = OutputsOf(sample->images, streams);
    std::shared_ptr<QVRSyncPoint> syncPoint = CreateSyncPoint(outputs, sp);
    m_pendingReads.push_back({syncPoint, fresh, streams});
    const qvrStatus marked = m_scheduler.MarkOutputs(static_cast<int>(outputs.size()),
                                                     outputs.empty() ? nullptr : outputs.data(),
                                                     QVR_STATUS_EXEC_INPROGRESS);
    if (marked < 0) return marked;
    if (QVRAddRef* counted = QueryAddRef(syncPoint.get())) counted->AddRef();
    return 0;
  });
}

void Device::CheckFrame(const _JvSampleMetaData& meta, const std::vector<ImageInfo>& planes,
                        uint32_t bufferSize, uint32_t bufferCount) const {
  const auto refuse = [](const char* what) {
    throw std::invalid_argument(std::string(kBufferText) + ": " + what);
  };
  if (meta.bufId < 0 || static_cast<uint32_t>(meta.bufId) >= bufferCount) refuse("buffer id");
  if (bufferSize < kFrameHeaderSize) refuse("buffer size");
  const int64_t room = int64_t{bufferSize} - kFrameHeaderSize;
  if (meta.dataOffset < 0 || meta.dataOffset > room) refuse("data offset");
  const int64_t available = room - meta.dataOffset;
  for (const ImageInfo& plane : planes) {
    // Every plane an import may take: any of a configured stream, whatever the scope says.
    if (!(m_streams & plane.streamType)) continue;
    // The image copies its own size from the plane (converting from the plane's format): a
    // plane of another size than the configured stream's would be read past its end.
    const QVRImage::ImageInfo& configured =
        m_profileSet.profiles[StreamIndex(plane.streamType)].imageInfo;
    if (plane.width != configured.width || plane.height != configured.height) {
      refuse("plane unlike its stream's configuration");
    }
    const int64_t rowBytes = int64_t{plane.width} * BytesPerPixel(plane.format);
    if (plane.width <= 0 || plane.height <= 0 || plane.offset < 0 || rowBytes <= 0 ||
        plane.pitch < rowBytes) {
      refuse("plane");
    }
    int64_t bytes = int64_t{plane.pitch} * plane.height;
    if (plane.format == QVRImage::PIXEL_FORMAT_NV12) bytes += bytes / 2;
    if (int64_t{plane.offset} + bytes > available) refuse("plane outside its buffer");
  }
}

void Device::ImportFrame(const std::vector<ImageInfo>& constPlanes, unsigned char* data,
                         int32_t remaining, boost::optional<unsigned int> frameSetId) {
  std::vector<ImageInfo> planes = constPlanes;
  const auto mirror = static_cast<QVRCapture::Device::MirrorMode>(m_mirrorMode.load());
  while (remaining != 0) {
    auto match = std::find_if(m_pendingReads.begin(), m_pendingReads.end(),
                              [remaining](const ReadContext& c) { return c.streams & remaining; });
    std::shared_ptr<ISample> target;
    int32_t mask;
    if (match == m_pendingReads.end()) {
      TSSDK_LOG_AT(qvrlog::kVerbose, "Device", 406, kBufferText, "%s",
                   "No pending read match found - buffering the sample");
      if (m_bufferedSample) m_bufferedSample->RemovePlanes(static_cast<StreamType>(remaining));
      m_bufferedSample = m_sampleFactory.GetSample(static_cast<StreamType>(m_streams), m_profileSet,
                                                   m_bufferedSample);
      target = m_bufferedSample;
      mask = remaining;
    } else {
      TSSDK_LOG_AT(qvrlog::kVerbose, "Device", 419, kBufferText,
                   "Found a pending read match (%d / %d) - signalling the context", match->streams,
                   remaining);
      target = match->sample;
      mask = match->streams;
      // The read gets a newer frame of these streams than the buffered sample holds: a later
      // read served from it would go back in time (and pair an old frame with a new one).
      if (m_bufferedSample)
        m_bufferedSample->RemovePlanes(static_cast<StreamType>(remaining & mask));
    }
    target->ImportData(static_cast<StreamType>(mask), planes, data, mirror, frameSetId);
    // The store refuses a null object: without a projection there is nothing to attach.
    QVRSerializableService* serializable = ProjectionSerializable();
    if ((mask & QVRCapture::STREAM_TYPE_DEPTH) && serializable) {
      target->AttachSerializable(QVRCapture::STREAM_TYPE_DEPTH, kProjectionMetadataId,
                                 serializable);
    }
    remaining &= ~mask;
    if (match != m_pendingReads.end() && match->sample->IsComplete(match->streams)) {
      SignalContext(*match, 0);
      TSSDK_LOG_AT(qvrlog::kVerbose, "Device", 433, kBufferText, "SignalContext %d (%lld)",
                   match->streams,
                   static_cast<long long>(planes.empty() ? 0 : planes.front().timeStamp));
      m_pendingReads.erase(match);
    }
  }
}

void Device::OnBufferAvailable(IJv3dBuffer* pBuf, _JvSampleMetaData* pMetaData) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_deviceMutex);
  if (!pBuf) throw nullptr_exception(LocationText(kBufferText, "Device", 374) + ": pFreeBuf");
  // The record is optional on the wire; a frame without one cannot be placed.
  if (!pMetaData) throw nullptr_exception(LocationText(kBufferText, "Device", 376) + ": pMetaData");
  const std::vector<ImageInfo> planes = VariantToImageInfos(pMetaData->planes);
  const HRESULT locked = pBuf->Lock();
  if (FAILED(locked)) {
    throw kolva::win32::Win32Exception(kBufferText, static_cast<uint32_t>(locked));
  }
  auto unlock = MakeScopeGuard([pBuf] { pBuf->UnLock(); });
  BufferProxy proxy;
  const HRESULT mapped = proxy.Map(pBuf);
  if (FAILED(mapped)) {
    throw kolva::win32::Win32Exception(kBufferText, static_cast<uint32_t>(mapped));
  }
  CheckFrame(*pMetaData, planes, proxy.BufferSize(), proxy.BufferCount());
  unsigned char* buffer = proxy.GetData(pMetaData->bufId);
  if (!buffer) {
    throw nullptr_exception(LocationText(kBufferText, "Device", 384) +
                            ": bufferProxy.GetData failed.");
  }
  unsigned char* data = buffer + pMetaData->dataOffset + kFrameHeaderSize;
  const int32_t remaining = static_cast<int32_t>(pMetaData->streamTypeScope) & m_streams;
  boost::optional<unsigned int> frameSetId;
  if (BitCount(remaining) > 1) frameSetId = m_frameSetCounter++;
  ImportFrame(planes, data, remaining, frameSetId);
}

void Device::OnServiceMessage(_Jv3dBufferFlag flag) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_deviceMutex);
  switch (flag) {
    case JV_3D_BUFFER_FLAG_DATAINFOCHANGED:
      FailPendingReads(QVR_STATUS_STREAM_CONFIG_CHANGED);
      break;
    case JV_3D_BUFFER_FLAG_DEVICE_LOST:
      FailPendingReads(QVR_STATUS_DEVICE_LOST);
      break;
    case JV_3D_BUFFER_FLAG_DEVICE_BUSY:
      FailPendingReads(QVR_STATUS_DEVICE_BUSY);
      break;
    case JV_3D_BUFFER_FLAG_CALIB_UPDATE:
      if (m_projection) {
        m_projection->Reset();
        if (m_attachedMetadata) ReplaceAttachedMetadata();
      }
      break;
    case JV_3D_BUFFER_FLAG_PROFILES_LIST_UPDATE:
      ReadProfiles();
      break;
    default:
      FailPendingReads(QVR_STATUS_EXEC_ABORTED);
      break;
  }
}

void Device::EnsureProjection() {
  if (m_projection) return;
  m_projection = m_camera->CreateProjection(m_captureDevice, &m_session, m_mirrorMode.load());
}

QVRSerializableService* Device::ProjectionSerializable() {
  if (!m_projection) return nullptr;
  return static_cast<QVRSerializableService*>(
      m_projection->QueryInstance(QVRSerializableService::CUID));
}

void Device::ReplaceAttachedMetadata() {
  m_attachedMetadata.reset();
  QVRSerializableService* serializable = ProjectionSerializable();
  if (!serializable) throw CameraStatusException(QVR_STATUS_INIT_FAILED);
  m_attachedMetadata = std::make_unique<AttachedMetadata>(m_session, *serializable);
}

QVRProjection* Device::CreateProjection() {
  return SafeExecute<QVRProjection*, nullptr>([&]() -> QVRProjection* {
    NOX_SCOPE_LOG();
    float value = 0;
    const qvrStatus queried = QueryProperty(PROPERTY_PROJECTION_SERIALIZABLE, &value);
    if (queried < 0) {
      throw CameraStatusException(LocationText(kCreateProjectionText, "Device", 500), queried);
    }
    auto* metadata = static_cast<QVRMetadata*>(m_session.QueryInstance(QVRMetadata::CUID));
    if (!metadata) {
      throw CameraStatusException(LocationText(kCreateProjectionText, "Device", 505),
                                  QVR_STATUS_INIT_FAILED);
    }
    void* instance = nullptr;
    const qvrStatus created =
        metadata->CreateSerializable(static_cast<int>(value), QVRProjection::CUID, &instance);
    if (created < 0) {
      throw CameraStatusException(LocationText(kCreateProjectionText, "Device", 511), created);
    }
    return static_cast<QVRProjection*>(instance);
  });
}

qvrStatus Device::QueryProperty(Property property, float* value) {
  return SafeExecuteEx([&]() -> qvrStatus {
    if (!value) return QVR_STATUS_HANDLE_INVALID;
    *value = 32767.0f;
    switch (property) {
      case PROPERTY_DEPTH_LOW_CONFIDENCE_VALUE:
        *value = 0.0f;
        break;
      case PROPERTY_DEVICE_MIRROR:
        *value = m_mirrorMode.load() ? 1.0f : 0.0f;
        break;
      case PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE:
        *value = m_allowProfileChange.load() ? 1.0f : 0.0f;
        break;
      case PROPERTY_PROJECTION_SERIALIZABLE: {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        EnsureProjection();
        if (!m_attachedMetadata) ReplaceAttachedMetadata();
        *value = static_cast<float>(m_attachedMetadata->QueryProjectionUID());
        break;
      }
      default:
        *value = m_captureDevice->QueryProperty(property);
        break;
    }
    return 0;
  });
}

qvrStatus Device::SetPropertyAuto(Property property, int ifauto) {
  return SafeExecuteVoid([&] {
    const float value = m_captureDevice->QueryProperty(property);
    m_captureDevice->SetPropertyAuto(property, ifauto, value);
  });
}

qvrStatus Device::SetProperty(Property property, float value) {
  return SafeExecuteVoid([&] {
    switch (property) {
      case PROPERTY_DEVICE_MIRROR: {
        m_mirrorMode.store(value != 0.0f ? 1 : 0);
        {
          std::lock_guard<std::mutex> lock(m_platformCameraMutex);
          if (m_platformCamera) m_platformCamera->SetMirrorMode(m_mirrorMode.load());
        }
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        if (m_projection) {
          m_projection->SetMirrorMode(m_mirrorMode.load());
          if (m_attachedMetadata) ReplaceAttachedMetadata();
        }
        break;
      }
      case PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE: {
        const bool allow = value != 0.0f;
        if (m_allowProfileChange.exchange(allow) != allow) ReadProfiles();
        break;
      }
      default:
        m_captureDevice->SetProperty(property, value);
        break;
    }
  });
}

qvrStatus Device::QueryPropertyInfo(Property property, PropertyInfo* info) {
  return SafeExecuteEx([&]() -> qvrStatus {
    if (!info) return QVR_STATUS_HANDLE_INVALID;
    std::memset(info, 0, sizeof *info);
    info->range.min = info->range.max = info->defaultValue = 32767.0f;
    switch (property) {
      case PROPERTY_DEVICE_MIRROR:
      case PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE:
        info->range.min = 0.0f;
        info->range.max = 1.0f;
        info->step = 1.0f;
        info->defaultValue = property == PROPERTY_DEVICE_MIRROR ? 1.0f : 0.0f;
        info->isAutoCapable = 0;
        break;
      default: {
        const PropertyInfo served = m_captureDevice->QueryPropertyInfo(property);
        std::memcpy(info, &served, sizeof served);
        break;
      }
    }
    return 0;
  });
}

qvrStatus Device::QueryPropertyAuto(Property property, int* ifauto) {
  if (!ifauto) {
    QVRLoggingService* logger = ::tssdk::g_logUtil.logger;
    if (logger->IsLevelEnabled(qvrlog::kError)) {
      logger->LogW(qvrlog::kError, u"failed on ifauto", "Device.Properties", 85,
                   "qvrStatus __cdecl nox::Device::QueryPropertyAuto(QVRCapture::Device::Property, "
                   "int *)");
    }
    return QVR_STATUS_HANDLE_INVALID;
  }
  return SafeExecuteVoid(
      [&] { *ifauto = m_captureDevice->QueryPropertyAuto(property).first ? 1 : 0; });
}

const char* PropertyName(uint32_t property) {
  static const std::map<uint32_t, const char*> names = {
      {1, "PROPERTY_COLOR_EXPOSURE"},
      {2, "PROPERTY_COLOR_BRIGHTNESS"},
      {3, "PROPERTY_COLOR_CONTRAST"},
      {4, "PROPERTY_COLOR_SATURATION"},
      {5, "PROPERTY_COLOR_HUE"},
      {6, "PROPERTY_COLOR_GAMMA"},
      {7, "PROPERTY_COLOR_WHITE_BALANCE"},
      {8, "PROPERTY_COLOR_SHARPNESS"},
      {9, "PROPERTY_COLOR_BACK_LIGHT_COMPENSATION"},
      {10, "PROPERTY_COLOR_GAIN"},
      {11, "PROPERTY_COLOR_POWER_LINE_FREQUENCY"},
      {12, "PROPERTY_COLOR_FOCAL_LENGTH_MM"},
      {1000, "PROPERTY_COLOR_FIELD_OF_VIEW"},
      {1006, "PROPERTY_COLOR_FOCAL_LENGTH"},
      {1008, "PROPERTY_COLOR_PRINCIPAL_POINT"},
      {201, "PROPERTY_DEPTH_LOW_CONFIDENCE_VALUE"},
      {202, "PROPERTY_DEPTH_CONFIDENCE_THRESHOLD"},
      {204, "PROPERTY_DEPTH_UNIT"},
      {205, "PROPERTY_DEPTH_FOCAL_LENGTH_MM"},
      {2000, "PROPERTY_DEPTH_FIELD_OF_VIEW"},
      {2002, "PROPERTY_DEPTH_SENSOR_RANGE"},
      {2006, "PROPERTY_DEPTH_FOCAL_LENGTH"},
      {2008, "PROPERTY_DEPTH_PRINCIPAL_POINT"},
      {302, "PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE"},
      {304, "PROPERTY_DEVICE_MIRROR"},
      {3003, "PROPERTY_PROJECTION_SERIALIZABLE"},
      {0x10000, "PROPERTY_ZANTO_LASER_POWER"},
      {0x10001, "PROPERTY_ZANTO_ACCURACY"},
      {0x10003, "PROPERTY_ZANTO_FILTER_OPTION"},
      {0x10004, "PROPERTY_ZANTO_MOTION_RANGE_TRADE_OFF"},
  };
  const auto found = names.find(property);
  return found == names.end() ? "Unknown device property" : found->second;
}

}  // namespace nox

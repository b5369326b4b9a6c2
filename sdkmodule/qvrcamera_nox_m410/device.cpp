// The device object itself: its construction, which wires the service's callbacks through the
// gate, its destruction, its description and the interfaces it answers.
#include "sdkmodule/qvrcamera_nox_m410/device.h"

#include <cstring>
#include <string>

#include "core/qvr_status.h"
#include "core/logging/log_utils.h"
#include "service/common/sdk_guard.h"

namespace nox {

namespace {

// Builds a device around a camera, keeps service callbacks from reaching it once it is being torn
// down, and answers interface queries. The constructor publishes the device in a shared gate,
// gives the callbacks a weak reference to that gate and then fills the profile map. Each callback
// holds the gate's lock shared for its whole run, and the destructor takes it exclusively to clear
// the pointer. Teardown goes in order: stream, gate, pending reads, then the objects those used.
constexpr int kDeviceCuid2 = QVRCapture::Device::CUID + 1;

// A UTF-16 text of at most `length` units, up to its first NUL inside the field.
void CopyText(char16_t* to, size_t capacity, const char16_t* from, size_t length) {
  size_t n = 0;
  // The bound n + 1 < capacity keeps a unit for the terminator: a serial filling all 32 units
  // without a NUL comes out as 31 units and a NUL.
  while (n < length && n + 1 < capacity && from[n]) {
    to[n] = from[n];
    ++n;
  }
  to[n] = 0;
}

}  // namespace

// The session and the scheduler are kept by reference, so both must outlive the device.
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
    // Declared before the lock, so the gate's mutex still exists when the lock is released, even
    // if the device has dropped its own reference meanwhile.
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
    // Runs without the gate's lock, so a callback under way at this moment can still finish.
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
      // Caught for each read, so that one failing signal neither skips the remaining reads nor
      // leaves the destructor.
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
  // The metadata was built on the projection's serializable, so it goes before the projection is
  // released.
  m_attachedMetadata.reset();
  if (m_projection) m_projection->Release();
  m_projection = nullptr;
}

QVRCapture::DeviceInfo Device::DeviceInfo(const std::weak_ptr<CaptureDeviceBase>& device,
                                          int implementationId, int index) {
  const std::shared_ptr<CaptureDeviceBase> locked(device);  // std::bad_weak_ptr once gone
  const _DeviceBaseInfo base = locked->GetDeviceInfo();
  QVRCapture::DeviceInfo info;
  // The copies below write only each text and its NUL; this clears the rest of every field.
  std::memset(&info, 0, sizeof info);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&info);
  const std::u16string name = locked->Name();
  char16_t text[256];
  // Capacities follow the byte offsets: 224 units fill bytes 0 to 447, the serial's 32 units 448
  // to 511, the next 256 units 512 to 1023.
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
  // The index goes into the top byte: implementation id 0x10 at index 2 gives 0x02000010. The
  // shift is done unsigned, so a large index does not overflow a signed value.
  const int32_t uid = implementationId + static_cast<int32_t>(static_cast<uint32_t>(index) << 24);
  std::memcpy(bytes + 1064, &uid, 4);
  std::memcpy(bytes + 1068, &base.rotation, 4);
  return info;
}

QVRBase* Device::QueryInstance(int cuid) {
  return static_cast<QVRBase*>(SafeExecute<void*, nullptr>([&]() -> void* {
    if (cuid == 0 || cuid == QVRCapture::Device::CUID || cuid == kDeviceCuid2) {
      // Converted to QVRBase* before it becomes void*, because the outer cast turns the void*
      // straight back into QVRBase*; another base's address would be misread there.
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

}  // namespace nox

#include "hwlib/hal/video/source_reader_callback.h"

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/base/log_service.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/video/streams_handler_fsm.h"

using namespace Zanto;

namespace {
// A frame carries the camera's clock in its first four bytes.
constexpr DWORD kClockBytes = 4;
}  // namespace

MFDevice::SourceReaderCallback::SourceReaderCallback(MFDevice* device) : m_device(device) {}

MFDevice::SourceReaderCallback::~SourceReaderCallback() = default;

HRESULT MFDevice::SourceReaderCallback::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) ||
      IsEqualIID(riid, platform::IidOf<IMFSourceReaderCallback>())) {
    *ppv = static_cast<IMFSourceReaderCallback*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG MFDevice::SourceReaderCallback::AddRef() { return m_refCount.fetch_add(1) + 1; }

ULONG MFDevice::SourceReaderCallback::Release() {
  ULONG left = m_refCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

void MFDevice::SourceReaderCallback::ResetTimeStamps() {
  // Not under the frame lock: a frame being handled must not hold up starting or stopping.
  m_resetTimeStamps.store(true);
}

void MFDevice::SourceReaderCallback::DetachDevice() {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  m_device = nullptr;
}

MFDevice::SourceReaderCallback::Target MFDevice::SourceReaderCallback::Resolve() {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  Target target;
  MFDevice* device = m_device;
  if (!device || !device->hal()) return target;
  target.present = device->reader() != nullptr;
  target.cameraIndex = device->hal()->GetCameraIndex();
  CameraObject* camera = device->hal()->GetCamera();
  target.handler = camera ? camera->m_streamHandler.get() : nullptr;
  if (device->IsColorDevice()) {
    target.part = CamType_Color;
  } else if (device->IsDepthDevice()) {
    target.part = CamType_Depth;
  }
  return target;
}

void MFDevice::SourceReaderCallback::HandOn(const Target& target, unsigned char* data, int64_t size,
                                            uint64_t timeStamp, uint64_t raw,
                                            TZANTO_STATUS status) {
  if (!target.handler) return;
  if (target.part == CamType_Color) {
    target.handler->OnColorSample(data, size, timeStamp, raw, status);
  } else if (target.part == CamType_Depth) {
    target.handler->OnDepthSample(data, size, timeStamp, raw, status);
  }
}

HRESULT MFDevice::SourceReaderCallback::OnReadSample(HRESULT status, DWORD streamIndex,
                                                     DWORD streamFlags, LONGLONG,
                                                     IMFSample* sample) {
  if (!sample && streamFlags == MF_SOURCE_READERF_ERROR) {
    const TZANTO_STATUS mapped = status == MF_E_HW_MFT_FAILED_START_STREAMING
                                     ? zantoFailedToStartStreamLackOfHwResources
                                 : status != S_OK ? zantoFrameFailure
                                                  : zantoSuccess;
    std::lock_guard<std::mutex> lock(m_frameLock);
    const Target target = Resolve();
    if (target.part == CamType_Color) {
      ZLOG_WARN("OnReadSample of color camera - got an error " << status << " camera index "
                                                               << target.cameraIndex);
    } else {
      ZLOG_WARN("OnReadSample of depth depth - got an error " << status << " camera index "
                                                              << target.cameraIndex);
    }
    // No further sample is asked for: the part is silent until it is started again.
    HandOn(target, nullptr, 0, 0, 0, mapped);
    return S_OK;
  }

  // Not under the frame lock: the next sample is asked for while another frame is handled.
  IMFSourceReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> deviceLock(m_deviceLock);
    reader = m_device ? m_device->reader() : nullptr;
    if (reader) reader->AddRef();
  }
  HRESULT next =
      reader ? reader->ReadSample(streamIndex, 0, nullptr, nullptr, nullptr, nullptr) : E_POINTER;
  if (reader) reader->Release();
  if (FAILED(next)) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }

  if (m_inFlight.fetch_add(1) + 1 > 2) {
    m_inFlight.fetch_sub(1);
    // Frame numbering shows the gap.
    const Target target = Resolve();
    if (target.handler && target.part != CamType_NoneOrError)
      target.handler->CountDroppedFrame(target.part);
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }

  std::unique_lock<std::mutex> lock(m_frameLock);
  const Target target = Resolve();
  if (!target.present) {
    lock.unlock();
    m_inFlight.fetch_sub(1);
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  if (!sample || streamFlags != 0) {
    lock.unlock();
    m_inFlight.fetch_sub(1);
    return S_OK;
  }

  IMFMediaBuffer* buffer = nullptr;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || !buffer) {
    lock.unlock();
    m_inFlight.fetch_sub(1);
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  buffer->GetMaxLength(&length);
  if (FAILED(buffer->Lock(&data, &length, &length)) || !data) {
    buffer->Release();
    lock.unlock();
    m_inFlight.fetch_sub(1);
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }

  if (m_resetTimeStamps.exchange(false)) m_timeStamps.Reset();
  if (length < kClockBytes) {
    // Too short to hold the camera clock: delivered as a failed, empty frame, never read past.
    ZLOG_WARN("OnReadSample got a frame of " << length << " bytes, camera index "
                                             << target.cameraIndex);
    HandOn(target, nullptr, 0, 0, 0, zantoFrameFailure);
  } else {
    uint32_t raw = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                   (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    const uint64_t timeStamp = TimeStampOf(m_timeStamps.Unwrap(raw));
    HandOn(target, data, static_cast<int64_t>(length), timeStamp, raw, zantoSuccess);
  }

  buffer->Unlock();
  buffer->Release();
  lock.unlock();
  m_inFlight.fetch_sub(1);
  return S_OK;
}

HRESULT MFDevice::SourceReaderCallback::OnFlush(DWORD) {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  if (m_device && m_device->flushEvent()) SetEvent(m_device->flushEvent());
  return S_OK;
}

HRESULT MFDevice::SourceReaderCallback::OnEvent(DWORD, IMFMediaEvent*) { return S_OK; }
